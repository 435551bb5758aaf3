#pragma once
// The fixed command table of the forensic pack and the header of its summary file,
// built before the entry point and kept until exit.
#include <string>
#include <vector>

namespace velmora::configure {

struct ForensicCommand {
  ForensicCommand(std::string toolName, std::string commandLine, std::string output)
      : outputFile(std::move(output)), command(std::move(commandLine)), tool(std::move(toolName)) {}
  std::string outputFile;  // in the group's sub-folder
  std::string command;     // the shell command line
  std::string tool;        // the program whose presence decides whether it runs
};

struct ForensicCommandGroup {
  std::string name;  // also the sub-folder's name
  std::vector<ForensicCommand> commands;
};

// The six groups in table order, and the summary's first line with its newline. Both
// are built on first use (initForensicCommandTable at start-up) and kept until exit.
const std::vector<ForensicCommandGroup>& forensicCommandGroups();
const std::string& forensicSummaryHeader();

void initForensicCommandTable();

}  // namespace velmora::configure
