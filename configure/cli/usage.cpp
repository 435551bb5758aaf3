/*
 * Prints the version line and the -h text from a fixed table of rows. Each row becomes its indent
 * in spaces followed by the option. When the row has a description, that head is padded to column
 * 35, so descriptions line up whatever the option's length. A row with indent 35 and no option
 * therefore puts its text directly under the description above it. printUsage always begins with
 * printVersion's line, so the version appears in both the help and the -V output.
 */
#include "configure/cli/usage.h"

namespace velmora::configure {
namespace {

// Zero-based column where descriptions start, and only a head shorter than this is padded. "
// --stelk-directory <directory>" is 5 + 29 = 34 characters and gets one space, while a head of 35
// or more would run straight into its description.
constexpr size_t kDescriptionColumn = 35;

// One row of help text. Both strings must be non-null because they are appended and dereferenced.
// An empty description means the head is printed alone, with no padding.
struct UsageLine {
  // Leading spaces before the option text. The table uses 0 for titles and blank rows, 2 or 5 for
  // option rows, and 35 for continuation rows.
  int indent;
  const char* option;
  const char* description;
};

// The help text: indent, option column and description. A line with indent 35
// continues the description above it; an empty option and description is a blank line.
constexpr UsageLine kUsage[] = {
    {0, "Options:", ""},
    {2, "-d <data>", "Use <data> when making a POST request (see -p)"},
    {5, "--stelk-directory <directory>", "The directory where the legacy stelk executable is found"},
    {5, "--stelk-logs <directory>", "The directory where the legacy stelk log files are found"},
    {2, "-I <file>", "Use <file> for installation XML"},
    {2, "-k", "Disable the HTTPS certificate verification"},
    {5, "--logger-ident <ident>", "Use <ident> as service identification with --logger"},
    {5, "--logger-pid <pid>", "Use <pid> as process identifier in the log messages"},
    {5, "--logger-priority <priority>", "Use <priority> when generating"},
    {2, "-o <file>", "When -f is used, the output will be placed into <file>"},
    {5, "--proxy-server <server>", "Use proxy server <server>"},
    {5, "--proxy-user <user>", "Use <user> to authenticate to the proxy"},
    {5, "--proxy-password <password>", "Use <password> to authenticate the proxy user (encrypted)"},
    {35, "", "https_proxy environment variables"},
    {5, "--xml-full-path", "Makes -r print the node path too instead of just its value"},
    {0, "", ""},
    {0, "Actions:", ""},
    {2, "-C <dir>", "Check the integrity of the files in <dir>"},
    {5, "--deliverall[=<option>]", "Create the support archive. Possible values for option are 'default' and 'keep'."},
    {35, "", "If 'default' is specified, debug logging will be disabled and the log files will"},
    {35, "", "be deleted once archived. If 'keep' is specified, logging status and log files will"},
    {35, "", "remain as is. Otherwise, the user will be asked for confirmation."},
    {5, "--disablelogs[=<option>]",
     "Disable the product logging. Possible values for option are 'extended' and 'trace'."},
    {35, "", "If 'extended' is specified, only the extra components's logging will be deactivated."},
    {35, "", "If 'trace' is specified, the logging verbosity will be reduced to the default debug"},
    {35, "", "level."},
    {35, "", "It's the reverse of --enablelogs and it's selected option."},
    {5, "--enablelogs[=<option>]", "Enable the product debug logging for select components."},
    {35, "", "Possible values for option are 'extended' and 'trace'."},
    {35, "", "If 'extended' is specified, all components will start logging. This is very vebose"},
    {35, "", "logging and might occupy a lot of disk space."},
    {35, "", "If 'trace' is specified, the logging verbosity of the product will be increased to"},
    {35, "", "the highest level."},
    {5, "--stelk-migrate", "Migrate the legacy stelk logs and database to stelkng. Options --stelk-directory"},
    {35, "", "and --stelk-logs are required"},
    {2, "-f <url>", "Fetch the URL <url>"},
    {2, "-g <path>", "Get setting at path <path>"},
    {2, "-h", "Show this help"},
    {5, "--logger <file>", "Emulate the util-linux logger tool, but place the output into <file>"},
    {5, "--proxy-string", "Print the proxy string to be used to set the http_proxy"},
    {2, "-p <url>", "POST data to <url>. Use -d to specify the data to be submitted"},
    {2, "-r <path>", "Read XPath <path> from installation XML indicated via the -I option"},
    {2, "-s <path>=<value>", "Set setting at path <path> with <value>. If <value> is an empty string, then then"},
    {35, "", "the setting at <path> is deleted. If the argument is '-', then the settings to be"},
    {35, "", "modified are read from standard input"},
    {2, "-V", "Show the program version"},
    {2, "-w <path>=<value>", "Write XPath <path> from installation XML indicated via the -I option, with <value>"},
    {2, "--check-feature <featureName>", "Check if <featureName> is supported by the product"},
    {2, "--forensic-artifacts", "Create forensic artifacts"},
    {2, "--distro-pkgmgr", "Print the detected distribution package manager"},
    {2, "--distro-pkgfmt", "Print the detected distribution package format"},
    {2, "--cloud-platform", "Print the detected cloud platform (azure, aws, gcp)"},
    {2, "--cloud-instanceid", "Print the detected cloud instance ID"},
    {2, "--check-fanotify-exec", "Check if the kernel supports FAN_OPEN_EXEC_PERM"},
};

}  // namespace

// The text is split over three literals but always comes out as one line ending in a newline. The
// golden usage test expects it verbatim as the first line of the help.
void printVersion(std::ostream& out) {
  out << "Varnholt"
      << " Fieldkit version "
      << "7.9.0.200306" << '\n';
}

// The program string is printed exactly as given; the caller decides whether it is argv[0] or a
// fallback name.
void printUsage(std::ostream& out, const std::string& program) {
  printVersion(out);
  out << "Usage: " << program << " <options> [arg...]\n";
  for (const UsageLine& line : kUsage) {
    // Blank rows still get a head: indent 0 with an empty option gives an empty string, so only a
    // newline is printed, while indent 35 gives 35 spaces.
    std::string head = std::string(static_cast<size_t>(line.indent), ' ') + line.option;
    // Rows with an empty description (the two titles and the blank row) skip padding, so they
    // carry no trailing spaces.
    if (*line.description != '\0') {
      // Only a shorter head is widened. For example, indent 2 plus "-k" is 4 characters and
      // receives 31 spaces; a continuation row is already 35 and receives none.
      if (head.size() < kDescriptionColumn) head.resize(kDescriptionColumn, ' ');
      out << head << line.description;
    } else {
      out << head;
    }
    // Every row ends with a newline, including the last, so the whole text ends with exactly one
    // line end.
    out << '\n';
  }
}

}  // namespace velmora::configure
