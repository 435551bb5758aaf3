// The size bound of a module file in the signature-file listing, at its default.
#include "configure/diagnostics/archive/signature_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

// A file of exactly 16 MiB is still listed whole; one byte more and it counts as
// damaged, its content left out.
TEST(SignatureFiles, AModuleFileOf16MiBIsListedAndOneByteMoreIsNot) {
  constexpr std::uint64_t kSixteenMiB = 16 * 1024 * 1024;
  const std::string separator = "--------------------\n";
  struct Case {
    const char* name;
    std::uint64_t size;
    bool listed;
  } cases[] = {
      {"at_the_bound", kSixteenMiB, true},
      {"one_past_the_bound", kSixteenMiB + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    const fs::path file = dir.write("modules/av/update.json", "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.size)), 0);  // zero bytes, none of them a line end
    std::ostringstream listing;
    writeSignatureFiles(dir / "modules", listing);
    const std::string out = listing.str();
    const std::string expected =
        file.string() + "\n" +
        (c.listed ? std::string(static_cast<size_t>(c.size), '\0') : "cat: " + file.string() + ": File too large\n") +
        separator;
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << out.substr(0, 200);
  }
}

}  // namespace
}  // namespace velmora::configure
