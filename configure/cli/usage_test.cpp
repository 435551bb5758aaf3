#include "configure/cli/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace velmora::configure {
namespace {

std::vector<std::string> usageLines(const std::string& program) {
  std::ostringstream out;
  printUsage(out, program);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Usage, StartsWithVersionAndTheProgramPathUnshortened) {
  const auto lines = usageLines("./build/bin/vhconfigure");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Varnholt Fieldkit version 7.9.0.200306");
  EXPECT_EQ(lines[1], "Usage: ./build/bin/vhconfigure <options> [arg...]");
  EXPECT_EQ(lines[2], "Options:");
}

TEST(Usage, DescriptionsStartAtColumn35) {
  const auto lines = usageLines("p");
  struct Case {
    const char* line;
  } cases[] = {
      {"  -d <data>                        Use <data> when making a POST request (see -p)"},
      {"     --stelk-directory <directory> The directory where the legacy stelk executable is found"},
      {"                                   https_proxy environment variables"},
      {"  --check-feature <featureName>    Check if <featureName> is supported by the product"},
      {"  --check-fanotify-exec            Check if the kernel supports FAN_OPEN_EXEC_PERM"},
      {"Actions:"},
      {""},
  };
  for (const auto& c : cases) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
  }
  EXPECT_EQ(lines.back(), "  --check-fanotify-exec            Check if the kernel supports FAN_OPEN_EXEC_PERM");
  EXPECT_EQ(lines.size(), 2u + 54u);
}

TEST(Usage, EndsWithExactlyOneNewline) {
  std::ostringstream out;
  printUsage(out, "p");
  EXPECT_TRUE(out.str().ends_with("FAN_OPEN_EXEC_PERM\n"));
}

// The whole -h text, as users and scripts see it.
TEST(Usage, IsTheWholeGoldenText) {
  const std::string expected = std::string("Varnholt Fieldkit version 7.9.0.200306\n") +
                               "Usage: /opt/vh/bin/vhconfigure <options> [arg...]\n" + R"(Options:
  -d <data>                        Use <data> when making a POST request (see -p)
     --stelk-directory <directory> The directory where the legacy stelk executable is found
     --stelk-logs <directory>      The directory where the legacy stelk log files are found
  -I <file>                        Use <file> for installation XML
  -k                               Disable the HTTPS certificate verification
     --logger-ident <ident>        Use <ident> as service identification with --logger
     --logger-pid <pid>            Use <pid> as process identifier in the log messages
     --logger-priority <priority>  Use <priority> when generating
  -o <file>                        When -f is used, the output will be placed into <file>
     --proxy-server <server>       Use proxy server <server>
     --proxy-user <user>           Use <user> to authenticate to the proxy
     --proxy-password <password>   Use <password> to authenticate the proxy user (encrypted)
                                   https_proxy environment variables
     --xml-full-path               Makes -r print the node path too instead of just its value

Actions:
  -C <dir>                         Check the integrity of the files in <dir>
     --deliverall[=<option>]       Create the support archive. Possible values for option are 'default' and 'keep'.
                                   If 'default' is specified, debug logging will be disabled and the log files will
                                   be deleted once archived. If 'keep' is specified, logging status and log files will
                                   remain as is. Otherwise, the user will be asked for confirmation.
     --disablelogs[=<option>]      Disable the product logging. Possible values for option are 'extended' and 'trace'.
                                   If 'extended' is specified, only the extra components's logging will be deactivated.
                                   If 'trace' is specified, the logging verbosity will be reduced to the default debug
                                   level.
                                   It's the reverse of --enablelogs and it's selected option.
     --enablelogs[=<option>]       Enable the product debug logging for select components.
                                   Possible values for option are 'extended' and 'trace'.
                                   If 'extended' is specified, all components will start logging. This is very vebose
                                   logging and might occupy a lot of disk space.
                                   If 'trace' is specified, the logging verbosity of the product will be increased to
                                   the highest level.
     --stelk-migrate               Migrate the legacy stelk logs and database to stelkng. Options --stelk-directory
                                   and --stelk-logs are required
  -f <url>                         Fetch the URL <url>
  -g <path>                        Get setting at path <path>
  -h                               Show this help
     --logger <file>               Emulate the util-linux logger tool, but place the output into <file>
     --proxy-string                Print the proxy string to be used to set the http_proxy
  -p <url>                         POST data to <url>. Use -d to specify the data to be submitted
  -r <path>                        Read XPath <path> from installation XML indicated via the -I option
  -s <path>=<value>                Set setting at path <path> with <value>. If <value> is an empty string, then then
                                   the setting at <path> is deleted. If the argument is '-', then the settings to be
                                   modified are read from standard input
  -V                               Show the program version
  -w <path>=<value>                Write XPath <path> from installation XML indicated via the -I option, with <value>
  --check-feature <featureName>    Check if <featureName> is supported by the product
  --forensic-artifacts             Create forensic artifacts
  --distro-pkgmgr                  Print the detected distribution package manager
  --distro-pkgfmt                  Print the detected distribution package format
  --cloud-platform                 Print the detected cloud platform (azure, aws, gcp)
  --cloud-instanceid               Print the detected cloud instance ID
  --check-fanotify-exec            Check if the kernel supports FAN_OPEN_EXEC_PERM
)";
  std::ostringstream out;
  printUsage(out, "/opt/vh/bin/vhconfigure");
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 56);
}

}  // namespace
}  // namespace velmora::configure
