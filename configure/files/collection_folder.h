#pragma once
// The fresh folder a diagnostics action collects into (the support archive's, the
// forensic pack's), below the installation's var/tmp, which other accounts may be
// able to write.
#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include "agent/fs/unique_fd.h"

namespace velmora::configure {

// The host name a collection folder is named after when the machine's cannot be read.
inline constexpr const char* kUnknownHostName = "localhost.localdomain";

struct CollectionFolder {
  agent::UniqueFd fd;    // the new folder; invalid when it was not made
  std::string error;     // why not: the system's error text, or why the parent is refused
  int errorNumber = 0;   // the system's error number behind error, when there is one
  bool refused = false;  // the parent is not safe to create in
  agent::UniqueFd parent;  // the folder that holds it, when it could be held too
  std::string name;        // its name there
  explicit operator bool() const { return static_cast<bool>(fd); }

  // The folder as this process names it, through its descriptor (/proc/self/fd/N):
  // what is written, copied or listed below it reaches the folder that was made,
  // whatever has become of its path. A child process must not be given it (its own
  // descriptor N is another file, or none).
  std::filesystem::path held() const;
  // The folder as a child process may be given it: through this process's descriptor,
  // in a path whose every folder is the kernel's (/proc/<pid>/fd/N). The child must
  // inherit the descriptor.
  std::string heldForChildren() const;
  // Whether its name in the parent is still this folder.
  bool stillNamed() const;
  // Removes everything below the folder through its descriptor (removeFolderContents),
  // then the folder itself from its parent while that name is still this folder. True
  // when it is gone (also when an earlier call removed it); otherwise why, when given,
  // is the system's error text (ESTALE's once the name holds another file).
  bool remove(std::string* why = nullptr) const;
  mutable bool removed = false;
};

// One collection's run, from its folder's creation to the action's end: the folder goes
// on every way out (the destructor), and an interrupted run ends with one line that
// says what became of the folder and of the archive, and with 128 plus the signal.
class CollectionRun {
 public:
  // noun names the folder in that line ("collection folder"); path is how the line
  // names it, always or (namedWhenRemoved false) only when it could not be removed.
  CollectionRun(const CollectionFolder& folder, std::string noun, std::string path, bool namedWhenRemoved)
      : folder_(folder), noun_(std::move(noun)), path_(std::move(path)), namedWhenRemoved_(namedWhenRemoved) {}
  ~CollectionRun() { folder_.remove(); }
  CollectionRun(const CollectionRun&) = delete;
  CollectionRun& operator=(const CollectionRun&) = delete;

  // Removes the folder now (CollectionFolder::remove).
  bool removeFolder(std::string* why = nullptr) const { return folder_.remove(why); }
  // The archive made from the folder, which an interrupt from now on leaves in place.
  void archiveKept(std::string archive) { archive_ = std::move(archive); }
  // Removes the folder if it is still there, writes the line to err and returns the
  // interrupted run's status.
  int endInterrupted(int signal, std::ostream& err) const;

 private:
  const CollectionFolder& folder_;
  std::string noun_, path_;
  bool namedWhenRemoved_;
  std::string archive_;
};

// Creates the folder by one exclusive mkdir with exactly mode, set through its
// descriptor. Refused in a parent in which another account could rename or replace
// the new folder (not safe to create in): the action would then write where that
// account chooses. Its existing name (a leftover, a second run in the same second, a
// planted link) is a failure too.
CollectionFolder createCollectionFolder(const std::filesystem::path& path, mode_t mode);

// How many names a collection tries: its own, then "_1" to "_<this less one>".
inline constexpr int kCollectionNameTries = 100;

// The collection folder at path's name when that name and its archive's (the name and
// archiveSuffix) are free, else at the first free variant "<name>_1", "<name>_2", ...:
// another account can take a name in var/tmp first, and that must not stop the
// collection. Each is made exclusively (createCollectionFolder); name is the one made,
// which the archive, the location line and retention follow. Fails as
// createCollectionFolder does, or with "File exists" once every variant is taken.
CollectionFolder createFreshCollectionFolder(const std::filesystem::path& path, const std::string& archiveSuffix,
                                             mode_t mode);

}  // namespace velmora::configure
