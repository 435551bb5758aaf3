#pragma once
// Results that a command prints on standard output: a write that did not reach the
// stream's file is a failure of the command, never a silent truncation.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::configure {

// Writes the text and flushes; on failure returns "failed to write to standard
// output" with the system's reason, and leaves the stream usable again.
std::optional<std::string> writeResult(std::ostream& out, std::string_view text);

// writeResult, reporting a failure on err; false then.
bool printResult(std::ostream& out, std::ostream& err, std::string_view text);

// printResult for the last words of an action: status when the text reached out, 1
// when it did not (the failure reported on err). Every action's result goes this way.
int endWithResult(std::ostream& out, std::ostream& err, std::string_view text, int status = 0);

}  // namespace velmora::configure
