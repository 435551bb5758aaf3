#pragma once
// The shell commands of the support archive's text sections. Each runs in a subshell
// that echoes its header line first; a command with a condition runs only when the
// shell finds the condition true. Every path placed into a command is one quoted word.
#include <chrono>
#include <filesystem>
#include <iosfwd>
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
// "product.txt" before the signature-file information (signature_files.h) and after it.
std::vector<SectionCommand> productCommands();
SectionCommand signatureFilesHeader();
// Appends the header line and the recursive long listing of the installation to the
// section file target, names with control characters and line breaks escaped (`ls -b`),
// so that no name forges a line: what `ls -alRb <installDir>` prints, within the
// section's budget and the time limit. Module folders belong to the components'
// accounts, so the tree is walked by the tool and ls lists one held folder at a time
// (listTreeIntoSection, configure/files/held_listing.h).
void writeInstallListing(const std::filesystem::path& installDir, const std::filesystem::path& target,
                         std::ostream& err, std::chrono::milliseconds timeLimit);
std::vector<SectionCommand> processCommands();
std::vector<SectionCommand> processTreeCommands();
std::vector<SectionCommand> threadCommands();
// "system.txt" before and after the C library's version.
std::vector<SectionCommand> systemCommands();
std::vector<SectionCommand> systemResourceCommands();

// The journal's last entries, from the first journal program below the host root
// (run inside it with chroot when the host root is mounted); nothing when there is none.
std::optional<SectionCommand> journalCommand(const std::filesystem::path& hostRoot, bool hostRootIsMounted);

// The query of the C library's version for the package format (2 rpm, else dpkg).
std::string libcVersionCommand(bool rpm);

}  // namespace velmora::configure
