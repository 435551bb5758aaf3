#pragma once
// The one way the tools reach a file or folder whose path may cross a folder another
// account can write. The path is walked from "/" one component at a time, each opened
// O_PATH|O_NOFOLLOW relative to the folder before it, so a link planted anywhere on the
// way (not only at the last name) steers nothing:
//   - a link is followed only when the folder holding it is trusted (folder_trust.h), or
//     is a sticky folder of root's or the effective user's and the link is theirs with a
//     single name (the kernel's protected_symlinks rule, without its trust in another
//     account's sticky folder, where root's own link may have been moved or hard-linked
//     in); its target is walked by the same rule, and any other link ends the walk with
//     ELOOP;
//   - what is then opened, created, removed or listed is named relative to the last
//     folder's descriptor, never by path again.
// Links in the proc file system (/proc/self/fd/N, /dev/stdout) are the kernel's own and
// are left to the kernel to follow; a walk through one is never wholly trusted, since
// the way from "/" to where it leads was never looked at.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "agent/fs/unique_fd.h"

namespace velmora::agent {

// Where a walk ended: the folder that holds the last name, and that name.
struct WalkedEntry {
  UniqueFd folder;  // opened O_PATH|O_DIRECTORY
  struct stat folderStat {};
  std::string name;  // the last name; "." when the path names a folder ("/", "a/..")
  // Every folder from "/" to this one could be changed by root or the effective user
  // alone: each is trusted, or sticky with the entry below it theirs.
  bool wholePathTrusted = false;

  bool folderTrusted() const;
  // A second entry of the same folder and name (its own descriptor); false, with errno,
  // when the descriptor cannot be duplicated.
  bool duplicateInto(WalkedEntry& copy) const;
};

// Walks every component of path but the last by the rule above. A relative path is
// taken from the working folder's physical path. False, with errno, when a component is
// missing, not a folder or a link the rule refuses (ELOOP).
bool walkToEntry(const std::filesystem::path& path, WalkedEntry& entry);

// The entry name of the already open folder folderFd (its descriptor duplicated), for
// walks that go on from a folder held open, such as a tree's. Nothing is known of the
// folders above it: wholePathTrusted is false. False, with errno, on failure.
bool entryInFolder(int folderFd, const std::string& name, WalkedEntry& entry);

enum class EntryRule {
  ByFolder,  // the entry rule applies when the entry's folder is not trusted
  Always,    // the entry rule applies wherever the entry is (a file that must be one's own)
};

// Opens the last name of a walked path like openat(2) with flags and mode, close-on-exec.
// A link at the last name is followed by the walk's rule, its target walked the same way
// (so O_CREAT creates the file a trusted link leads to), except under EntryRule::Always
// (ELOOP). Under the entry rule (see
// EntryRule) the entry must be a regular file with one link (a folder, when O_DIRECTORY
// is asked for), for writing one owned by the effective user; otherwise EPERM. Every
// open, also of a trusted link's target, is made without waiting for a FIFO's peer: a
// FIFO with no reader opened for writing is refused (EPERM under the rule, ENXIO
// elsewhere). O_TRUNC truncates only a file that passed. The descriptor blocks as the
// flags ask. With O_PATH a link at the last name is followed by the rule like any other. Invalid, with errno, on failure. entry is left
// at the folder that finally held the file.
UniqueFd openWalkedEntry(WalkedEntry& entry, int flags, mode_t mode = 0600, EntryRule rule = EntryRule::ByFolder);

// walkToEntry, then openWalkedEntry.
UniqueFd openEntry(const std::filesystem::path& path, int flags, mode_t mode = 0600,
                   EntryRule rule = EntryRule::ByFolder);

// Opens the folder path names (a link at its last name followed by the rule) for
// reading its entries: O_RDONLY|O_DIRECTORY, close-on-exec. Invalid, with errno.
UniqueFd openFolder(const std::filesystem::path& path);

// Holds what path names, whatever its kind, as stat(2) would reach it but by the rule: a
// link is followed only where the walk may follow it (ELOOP otherwise). Returns an
// O_PATH descriptor of the entry, close-on-exec, with its status in st; invalid, with
// errno, on failure. A child or library that must name the entry gets
// "/proc/self/fd/N" of it.
UniqueFd holdEntry(const std::filesystem::path& path, struct stat& st);

// The name by which a child that inherits fd (ProcessOptions::keptDescriptors) reaches
// what it holds: "/proc/self/fd/N/" for a folder (the slash makes a child that keeps a
// link given on its command line, such as ls -l, enter the folder), "/proc/self/fd/N"
// otherwise. The child must neither recurse nor follow links: only what the
// descriptor holds is the tool's.
std::string childNameOf(int fd, bool folder = false);

// Makes the folder path names and every folder missing on its way, as mkdir -p does
// (each with mode, less the umask), walking by the rule: each missing name is made with
// mkdirat in the folder the walk holds, then entered like any other, so a link planted
// on the way steers nothing. True when the folder is there at the end; false, with
// errno, otherwise (ENOTDIR when a name on the way is no folder).
bool makeFolders(const std::filesystem::path& path, mode_t mode = 0777);

// Whether path leads, by the rule, to a regular file that it and every folder on its way
// make changeable by root or the effective user alone: the file is theirs, writable by
// neither group nor others, and the walk was wholly trusted. On success resolved holds
// the path with every link resolved (safe to hand to dlopen: nobody else can change any
// of it). On failure why says what was wrong.
bool isWhollyTrustedFile(const std::filesystem::path& path, std::filesystem::path& resolved, std::string& why);

// Whether the folder path names is reached and held by root or the effective user alone
// (the walk wholly trusted and the folder itself trusted).
bool isWhollyTrustedFolder(const std::filesystem::path& path);

// Removes name from the folder folderFd only when it is a regular file of the effective
// user with one link. False, with errno (EPERM for anything else), otherwise.
bool removeOwnRegularFile(int folderFd, const char* name);

}  // namespace velmora::agent
