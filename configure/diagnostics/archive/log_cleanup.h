#pragma once
// Which product log trees the support archive may copy and delete, and their deletion.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"

namespace velmora::configure {

// Why a log tree must be neither copied nor emptied (HeldLogTree::unsafeFor), the tree
// held for the judgement only. Nothing when safe or absent (a dangling link too).
std::optional<std::string> unsafeLogTree(const std::filesystem::path& tree, const std::filesystem::path& installDir);

// A log tree held from its copy to its deletion: what the walk reached (a link at the
// tree's name followed by the walk's rule) is copied and later emptied through the
// same descriptors, so that a folder swapped meanwhile for a link, or for another
// folder, is never what is deleted.
class HeldLogTree {
 public:
  // Walks to the tree and holds it. False, with errno, when it cannot be reached.
  bool hold(const std::filesystem::path& tree);
  const std::filesystem::path& path() const { return path_; }

  // Why the held tree must be neither copied nor emptied: it is, or links to, "/" or a
  // folder holding the installation (copying it would copy the file system, or the
  // collection into itself; emptying it would delete the product), or it lies outside
  // the installation and links to the installation or a folder inside it. Judged by
  // device and inode through the held descriptors, climbing from them; nothing when
  // safe.
  std::optional<std::string> unsafeFor(const std::filesystem::path& installDir) const;

  // Copies the held tree to destination by the archive's rules (links copied as links,
  // FIFOs, sockets and devices left out). True when the copy is whole.
  // The bytes copied are added to copied, when given.
  bool copyTo(const std::filesystem::path& destination, std::uint64_t* copied = nullptr) const;

  // Deletes the held tree when its path still leads to the folder (or file) that was
  // copied, by device and inode: a tree reached through a link keeps the link and the
  // folder and loses every entry below; any other keeps nothing. Every removal is
  // relative to a held descriptor. Nothing when the path now leads elsewhere, or
  // nowhere, or to a file with more than one link; false with why saying so then, and
  // when a part could not be removed.
  bool remove(std::string& why) const;

 private:
  std::filesystem::path path_;
  agent::WalkedEntry entry_;  // the folder that holds the tree's name
  agent::UniqueFd tree_;      // the folder the tree is; invalid for a file
  struct stat named_ {};      // what the name itself is (a link, say), not followed
  struct stat held_ {};       // what the tree is, link followed
};

}  // namespace velmora::configure
