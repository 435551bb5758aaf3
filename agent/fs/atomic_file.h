#pragma once
// Replaces a file so that readers see either the old or the new content, never a
// mixture: a temporary file beside the target, written, synced, given the mode,
// then renamed over the target.
#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::agent {

// The path is walked with the resolver (path_walk.h): no link planted on the way steers
// the replace, a folder missing on the way is a failure, and the temporary is made,
// renamed and synced through the descriptor of the folder the walk reached, never by
// path. Mode and owner are kept only from a regular file with one link at the name, as
// the resolver reaches it (a link it follows, one in a trusted folder, lends its
// target's); the mode only from a file of root's or the effective user's (or, with
// keepOwner, of the account that keeps it). Anything else found there is replaced as
// a missing file would be.
struct AtomicReplaceOptions {
  // Give the new file the mode of the file it replaces; otherwise it gets exactly 0600.
  bool keepMode = true;
  // Write the target in double quotes in the stat() and rename failures.
  bool quoteTarget = false;
  // Give the new file the owner and group of the file it replaces (as root, a file of
  // another account stays that account's).
  bool keepOwner = false;
  // When the path is a symbolic link (or a chain of them), replace the file it leads
  // to, created when missing, and leave the links as they are. Only links in folders
  // that no account but root or the effective user can write are followed.
  bool followLinks = false;
  // The mode of a file that did not exist before, or of every file without keepMode.
  mode_t newFileMode = 0600;
  // Name the temporary ".<name>.vhtmp-XXXXXX" beside the target instead of
  // "<path>.XXXXXX": a name no one types, the only one removeReplaceLeftovers removes.
  // For a file whose writers clean up after a killed replacement.
  bool markedTemporary = false;
};

// The step of a replacement that failed, for callers that word their own messages.
enum class AtomicReplaceStep { Stat, Create, Write, Sync, Chown, Chmod, Close, Rename };

struct AtomicReplaceError : std::runtime_error {
  AtomicReplaceError(const std::string& what, AtomicReplaceStep failedStep, int errnoValue)
      : std::runtime_error(what), step(failedStep), error(errnoValue) {}
  AtomicReplaceStep step;
  int error;  // the system's error number, 0 when there is none
};

// Writes content to "<path>.XXXXXX" (mode 0600; see markedTemporary), syncs it, renames it over path and
// syncs the folder, so the new content survives a power loss once this returns. The
// old file is untouched by any failure before the rename, and no temporary file is
// left behind. Throws
// AtomicReplaceError naming the failed step: "stat() has failed on <path>: ",
// "failed to create temporary file \"<template>\": ", "failed to write to temporary
// file \"<tmp>\"", "fsync() has failed: ", "fchmod() has failed on \"<tmp>\": ",
// "close() has failed on \"<tmp>\": ", "failed to rename \"<tmp>\" to <path>: ",
// "fchown() has failed on \"<tmp>\": ", "cannot follow the symbolic link <path>: " (or
// "... <path> in a folder others can write"),
// "fsync() has failed on the folder \"<folder>\": " (step Sync, the new file in place),
// each followed by the system's error text where there is one.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const AtomicReplaceOptions& options = {});

// Removes what replacements of path with markedTemporary that were killed midway left
// behind: the regular files ".<name>.vhtmp-XXXXXX" (six letters or digits) beside it
// that belong to the effective user and have no other name. Every name an
// administrator could have given a copy ("<name>.backup", "<name>.old123"), links,
// FIFOs, folders and other accounts' files stay. Only for a caller that holds a lock
// every writer of path takes, so that no replacement is under way. Returns how many
// were removed; a folder that cannot be read removes nothing.
size_t removeReplaceLeftovers(const std::filesystem::path& path);

// Creates path holding content, complete or not at all: written to "<path>.XXXXXX",
// synced, given mode 0600, then linked into place and the folder synced, so no
// reader ever sees it half written. Returns false, leaving the file alone, when path already exists. Throws
// std::runtime_error naming the failed step, as replaceFileAtomically does.
bool createFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace velmora::agent
