#pragma once
// Replaces a file so that readers see either the old or the new content, never a
// mixture: a temporary file beside the target, written, synced, given the mode,
// then renamed over the target.
#include <filesystem>
#include <string_view>

namespace velmora::agent {

struct AtomicReplaceOptions {
  // Give the new file the mode of the file it replaces; otherwise it gets exactly 0600.
  bool keepMode = true;
  // Write the target in double quotes in the stat() and rename failures.
  bool quoteTarget = false;
};

// Writes content to "<path>.XXXXXX" (mode 0600) and renames it over path. The old
// file is untouched by any failure, and no temporary file is left behind. Throws
// std::runtime_error naming the failed step: "stat() has failed on <path>: ",
// "failed to create temporary file \"<template>\": ", "failed to write to temporary
// file \"<tmp>\"", "fsync() has failed: ", "fchmod() has failed on \"<tmp>\": ",
// "close() has failed on \"<tmp>\": ", "failed to rename \"<tmp>\" to <path>: ",
// each followed by the system's error text where there is one.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const AtomicReplaceOptions& options = {});

// Creates path holding content, complete or not at all: written to "<path>.XXXXXX",
// synced, given mode 0600, then linked into place, so no reader ever sees it half
// written. Returns false, leaving the file alone, when path already exists. Throws
// std::runtime_error naming the failed step, as replaceFileAtomically does.
bool createFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace velmora::agent
