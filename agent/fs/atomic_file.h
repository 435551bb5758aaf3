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
// path. A link at the last name that the resolver follows (one in a trusted folder) is
// kept: the file it leads to is replaced in that file's folder, created when missing;
// any other link there is refused. The replace never widens a mode and never takes a
// file from its owner: owner, group and mode are kept from a file nobody else could
// have put at the name (any regular file in a folder only root or the effective user
// can write; in another folder, a regular file with one name of root's or the
// effective user's or, with keepOwner, of the folder's owner). Anything else that was
// there leaves the narrower of its mode and the new-file mode, owned by the writer.
struct AtomicReplaceOptions {
  // Keep the mode of a trusted file it replaces; otherwise it gets exactly newFileMode.
  bool keepMode = true;
  // Write the target in double quotes in the stat() and rename failures.
  bool quoteTarget = false;
  // In a folder others can write, trust a file of the folder's owner too (a component's
  // file in the folder of its account): it keeps that account's owner and mode.
  bool keepOwner = false;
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
