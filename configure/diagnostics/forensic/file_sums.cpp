/*
 * Hashes each path of a NUL-separated list with SHA-256 in process and writes sha256sum's lines
 * into a budgeted section. Pieces go to two splitters: paths_ hands each whole path to sum, and
 * messages_ copies find's lines as they are. Each splitter writes one line for a record too long
 * to hold. ended() turns true when sum sees the deadline or the section is cut, and it stops every
 * later feed and write.
 */
#include "configure/diagnostics/forensic/file_sums.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "agent/crypto/digest.h"
#include "agent/fs/unique_fd.h"
#include "configure/files/quiet_copy.h"

namespace velmora::configure {
namespace {

// A message of find's names one path and says why; room for the longest path and more.
constexpr std::size_t kLongestMessage = kLongestPath + 256;

// sha256sum's line for the path: escaped, and marked by a leading backslash, when the
// path holds a backslash, a line feed or a carriage return.
std::string sumLine(const std::string& hex, std::string_view path) {
  std::string name;
  bool escaped = false;
  for (const char c : path) {
    if (c == '\\' || c == '\n' || c == '\r') {
      escaped = true;
      // A line feed becomes backslash and n and a backslash is doubled, so each name stays on one
      // line.
      name += c == '\\' ? "\\\\" : (c == '\n' ? "\\n" : "\\r");
    } else {
      name += c;
    }
  }
  return (escaped ? "\\" : "") + hex + "  " + name + "\n";
}

int sumFile(const std::string& path, std::uint64_t maxBytes, std::string& hex) {
  struct stat st {};
  // Cleared so that a failed open which sets no errno reports EIO rather than a stale code.
  errno = 0;
  const agent::UniqueFd in = openSourceFile(path, st);
  if (!in) return errno != 0 ? errno : EIO;
  // The size seen at the open bounds both this refusal and the hash, so a file that grew since is
  // read only that far.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return EFBIG;
  return agent::digestOfFile(agent::DigestKind::Sha256, in.get(), static_cast<std::uint64_t>(st.st_size), hex);
}

}  // namespace

Sha256Pass::Sha256Pass(std::ostream& out, std::chrono::steady_clock::time_point deadline, std::uint64_t maxBytes,
                       std::uint64_t budget)
    : section_(out, "sha256sum", budget),
      deadline_(deadline),
      maxBytes_(maxBytes),
      paths_(
          '\0', kLongestPath, [this](std::string_view path) { sum(path); },
          [this](std::uint64_t length) {
            if (ended()) return;
            result_.allSummed = false;
            section_.write("sha256sum: skipped a path of " + std::to_string(length) + " bytes: longer than " +
                           std::to_string(kLongestPath) + " bytes\n");
          }),
      messages_(
          '\n', kLongestMessage,
          [this](std::string_view line) {
            if (!ended()) section_.write(std::string(line) + '\n');
          },
          [this](std::uint64_t length) {
            if (!ended()) section_.write("find: skipped a message of " + std::to_string(length) + " bytes\n");
          }) {}

bool Sha256Pass::addList(std::string_view piece) {
  if (!ended()) paths_.feed(piece);
  return !ended();
}

bool Sha256Pass::addMessages(std::string_view piece) {
  if (!ended()) messages_.feed(piece);
  return !ended();
}

SumsResult Sha256Pass::finish() {
  if (!ended()) paths_.finish();
  // Messages are flushed only if flushing the paths left the pass running.
  if (!ended()) messages_.finish();
  result_.cut = section_.cut();
  return result_;
}

void Sha256Pass::sum(std::string_view path) {
  if (ended() || path.empty()) return;
  // Checked before each open; setting timedOut makes ended() true, so the rest of the list is
  // refused.
  if (std::chrono::steady_clock::now() >= deadline_) {
    result_.timedOut = true;
    return;
  }
  const std::string name(path);
  std::string hex;
  if (const int error = sumFile(name, maxBytes_, hex); error != 0) {
    result_.allSummed = false;
    section_.write("sha256sum: " + name + ": " + std::strerror(error) + '\n');
    return;
  }
  section_.write(sumLine(hex, path));
}

}  // namespace velmora::configure
