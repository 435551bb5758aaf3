/*
 * Writes a command's result text, and turns a failed write into a message and an exit status.
 */
#include "configure/action/result_output.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace velmora::configure {

std::optional<std::string> writeResult(std::ostream& out, std::string_view text) {
  // errno is cleared first so that a value left by an earlier call is not reported as this write's
  // reason.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (out) return std::nullopt;
  const int error = errno;
  out.clear();
  std::string message = "failed to write to standard output";
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return message;
}

bool printResult(std::ostream& out, std::ostream& err, std::string_view text) {
  const std::optional<std::string> failure = writeResult(out, text);
  if (failure) err << *failure << '\n';
  return !failure;
}

int endWithResult(std::ostream& out, std::ostream& err, std::string_view text, int status) {
  // A failed write overrides the action's own status with 1.
  return printResult(out, err, text) ? status : 1;
}

}  // namespace velmora::configure
