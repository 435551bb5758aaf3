/*
 * Reads and replaces other components' configuration files using the agent's bounded regular-file
 * reader and its atomic replacement. The plain reader leaves the reader's errno for its caller.
 * The edit reader sorts a failed read into either nothing to edit or a reported failure. Edit and
 * replacement failures share one message form.
 */
#include "configure/files/component_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "agent/fs/atomic_file.h"
#include "agent/fs/file_text.h"

namespace velmora::configure {
namespace {

// Why the regular-file reader refused a file that is there.
std::string unreadableReason(const std::filesystem::path& path, int error) {
  // ELOOP here means a link the reader would not follow; any other error gets the system's text.
  if (error == ELOOP) return "cannot follow the symbolic link " + path.string() + " in a folder others can write";
  return std::strerror(error);
}

}  // namespace

std::optional<std::string> readComponentFile(const std::filesystem::path& path) {
  std::string text;
  if (agent::readBoundedFile(path, text)) return text;
  // The reader's error is saved before text is released and restored after, so the caller still
  // sees it.
  const int error = errno;
  text = std::string();
  errno = error;
  return std::nullopt;
}

bool readComponentFileToEdit(const std::filesystem::path& path, std::optional<std::string>& text, std::ostream& err) {
  text.reset();
  std::string read;
  if (agent::readBoundedFile(path, read)) {
    text = std::move(read);
    return true;
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return true;  // missing: nothing to edit
  if (error == EFBIG || error == EINVAL) return true;    // damaged: left as it is
  reportComponentWriteFailure(path, unreadableReason(path, error), err);
  return false;
}

std::size_t componentRewriteBound(std::size_t oldSize) {
  constexpr std::size_t kLeast = std::size_t{1} << 20;
  constexpr std::size_t kMost = std::size_t{64} << 20;
  // For 100 KiB, 16 times is 1.6 MiB, within both bounds; for 10 KiB, 160 KiB is raised to 1 MiB.
  // Above 4 MiB (kMost / 16) the product is not computed and 64 MiB is taken, which also keeps 16
  // * oldSize from overflowing.
  return std::min(kMost, std::max(kLeast, oldSize > kMost / 16 ? kMost : 16 * oldSize));
}

void reportComponentWriteFailure(const std::filesystem::path& path, const std::string& reason, std::ostream& err) {
  err << "failed to write " << path.string() << ": " << reason << '\n';
}

bool replaceComponentFile(const std::filesystem::path& path, const std::string& content, std::ostream& err,
                          const std::string& failureMessage) {
  try {
    agent::replaceFileAtomically(path, content, {.keepOwner = true, .newFileMode = 0644});
    return true;
  } catch (const std::runtime_error& e) {
    if (failureMessage.empty())
      reportComponentWriteFailure(path, e.what(), err);
    else
      err << failureMessage << '\n';
    return false;
  }
}

}  // namespace velmora::configure
