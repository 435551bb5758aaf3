#pragma once
// Which lines of the home-folder listings name a file the pack may copy.
#include <string>
#include <vector>

namespace velmora::configure {

enum class HomeDotFile { RcFile, BashHistory };

// True when the line is an absolute path whose parent is one of the home folders and
// whose name is a ".*rc" file or ".bash_history". ls prints the contents of a
// directory such as ~/.xrc as bare names, and those must never be taken for files of
// the tool's working folder.
bool isHomeDotFile(const std::string& line, const std::vector<std::string>& homes, HomeDotFile kind);

// Whether an entry name of a home folder is such a file's: ".bash_history", or a name
// the shell pattern ".*rc" matches.
bool isHomeDotFileName(const std::string& name, HomeDotFile kind);

// The home-folder field of each line of passwd-format text, in order.
std::vector<std::string> homeFoldersOfPasswd(const std::string& passwd);

}  // namespace velmora::configure
