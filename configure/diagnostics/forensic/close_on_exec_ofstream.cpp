#include "configure/diagnostics/forensic/close_on_exec_ofstream.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::configure {

void CloseOnExecOfstream::open(const std::string& path) {
  if (is_open()) {
    setstate(std::ios::failbit);  // as std::ofstream: an open stream is not reopened
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
  if (!buffer_->is_open()) {
    ::close(fd);
    buffer_.reset();
    setstate(std::ios::failbit);
    return;
  }
  rdbuf(buffer_.get());
  clear();
}

void CloseOnExecOfstream::close() {
  // The buffer owns the descriptor: its close() flushes and closes it. The closed
  // buffer stays, so that a later write fails as on a closed std::ofstream.
  if (!is_open() || buffer_->close() == nullptr) setstate(std::ios::failbit);
}

}  // namespace velmora::configure
