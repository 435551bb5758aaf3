#pragma once
// vhconfigure's options, one row each. Everything about an option comes from its
// row: getopt's short string and long table, what the option stores, the action it
// selects, the name messages give that action, the options the action requires and
// the function that runs it.
//
// Every row's handler is a function its action family exports, declared in the
// family's header beside the function it runs: the table holds no lambdas, and no
// file exists only to hold a handler.
//
// Adding an action:
//  1. In the family's header, beside the function that does the work, declare
//     `int handleXxx(const ToolOptions& options, const ToolStreams& streams)`. It
//     takes its values from options, writes only through streams (the dispatch gives
//     the process's standard output and error; tests give string streams) and
//     returns the action's exit value; an exception it lets out ends the run with its
//     message on standard error and status 1.
//  2. In option_table.cpp, include that header and put `handleXxx` into the `handler`
//     field of the action's row (of each row, where two options select the action,
//     as --enablelogs and --disablelogs do).
//  3. Give the action end-to-end cases in its family's folder
//     (`<name>_e2e_test.cpp`, registered with vh_add_tool_test): the built tool run
//     against a temporary installation tree. A row that selects an action without a
//     handler does not compile (option_table.cpp).
// Before the handler runs, the dispatch runs `check`: the options the action cannot
// do without ("option -I is required" and the like), reported on the given error
// stream.
#include <span>

#include "configure/action/action_code.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/cli/option_values.h"

namespace velmora::configure {

enum class Argument { None, Required, Optional };

// Runs an action with the option values of the run; returns its exit value.
using ActionHandler = int (*)(const ToolOptions& options, const ToolStreams& streams);
// Reports on err and returns false when a required option is missing.
using ActionCheck = bool (*)(const ToolOptions& options, std::ostream& err);

struct OptionRow {
  char shortName = '\0';           // '\0': long option only
  const char* longName = nullptr;  // nullptr: short option only
  Argument argument = Argument::None;
  ActionCode action = ActionCode::None;  // None: the option only stores a value
  OptionStore store = nullptr;           // the value it stores; nullptr: none
  // For an action option: the name messages give the action ("-g",
  // "--enablelogs/--disablelogs"), its handler, and its required-option check
  // (nullptr: none).
  const char* messageName = nullptr;
  ActionHandler handler = nullptr;
  ActionCheck check = nullptr;
  // The argument is a secret: once stored, its text in the argument vector is
  // overwritten, so that ps and /proc/<pid>/cmdline no longer show it.
  bool hideArgument = false;
};

// Every row, in getopt's order: the short options as "C:d:f:g:hI:H:ko:p:r:s:t:Vw:"
// lists them, then the long options in the order of the long table.
std::span<const OptionRow> optionRows();

// The first row that selects the action; nullptr for ActionCode::None.
const OptionRow* actionRow(ActionCode code);

// The option that selects the action, as a user types it ("-g", "--restart").
const char* actionOptionName(ActionCode code);

}  // namespace velmora::configure
