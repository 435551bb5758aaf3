#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::agent {

// The word as one single-quoted shell word: every character stands for itself, and an
// embedded single quote is closed, escaped and reopened ('it'\''s'). Every variable
// value that goes into a shell command line passes through here.
std::string shellQuote(std::string_view word);

// The path as it streams: between double quotes, with '"' and '\' escaped. For messages
// and listings that name a path; never for a shell.
std::string quotedPath(const std::filesystem::path& path);

}  // namespace velmora::agent
