/*
 * Checks printUsage's complete output against a literal copy of the help text, once for each of
 * three program strings. The expected output is the version line, the usage line built from the
 * program string, and the fixed option block. The comparison covers the whole string, so a change
 * to any row's wording, spacing, order or line ends fails the test. The same block is reused on
 * every pass, so only the program name varies between the three checks.
 */
#include "configure/cli/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velmora::configure {
namespace {

// The whole -h text, as users and scripts see it: the program named as it was
// started, never shortened, every description at column 35, one line end at the end.
TEST(Usage, IsTheWholeGoldenText) {
  // Raw string: it starts directly with "Options:" with no leading newline, and ends with the
  // newline before the closing parenthesis, matching the newline printUsage writes after its last
  // row. Every description in it begins at zero-based column 35, as kDescriptionColumn requires.
  // The blank line after --xml-full-path is the table's empty row. Any edit to the table's wording
  // or indents has to be copied here byte for byte, including the single space after the
  // 34-character --stelk-directory head.
  const std::string options = R"(Options:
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
  // An absolute path, a relative path and a one-character name. The short name shows the program
  // string is printed as given, without trimming, expanding or replacing it. Each literal is
  // converted into a std::string copy so it can be joined with "+" below.
  for (const std::string program : {"/opt/vh/bin/vhconfigure", "./build/bin/vhconfigure", "p"}) {
    // A fresh stream on each pass means each comparison sees the output of exactly one printUsage
    // call.
    std::ostringstream out;
    printUsage(out, program);
    // The version and usage lines are built here from the loop's program, so only the option block
    // is shared across passes. On failure, EXPECT_EQ shows both strings, which makes a misaligned
    // column visible.
    EXPECT_EQ(out.str(),
              "Varnholt Fieldkit version 7.9.0.200306\nUsage: " + program + " <options> [arg...]\n" + options);
  }
}

}  // namespace
}  // namespace velmora::configure
