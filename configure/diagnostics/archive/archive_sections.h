#pragma once
// The shell commands of the support archive's text sections. Each runs in a subshell
// that echoes its header line first; a command with a condition runs only when the
// shell finds the condition true. Every path placed into a command is one quoted word.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::configure {

struct SectionCommand {
  std::string condition;  // a shell test, or empty
  std::string header;
  std::string command;
};

// The command line of one section command.
std::string sectionScript(const SectionCommand& command);

std::vector<SectionCommand> networkCommands();
std::vector<SectionCommand> userCommands();
std::vector<SectionCommand> productCommands(const std::filesystem::path& installDir);
std::vector<SectionCommand> processCommands();
std::vector<SectionCommand> processTreeCommands();
std::vector<SectionCommand> threadCommands();
// "system.txt" before and after the C library's version.
std::vector<SectionCommand> systemCommands();
std::vector<SectionCommand> systemResourceCommands();

// Copies the two newest files of each kind of system log from the host's var/log,
// and the kernel trace, into the collection folder. File names found on the host
// are never expanded by the shell.
std::string systemLogsCommand(const std::filesystem::path& hostRoot, const std::filesystem::path& collectionDir,
                              const std::filesystem::path& sysDir = "/sys");

// The journal's last entries, from the first journal program below the host root
// (run inside it with chroot when the host root is mounted); nothing when there is none.
std::optional<SectionCommand> journalCommand(const std::filesystem::path& hostRoot, bool hostRootIsMounted);

// The query of the C library's version for the package format (2 rpm, else dpkg).
std::string libcVersionCommand(bool rpm);

}  // namespace velmora::configure
