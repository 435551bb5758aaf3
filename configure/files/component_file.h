#pragma once
// Reading and replacing the configuration files of other product components.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace velmora::configure {

// The text of a component file, read through the regular-file reader: without
// blocking, only from a regular file, and following a link only in a folder that no
// other account can write. Nothing when it is missing or is no such file, and with
// errno EFBIG, nothing read past the bound, when it is larger than any component file
// (agent::kMaxConfigFileSize): damaged, as a file whose text does not parse is.
std::optional<std::string> readComponentFile(const std::filesystem::path& path);

// The same for a file about to be edited. text is nothing when the file is missing, is
// larger than any component file or is not a regular file (a FIFO, a device, a folder:
// never opened blocking): nothing to edit, a damaged file is left as it is. A file
// that cannot be read otherwise (a link planted in a folder others can write, a read
// error) is a failed edit: "failed to write <path>: <reason>" and a line end go to err;
// false then.
bool readComponentFileToEdit(const std::filesystem::path& path, std::optional<std::string>& text, std::ostream& err);

// The most the rewrite of a component file of oldSize bytes may hold: 16 times the old
// text (and at least 1 MiB, for what an edit adds to a small file and the indentation of
// one nested to the loader's depth bound), never past 64 MiB. An edit whose rewrite
// would be larger leaves the file as damaged: an indented rewrite grows with the square
// of the nesting.
std::size_t componentRewriteBound(std::size_t oldSize);

// "failed to write <path>: <reason>" and a line end on err.
void reportComponentWriteFailure(const std::filesystem::path& path, const std::string& reason, std::ostream& err);

// Replaces the file atomically: the file a symbolic link leads to is replaced, mode,
// owner and group are kept (a new file gets 0644, for the component to read). A
// failure leaves the old file whole and writes the message, or "failed to write
// <path>: <reason>" when it is empty, and a line end to err; false then.
bool replaceComponentFile(const std::filesystem::path& path, const std::string& content, std::ostream& err,
                          const std::string& failureMessage = "");

}  // namespace velmora::configure
