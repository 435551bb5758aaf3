// The tool's command line, parsed in one pass with getopt over the tables the option
// rows give; each option stores into its value in the order met.
#include "configure/cli/command_line.h"

#include <getopt.h>
#include <openssl/crypto.h>

#include <cstring>

#include "configure/cli/getopt_tables.h"

namespace velmora::configure {
namespace {

constexpr const char* kDefaultProgramName = "vhconfigure";

// Overwrites a secret option argument in place: getopt's optarg points into the
// argument vector, whose memory is what ps and /proc/<pid>/cmdline read.
void hideArgumentText(char* text) { OPENSSL_cleanse(text, std::strlen(text)); }

}  // namespace

std::string programPath(int argc, char** argv) {
  // The kernel turns an empty argument vector into one empty argument: both fall back.
  return argc > 0 && argv[0] != nullptr && *argv[0] != '\0' ? argv[0] : kDefaultProgramName;
}

ParsedCommandLine parseCommandLine(int argc, char** argv, const ToolStreams& streams) {
  ParsedCommandLine parsed;
  if (argc <= 0) return parsed;
  const GetoptTables& tables = getoptTables();
  const std::string program = programPath(argc, argv);
  optind = 0;  // full reset, so that a second parse in one process starts afresh
  opterr = 1;
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, tables.shortOptions.c_str(), tables.longOptions.data(), &index);
    if (c == -1) break;
    // '?' and ':' (an unknown option, a missing argument) have been reported by getopt.
    const OptionRow* row = c == 0 ? tables.longRows[static_cast<size_t>(index)] : tables.shortRow(c);
    if (row == nullptr) continue;
    if (row->action != ActionCode::None) parsed.options.action = row->action;
    if (row->store == nullptr) continue;
    const std::optional<int> status = row->store(parsed.options, optarg, program, streams);
    if (row->hideArgument && optarg != nullptr) hideArgumentText(optarg);
    if (status) {
      parsed.exitStatus = status;
      return parsed;
    }
  }
  return parsed;
}

}  // namespace velmora::configure
