#pragma once
// The failure of a libcurl transfer, carrying libcurl's result code.
#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace velmora::agent {

class CURLException : public std::runtime_error {
 public:
  CURLException(CURLcode code, const std::string& text) : std::runtime_error(text), code_(code) {}
  CURLcode code() const noexcept { return code_; }

 private:
  CURLcode code_;
};

}  // namespace velmora::agent
