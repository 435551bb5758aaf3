#include "agent/http/curl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "agent/http/http_client.h"

namespace velmora::agent {
namespace {

bool curlMapped() {
  void* handle = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::string loadFailure(const char* name) {
  try {
    CurlLibrary library(name);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "loaded";
}

// First in the file: ctest runs each test in a process of its own, and so does a run
// of the whole executable up to here.
TEST(CurlLoading, TheFirstClientLoadsLibcurlAndEveryLaterUseSharesIt) {
  ASSERT_FALSE(curlMapped()) << "libcurl is mapped before anything used it";
  {
    HttpClient client("");
    EXPECT_TRUE(curlMapped());
  }
  const CurlFunctions& functions = curl();
  EXPECT_EQ(&functions, &curl());
  const curl_version_info_data* info = functions.versionInfo(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(std::string(info->version), "");
  HttpClient another("");
  EXPECT_EQ(another.responseCode, -1);
}

TEST(CurlLoading, AFailedLoadNamesTheLibraryAndTheLoadersReason) {
  struct Case {
    const char* library;
    std::string expectedStart;
    std::string expectedPart;  // dlerror()'s text
  } cases[] = {
      {"libvh-absent.so.0",
       "dlopen(libvh-absent.so.0) has failed: ", "libvh-absent.so.0: cannot open shared object file"},
      // A library without libcurl's functions fails at the first one resolved.
      {"libc.so.6", "dlsym(curl_global_init) has failed: ", "undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    const std::string text = loadFailure(c.library);
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << c.library << ": " << text;
    EXPECT_NE(text.find(c.expectedPart), std::string::npos) << c.library << ": " << text;
  }
}

TEST(CurlLoading, ASecondLibraryObjectLoadsAndUnloadsWithoutDisturbingTheProcesssOne) {
  const CurlFunctions& process = curl();
  {
    CurlLibrary own;
    EXPECT_EQ(own.functions().easyEscape, process.easyEscape);  // the same mapping
  }
  char* escaped = process.easyEscape(nullptr, "a b", 3);
  ASSERT_NE(escaped, nullptr);
  EXPECT_STREQ(escaped, "a%20b");
  process.freeMemory(escaped);
}

}  // namespace
}  // namespace velmora::agent
