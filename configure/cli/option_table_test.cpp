/*
 * Pins the option table's contract: the exact getopt grammar it yields, the agreement of rows that
 * share an action, and what runAction reports when a required option is missing. The grammar is
 * compared against literal text, so reordering a row or changing its argument kind fails here. The
 * dispatch cases capture both streams and require status 1 with nothing on standard output.
 */
#include "configure/cli/option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configure/cli/dispatch.h"
#include "configure/cli/getopt_tables.h"
#include "testing/string_streams.h"

namespace velmora::configure {
namespace {

TEST(OptionTable, GivesGetoptTheDocumentedGrammar) {
  const GetoptTables& tables = getoptTables();
  // The short rows appear in table order; 'h', 'k' and 'V' take no argument, so no colon follows
  // them.
  EXPECT_EQ(tables.shortOptions, "C:d:f:g:hI:H:ko:p:r:s:t:Vw:");
  struct Long {
    std::string name;
    int argument;
  };
  const std::vector<Long> expected = {
      {"stelk-directory", required_argument},
      {"stelk-logs", required_argument},
      {"stelk-migrate", no_argument},
      {"logger", required_argument},
      {"logger-ident", required_argument},
      {"logger-pid", required_argument},
      {"logger-priority", required_argument},
      {"proxy-server", required_argument},
      {"proxy-user", required_argument},
      {"proxy-password", required_argument},
      {"proxy-string", no_argument},
      {"xml-full-path", no_argument},
      {"enablelogs", optional_argument},
      {"disablelogs", optional_argument},
      {"deliverall", optional_argument},
      {"restart", no_argument},
      {"fromFK", no_argument},
      {"check-feature", required_argument},
      {"configure-quilleth", no_argument},
      {"print-modules", no_argument},
      {"forensic-artifacts", no_argument},
      {"distro-pkgmgr", no_argument},
      {"distro-pkgfmt", no_argument},
      {"cloud-platform", no_argument},
      {"cloud-instanceid", no_argument},
      {"enableeti", no_argument},
      {"disableeti", no_argument},
      {"check-fanotify-exec", no_argument},
      {"enablefirewall", no_argument},
      {"disablefirewall", no_argument},
  };
  // One more than expected for the all-zero terminator; ASSERT stops the test before a short
  // vector could be indexed past its end.
  ASSERT_EQ(tables.longOptions.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tables.longOptions[i].name, expected[i].name) << i;
    EXPECT_EQ(tables.longOptions[i].has_arg, expected[i].argument) << expected[i].name;
    // A null flag with val 0 makes getopt_long return 0 for every long option, so only the long
    // index and longRows tell them apart.
    EXPECT_EQ(tables.longOptions[i].flag, nullptr) << expected[i].name;
    EXPECT_EQ(tables.longOptions[i].val, 0) << expected[i].name;
  }
  EXPECT_EQ(tables.longOptions.back().name, nullptr);
}

// Rows that select one action must describe it alike, or the dispatch would depend
// on which of them came first.
TEST(OptionTable, EveryActionHasOneNameHandlerAndCheck) {
  std::set<std::string> names;
  std::map<ActionHandler, ActionCode> handlers;
  for (const OptionRow& row : optionRows()) {
    // A row with neither a short nor a long name could never be matched by getopt.
    EXPECT_TRUE(row.shortName != '\0' || row.longName != nullptr);
    // The long name is used as the key, so a row with both names is checked only under its long
    // name.
    const std::string name = row.longName != nullptr ? row.longName : std::string(1, row.shortName);
    EXPECT_TRUE(names.insert(name).second) << "option named twice: " << name;
    if (row.action == ActionCode::None) {
      EXPECT_EQ(row.messageName, nullptr) << name;
      EXPECT_EQ(row.handler, nullptr) << name;
      EXPECT_EQ(row.check, nullptr) << name;
      // A row that neither stores nor selects an action would do nothing when given.
      EXPECT_NE(row.store, nullptr) << name << " neither stores nor acts";
      continue;
    }
    // Each action row is compared with the first row that actionRow finds for its action.
    const OptionRow* first = actionRow(row.action);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(row.messageName, first->messageName) << name;
    EXPECT_EQ(row.handler, first->handler) << name;
    EXPECT_EQ(row.check, first->check) << name;
    // The name messages give the action is the option's own spelling, or one of the
    // "/"-separated spellings of the options that select it.
    const std::string spelling = row.longName != nullptr ? "--" + name : "-" + name;
    const std::string message = row.messageName;
    bool named = false;
    // Splits messageName on '/'. For "--enablelogs/--disablelogs" (26 characters), the pieces are
    // [0,12) and [13,26). Then from becomes 27 and the loop ends. Using <= also tests an empty
    // last piece.
    for (size_t from = 0; from <= message.size();) {
      const size_t to = std::min(message.find('/', from), message.size());
      named = named || message.substr(from, to - from) == spelling;
      from = to + 1;
    }
    EXPECT_TRUE(named) << name << " is reported as " << message;
    // Two actions never share a handler: each would then run the other's work.
    const auto [known, added] = handlers.emplace(row.handler, row.action);
    EXPECT_TRUE(added || known->second == row.action) << name << " runs the handler of another action";
  }
  // The actions are numbered from 1 without a gap, up to the highest number a row selects.
  std::set<int> codes;
  for (const OptionRow& row : optionRows()) {
    if (row.action != ActionCode::None) codes.insert(static_cast<int>(row.action));
  }
  ASSERT_FALSE(codes.empty());
  // If the highest selected code is N, every code from 1 to N needs a row; codes above N are not
  // checked.
  for (int code = 1; code <= *codes.rbegin(); ++code) {
    EXPECT_NE(actionRow(static_cast<ActionCode>(code)), nullptr) << "no option selects action " << code;
  }
  EXPECT_EQ(actionRow(ActionCode::None), nullptr);
}

// What runAction says when the options an action requires are missing, before its handler runs.
TEST(Dispatch, ChecksTheRequiredOptionsBeforeTheHandler) {
  struct Case {
    const char* name;
    std::function<void(ToolOptions&)> set;
    std::string err;
  } cases[] = {
      {"read_without_install_xml",
       [](ToolOptions& o) {
         o.action = ActionCode::XPathRead;
         o.xpathArgument = "/a";
       },
       "option -I is required\n"},
      {"read_with_install_xml_reaches_the_handler",
       [](ToolOptions& o) {
         // With -I set, the check passes, so the error shown is the handler's own failure to open
         // the file.
         o.action = ActionCode::XPathRead;
         o.installXml = "i.xml";
       },
       "cannot access \"i.xml\"\n"},
      {"write_without_split_is_checked_before_install_xml",
       [](ToolOptions& o) {
         o.action = ActionCode::XPathWrite;
         // The only '=' here follows a backslash. The expected message shows that the assignment
         // form is rejected before -I is examined.
         o.xpathArgument = "/a\\=b";
       },
       "expected a <path>=<value> string\n"},
      {"write_without_install_xml",
       [](ToolOptions& o) {
         o.action = ActionCode::XPathWrite;
         // With a plain '=', the assignment check passes and the missing -I is reported next.
         o.xpathArgument = "/a=b";
       },
       "option -I is required\n"},
      {"post_without_data",
       [](ToolOptions& o) {
         o.action = ActionCode::PostData;
         // -p alone lacks its -d data, which requirePostData reports.
         o.url = "u";
       },
       "option -d is required\n"},
  };
  for (const auto& c : cases) {
    ToolOptions options;
    c.set(options);
    vhtest::StringStreams streams;
    // The string streams are passed as the ToolStreams, so output and error are captured instead
    // of reaching the process's streams.
    const int status = runAction(options, streams);
    EXPECT_EQ(streams.errText(), c.err) << c.name;
    EXPECT_EQ(streams.outText(), "") << c.name;
    EXPECT_EQ(status, 1) << c.name;
  }
  // An action two options select is named by both in messages.
  EXPECT_STREQ(actionOptionName(ActionCode::ToggleLogs), "--enablelogs/--disablelogs");
}

}  // namespace
}  // namespace velmora::configure
