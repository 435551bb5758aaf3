#include "configure/xml/internal/install_xml_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

// The installation XML is there only as the walk reaches it: root's own file and link
// are, what lies behind a link another account planted above or at the last name is
// not; a FIFO is there (and refused by the read that follows).
TEST(InstallXmlAccessible, OnlyWhatTheWalkReaches) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  vhtest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  tmp.write("rootonly/install.xml", "<install/>", 0600);
  ASSERT_EQ(::chmod((tmp / "rootonly").c_str(), 0700), 0);
  fs::create_directory_symlink("rootonly", tmp / "rootsLink");
  fs::create_directory(tmp / "shared");
  ASSERT_EQ(::chmod((tmp / "shared").c_str(), 0777), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_symlink("../rootonly", tmp / "shared/sub");
              fs::create_symlink("../rootonly/install.xml", tmp / "shared/install.xml");
              if (::mkfifo((tmp / "shared/fifo.xml").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
            }),
            0);
  struct Case {
    const char* path;
    bool accessible;
  } cases[] = {
      {"rootonly/install.xml", true}, {"rootsLink/install.xml", true}, {"shared/fifo.xml", true},
      {"shared/sub/install.xml", false}, {"shared/install.xml", false}, {"rootonly/missing.xml", false},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    const std::string file = (tmp / c.path).string();
    EXPECT_EQ(installXmlAccessible(file, err), c.accessible) << c.path;
    EXPECT_EQ(err.str(), c.accessible ? "" : "cannot access \"" + file + "\"\n") << c.path;
  }
}

}  // namespace
}  // namespace velmora::configure
