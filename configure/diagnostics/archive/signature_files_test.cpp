// The bounds of the signature-file listing: a module file's size, at its default, and
// the listing's budget.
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

// Past its budget the listing ends with the cut line, once, right after the budget's
// last byte; a listing of exactly the budget is whole and has none.
TEST(SignatureFiles, AListingPastItsBudgetEndsWithOneCutLine) {
  vhtest::TempDir dir;
  dir.write("modules/av/update.json", "{\"version\": 1}\n");
  dir.write("modules/fw/version.txt", "2.0\n");
  std::ostringstream all;
  writeSignatureFiles(dir / "modules", all);
  const std::string whole = all.str();
  ASSERT_GT(whole.size(), 40u);
  struct Case {
    const char* name;
    std::uint64_t budget;
    bool cut;
  } cases[] = {
      {"a few bytes", 10, true},
      {"one byte short", whole.size() - 1, true},
      {"exactly the listing", whole.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream listing;
    writeSignatureFiles(dir / "modules", listing, kModuleFileMaxBytes, c.budget);
    const std::string out = listing.str();
    EXPECT_EQ(out, c.cut ? whole.substr(0, c.budget) + "\n" + kSectionCutLine : whole);
    size_t cuts = 0;
    for (size_t at = out.find(kSectionCutLine); at != std::string::npos; at = out.find(kSectionCutLine, at + 1)) ++cuts;
    EXPECT_EQ(cuts, c.cut ? 1u : 0u);
  }
}

}  // namespace
}  // namespace velmora::configure
