#pragma once
// File helpers of the forensic pack. None throws: every failure is a false result
// and a "FIELDKIT::: " line in the process-wide log.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::configure {

// Creates the directory and its missing parents (mode 0700); an existing directory
// is success.
bool createDirectory(const std::string& path);

// Makes the folder at relative below the held folder packFd, and its missing parents,
// each by mkdirat in the folder that holds it and with the mode folders are made with
// elsewhere (0777 less the umask: the pack folder above them keeps others out); an
// existing folder is kept, a link is never followed. path names the folder in the log.
bool createFolderIn(int packFd, const std::string& relative, const std::string& path);

// Copies one regular file to a new file `to` (mode 0600, holes kept as holes). Fails
// when `to` exists or `from` is not a regular file. `from` is reached by the path
// walk's rule (configure/files/quiet_copy.h): a link or hard link planted in a folder
// another account can write fails the copy, so that a user cannot make the pack copy
// a file only root may read.
bool copyFile(const std::string& from, const std::string& to);
// The same within room bytes: 0; EFBIG, nothing copied or logged, for a file larger
// than room as its open sees it; or the error number, logged. The size copied goes to
// copied.
int copyFile(const std::string& from, const std::string& to, uint64_t room, uint64_t& copied);

// The file's size in bytes.
bool fileSize(const std::string& path, uint64_t& size);

// Whether anything exists at the path, links followed. An error other than "not
// found" is logged.
bool fileExists(const std::string& path);

// The same for the entry name of an open folder (a listed folder's entry), reached
// relative to that folder's descriptor; from names it in the log. The size copied
// goes to copied. 0; EFBIG, nothing copied or logged, for a file larger than room as
// its open sees it; or the error number, logged.
int copyFileAt(int folderFd, const std::string& name, const std::string& from, const std::string& to,
                uint64_t room, uint64_t& copied);

// Copies a folder tree (or a single file) to `to`, creating folders as needed (mode
// 0700, files 0600). Links are followed by the path walk's rule; one it refuses ends
// the copy. An entry that exists
// as a file in the target, one that is neither file nor folder, a link cycle or a
// folder that holds the target end the copy, leaving what was copied.
bool copyDirectory(const std::string& from, const std::string& to);
// The same with the files copied holding at most budget bytes together (their sizes at
// their opens): 0; EFBIG, not logged, when the next file would pass it (the copy ended
// there, leaving what was copied); or the error number, logged. The bytes copied are
// added to copied, when given.
int copyDirectory(const std::string& from, const std::string& to, uint64_t budget, uint64_t* copied = nullptr);

// The same for the entry name of an open folder.
int copyDirectoryAt(int folderFd, const std::string& name, const std::string& from, const std::string& to,
                    uint64_t budget, uint64_t* copied = nullptr);

// Removes the file or empty directory; a missing path is no failure.
void deleteFile(const std::string& path);

// The lines of `file`, exactly as read, that name an existing path, in file order.
std::vector<std::string> getExistingFilesFromFile(const std::string& file);

}  // namespace velmora::configure
