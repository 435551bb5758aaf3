#pragma once
// Listing an open folder as a stream: the one listing loop behind every walk of a folder
// the tools hold by descriptor.
#include <string>
#include <vector>

namespace velmora::agent {

// The entry names of an open folder one at a time, in the order it lists them, without
// "." and "..": a folder of millions of entries is never held whole. Reads through a
// descriptor of its own from the folder's start, so the folder's own descriptor and
// its position stay as they were.
class FolderNames {
 public:
  explicit FolderNames(int folderFd);
  ~FolderNames();
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;
  // The next name; false at the end (error() 0) or on a failure (error() its errno).
  bool next(std::string& name);
  int error() const { return error_; }

 private:
  void* dir_ = nullptr;  // a DIR*
  int error_ = 0;
};

// The entry names of an open folder, in the order it lists them, without "." and
// "..". False, with errno, on a read error. For small folders only: it holds them all.
bool listFolderNames(int folderFd, std::vector<std::string>& names);

}  // namespace velmora::agent
