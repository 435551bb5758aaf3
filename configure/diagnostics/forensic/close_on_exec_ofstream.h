#pragma once
// An output file stream whose descriptor is close-on-exec, for a file that stays open
// while the run starts commands: std::ofstream cannot ask for O_CLOEXEC, so every child
// would inherit the file open for writing.
#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

namespace velmora::configure {

class CloseOnExecOfstream : public std::ostream {
 public:
  CloseOnExecOfstream() : std::ostream(nullptr) {}
  CloseOnExecOfstream(const CloseOnExecOfstream&) = delete;
  CloseOnExecOfstream& operator=(const CloseOnExecOfstream&) = delete;

  // Opens path for writing, created (0666 less the umask) or truncated, as
  // std::ofstream does; a failure sets failbit.
  void open(const std::string& path);
  bool is_open() const { return buffer_ != nullptr && buffer_->is_open(); }
  // Flushes and closes; a failure (or a stream not open) sets failbit.
  void close();

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

}  // namespace velmora::configure
