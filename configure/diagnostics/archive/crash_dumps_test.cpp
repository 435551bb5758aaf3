/*
 * Exercises crash-dump collection on a temporary tree that holds a host root, an installation
 * folder and a collection folder. CrashFixture writes files below the root with chosen ages and
 * reads back the sys_crashes section and its verdict lines. The CrashHandler tests call
 * chooseCrashHandler, abrtDumpLocation and findProductExecutables directly. The CollectCrashDumps
 * tests run collectCrashDumps end to end and check which core files are copied, what crash_folders
 * lists and what it says was left out. productExecutables is shared state that each collection
 * sets, so tests read it right after collecting.
 */
#include "configure/diagnostics/archive/crash_dumps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/host/shell_quote.h"
#include "configure/diagnostics/archive/crash_handler.h"
#include "configure/files/popen_command.h"
#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 24 * 3600;

// A 20-byte ELF header of the given type.
std::string elfHeader(unsigned char type) {
  // The magic is split into two literals because "\x7fELF" would be read as one longer hex escape,
  // E being a hex digit.
  std::string header =
      "\x7f"
      "ELF";
  // Zero-padding to 20 bytes covers offsets 16 and 17, where the ELF header keeps its type field.
  header.resize(20, '\0');
  header[16] = static_cast<char>(type);
  return header;
}

// Sets both access and modification times to now minus the given seconds, in whole seconds; with
// AT_SYMLINK_NOFOLLOW a link's own times would be set, not its target's.
void setAge(const fs::path& path, int64_t seconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const timespec when{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() - seconds), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The form the expected verdict lines give a path in: plain double quotes, which is enough for the
// unescaped test paths used here.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A host root, an installation and a collection folder in one temporary tree.
class CrashFixture {
 public:
  // The host folder is not made here, so until something is written below it there is no
  // core_pattern to read.
  CrashFixture() {
    fs::create_directories(dir_ / "install/bin");
    fs::create_directories(dir_ / "collect");
  }
  fs::path root() const { return dir_ / "host"; }
  fs::path host(const std::string& path) const { return belowRoot(root(), path); }
  fs::path section() const { return dir_ / "collect/sys_crashes"; }
  // The leading slash is dropped so the host path lands under "host"; ageSeconds 0 stamps the file
  // with the current time.
  fs::path write(const std::string& hostPath, const std::string& content, int64_t ageSeconds = 0) const {
    const fs::path path = dir_.write(fs::path("host") / fs::path(hostPath).relative_path(), content);
    setAge(path, ageSeconds);
    return path;
  }
  void pattern(const std::string& text) const { write("/proc/sys/kernel/core_pattern", text); }
  void installBin(const std::string& name, const std::string& content) const {
    dir_.write(fs::path("install/bin") / name, content);
  }
  // Points totalSize at this fixture's own counter, so every test starts from a total of 0 instead
  // of the run-wide default counter.
  CrashDumpOptions options() {
    CrashDumpOptions options;
    options.root = root();
    options.installDir = (dir_ / "install").string();
    options.totalSize = &total;
    return options;
  }
  void collect() { collectCrashDumps(dir_ / "collect", err, options()); }
  void collect(const CrashDumpOptions& options) { collectCrashDumps(dir_ / "collect", err, options); }
  // The section's files by name, with their content.
  std::map<std::string, std::string> files() const {
    // With the error_code overload, a missing section folder gives an empty map instead of
    // throwing.
    std::map<std::string, std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(section(), error))
      out[entry.path().filename()] = vhtest::readFile(entry.path());
    return out;
  }
  // The lines written after the folder listings.
  std::string verdicts() const {
    const std::string text = vhtest::readFile(section() / "crash_folders");
    // Starts at whichever verdict kind comes first (npos when absent); with neither present it
    // returns the text from the last line break.
    const size_t first = text.find("\nAdding core file"), other = text.find("\nNot adding core file");
    const size_t start = std::min(first, other);
    return start == std::string::npos ? text.substr(text.rfind('\n')) : text.substr(start);
  }

  // Gives the folder below the tree to the other account, the tree's own folders
  // searchable on the way to it.
  void giveAway(const fs::path& folder) const {
    fs::create_directories(folder);
    // Adds search permission for others on each parent up to the tree's own folder, so the other
    // account can reach the folder it is given.
    for (fs::path up = folder.parent_path(); up.native().size() >= dir_.path().native().size(); up = up.parent_path())
      fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(::chown(folder.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  }

  // The copied total of the fixture's collections, read back to check the running sum.
  uint64_t total = 0;
  std::ostringstream err;  // what the listings say when they cannot start

 private:
  vhtest::TempDir dir_;
};

struct HandlerCase {
  const char* pattern;
  // Created below the root before choosing, because a kernel pattern's folder is chosen only when
  // it exists.
  std::vector<std::string> folders;  // existing below the root
  std::optional<HandlerChoice> expected;
};

TEST(CrashHandler, ChosenFromTheCorePattern) {
  // A known pipe program names its handler; an unknown one gives none. An absolute pattern gives
  // its folder only if it exists, and it is cut at the first space, so "/var/my cores/core"
  // becomes "/var/my/core", whose folder is "/var". A relative or empty pattern gives "/".
  const HandlerCase cases[] = {
      {"|/lib/systemd/systemd-coredump %P %u %g %s %t %c %h\n", {}, HandlerChoice{kSystemdCoredump, {}}},
      {"|/usr/share/apport/apport -p%p -s%s -c%c -d%d -P%P -u%u -g%g -- %E\n", {}, HandlerChoice{kApport, {}}},
      {"|/usr/libexec/abrt-hook-ccpp %s %c %p %u %g %t e %P %I %h\n", {}, HandlerChoice{kAbrt, {}}},
      {"|/usr/bin/apport-systemd-coredump\n", {}, HandlerChoice{kSystemdCoredump, {}}},  // first name in id order
      {"|/usr/local/bin/mydumper %p\n", {}, std::nullopt},
      {"/var/cores/core.%e.%p\n", {"/var/cores"}, HandlerChoice{kKernelCoreFile, "/var/cores"}},
      {"/var/cores/core.%e.%p\n", {}, std::nullopt},
      {"/var/my cores/core\n", {"/var/my"}, HandlerChoice{kKernelCoreFile, "/var"}},  // cut at the first space
      {"/core.%p\n", {}, HandlerChoice{kKernelCoreFile, "/"}},
      {"core\n", {}, HandlerChoice{kKernelCoreFile, "/"}},
      {"", {}, HandlerChoice{kKernelCoreFile, "/"}},
  };
  for (const auto& c : cases) {
    // A fresh root per case, so folders made for one case cannot satisfy another.
    vhtest::TempDir root;
    for (const auto& folder : c.folders) fs::create_directories(belowRoot(root.path(), folder));
    const auto choice = chooseCrashHandler(c.pattern, root.path());
    // ASSERT stops at a presence mismatch, since c.expected is dereferenced afterwards.
    ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.pattern;
    if (!choice) continue;
    EXPECT_EQ(choice->handler, c.expected->handler) << c.pattern;
    EXPECT_EQ(choice->extraFolder, c.expected->extraFolder) << c.pattern;
  }
}

TEST(CrashHandler, AbrtDumpLocationIsTheFirstUncommentedKey) {
  // The first uncommented DumpLocation counts, trimmed of spaces and a trailing carriage return. A
  // longer key, a line with no '=', an empty value (even with a later filled one) or an empty file
  // give no location.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"# DumpLocation = /commented\n\nMaxCrashReportsSize = 5000\nDumpLocation = /var/tmp/abrt \nDumpLocation = "
       "/second\n",
       "/var/tmp/abrt"},
      {"DumpLocation=/x\r\n", "/x"},
      {"DumpLocationX = /no\nnot a pair\n", std::nullopt},
      {"DumpLocation = \t\nDumpLocation = /later\n",
       std::nullopt},  // empty counts as absent, and only the first counts
      {"", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    vhtest::TempDir dir;
    EXPECT_EQ(abrtDumpLocation(dir.write("abrt.conf", content)), expected) << content;
  }
  EXPECT_EQ(abrtDumpLocation("/nonexistent/abrt.conf"), std::nullopt);
  // A FIFO in its place has no location and never holds the collection up.
  vhtest::TempDir dir;
  // A FIFO with no writer in place of the file; the lookup runs in a child process whose result
  // must be 0, meaning no location.
  ASSERT_EQ(::mkfifo((dir / "abrt.conf").c_str(), 0644), 0);
  EXPECT_EQ(vhtest::runInChild([&] { return abrtDumpLocation(dir / "abrt.conf") ? 1 : 0; }, 10), 0);
}

TEST(CrashHandler, ProductProgramsAreTheDynamicElfEntries) {
  // Only regular files with a full 20-byte header of type 3 are listed: type 2, a 19-byte header,
  // a script, a FIFO and a folder are skipped. A missing folder gives an empty list.
  vhtest::TempDir bin;
  bin.write("quorind", elfHeader(3) + "rest");
  bin.write("vhaur", elfHeader(3));
  bin.write("static", elfHeader(2));
  bin.write("short", elfHeader(3).substr(0, 19));
  bin.write("script", "#!/bin/sh\necho hello there, not elf\n");
  ASSERT_EQ(::mkfifo((bin / "pipe").c_str(), 0600), 0);
  fs::create_directory(bin / "folder");
  EXPECT_EQ(findProductExecutables(bin.path()), (std::vector<std::string>{"quorind", "vhaur"}));
  EXPECT_TRUE(findProductExecutables(bin / "missing").empty());
}

TEST(CollectCrashDumps, NewestPerProgramWithinThirtyDays) {
  CrashFixture f;
  f.pattern("|/lib/systemd/systemd-coredump %P %u %g %s %t %c %h\n");
  const std::string dir = "/var/lib/systemd/coredump/";
  // Ages in days back from now: .2 at one day is the newest quorind core, so .1 and .3 lose to it.
  f.write(dir + "core.quorind.1000.1", "old", 2 * kDay);
  f.write(dir + "core.quorind.1000.2", "new", 1 * kDay);
  f.write(dir + "core.quorind.1000.3", "future is not older", 3 * kDay);
  // 31 days passes the default 30-day bound; 29 days stays within it.
  f.write(dir + "core.vhaur.31", "stale", 31 * kDay);
  f.write(dir + "core.updated.29", "fresh", 29 * kDay);
  // Its name holds no program name, so it is listed but never a candidate.
  f.write(dir + "core.unrelated", "x");
  f.collect();

  const auto files = f.files();
  EXPECT_EQ(files.at("core_pattern"), "|/lib/systemd/systemd-coredump %P %u %g %s %t %c %h\n");
  EXPECT_EQ(files.at("core.quorind.1000.2"), "new");
  EXPECT_EQ(files.at("core.updated.29"), "fresh");
  // Four files: core_pattern, crash_folders and the two copies.
  EXPECT_EQ(files.size(), 4u);  // core_pattern, crash_folders and the two copies
  const std::string listing = files.at("crash_folders");
  EXPECT_EQ(listing.find("-------- Contents of " + f.host("/var/lib/systemd/coredump").string() + " --------\n"), 0u)
      << listing;
  EXPECT_NE(listing.find("core.unrelated"), std::string::npos);  // the listing is the real ls -la
  struct stat stale {};
  ASSERT_EQ(::stat(f.host(dir + "core.vhaur.31").c_str(), &stale), 0);
  // Verdicts follow the chosen map's order by program name (quorind, updated, vhaur). The total
  // adds the 3 bytes of "new", then the 5 of "fresh", reaching 8. The stale file's seconds are
  // read back with stat because the verdict prints them.
  EXPECT_EQ(f.verdicts(),
            "\nAdding core file: " + quoted(f.host(dir + "core.quorind.1000.2")) + ", current total size: 3" +
                "\nAdding core file: " + quoted(f.host(dir + "core.updated.29")) + ", current total size: 8" +
                "\nNot adding core file: " + quoted(f.host(dir + "core.vhaur.31")) +
                ", older than 30 days, last changed: " + std::to_string(stale.st_mtim.tv_sec) + " UTC\n");
  EXPECT_EQ(f.total, 8u);
}

TEST(CollectCrashDumps, TotalSizeBoundInProgramNameOrderOverTheRun) {
  // The pattern's handler searches both the apport core folder and /var/crash.
  CrashFixture f;
  f.pattern("|/usr/share/apport/apport %p\n");
  f.write("/var/lib/apport/coredump/core.quorind", std::string(716, 'q'));
  f.write("/var/crash/core.ambrel", std::string(1536, 'a'));
  CrashDumpOptions options = f.options();
  // 1536 bytes for ambrel is taken first since "ambrel" sorts before "quorind"; 1536 + 716 = 2252
  // exceeds 2048, so the smaller quorind core is refused.
  options.maxTotalBytes = 2048;
  f.collect(options);
  EXPECT_EQ(f.verdicts(), "\nAdding core file: " + quoted(f.host("/var/crash/core.ambrel")) +
                              ", current total size: 1536" +
                              "\nNot adding core file: " + quoted(f.host("/var/lib/apport/coredump/core.quorind")) +
                              ", size: 716, current total size: 1536\n");
  EXPECT_EQ(f.files().count("core.quorind"), 0u);
  EXPECT_EQ(f.files().at("core.ambrel"), std::string(1536, 'a'));
}

TEST(CollectCrashDumps, AbrtCrashFoldersMatchedByCommandLine) {
  CrashFixture f;
  // Two ELF programs in bin replace the fallback names, so only quorind and stelkngd count.
  f.installBin("quorind", elfHeader(3));
  f.installBin("stelkngd", elfHeader(3));
  f.pattern("|/usr/libexec/abrt-hook-ccpp %s %c %p %u %g %t e %P %I %h\n");
  // Only /var/tmp/abrt is added; the commented line and the later /second are ignored.
  f.write("/etc/abrt/abrt.conf", "# DumpLocation = /ignored\nDumpLocation = /var/tmp/abrt\nDumpLocation = /second\n");
  f.write("/var/spool/abrt/ccpp-2026-12-01-1/cmdline", "/opt/vh/bin/quorind --daemon\nsecond line\n");
  f.write("/var/spool/abrt/ccpp-2026-12-01-1/coredump", "core of quorind");
  // "maps" does not start with "coredump", so only "coredump" is the core of this crash folder.
  f.write("/var/spool/abrt/ccpp-2026-12-01-1/maps", "not a core");
  f.write("/var/spool/abrt/ccpp-2026-12-02-1/cmdline", "/usr/bin/bash\n");
  f.write("/var/spool/abrt/ccpp-2026-12-02-1/coredump", "core of bash");
  // Not a "ccpp" folder, so it is skipped despite naming quorind.
  f.write("/var/spool/abrt/oops-1/cmdline", "quorind\n");
  f.write("/var/spool/abrt/oops-1/coredump", "not a ccpp folder");
  f.write("/var/tmp/abrt/ccpp-2026-12-03-1/cmdline", "stelkngd -f");
  // Any name starting with "coredump" counts; abrt copies get "-" and the program appended, giving
  // "coredump.zst-stelkngd".
  f.write("/var/tmp/abrt/ccpp-2026-12-03-1/coredump.zst", "core of stelkngd");
  f.write("/second/ccpp-1/cmdline", "quorind");
  f.write("/second/ccpp-1/coredump", "from the second location");
  f.collect();

  const auto files = f.files();
  EXPECT_EQ(files.at("coredump-quorind"), "core of quorind");
  EXPECT_EQ(files.at("coredump.zst-stelkngd"), "core of stelkngd");
  // Four files: core_pattern, crash_folders and the two abrt copies.
  EXPECT_EQ(files.size(), 4u);
  const std::string listing = files.at("crash_folders");
  const size_t spool = listing.find("-------- Contents of " + f.host("/var/spool/abrt").string() + " --------");
  // The Found line keeps only the cmdline's first line and ends without a line break, so the next
  // folder's header follows it directly.
  const size_t note = listing.find("Found VH crash " + quoted(f.host("/var/spool/abrt/ccpp-2026-12-01-1")) +
                                   " with cmdline: /opt/vh/bin/quorind --daemon-------- Contents of ");
  const size_t tmp = listing.find("-------- Contents of " + f.host("/var/tmp/abrt").string() + " --------");
  EXPECT_LT(spool, note);
  EXPECT_LT(note, tmp);
  EXPECT_NE(tmp, std::string::npos);
  // /second is never searched because only the first DumpLocation counts.
  EXPECT_EQ(listing.find("/second"), std::string::npos);
  // The bash crash gets no Found line, and the spool listing shows folder names, not command
  // lines.
  EXPECT_EQ(listing.find("bash"), std::string::npos);
}

// An empty "DumpLocation =" is no location: the root folder is not searched for crashes.
TEST(CollectCrashDumps, EmptyAbrtDumpLocationAddsNoFolder) {
  CrashFixture f;
  f.installBin("quorind", elfHeader(3));
  f.pattern("|/usr/libexec/abrt-hook-ccpp %s %c %p %u %g %t e %P %I %h\n");
  f.write("/etc/abrt/abrt.conf", "DumpLocation =\n");
  f.write("/ccpp-1/cmdline", "quorind");
  f.write("/ccpp-1/coredump", "found through the root folder");
  f.collect();

  EXPECT_EQ(f.files().count("coredump-quorind"), 0u);
  const std::string listing = f.files().at("crash_folders");
  EXPECT_NE(listing.find("-------- Contents of " + f.host("/var/spool/abrt").string() + " --------"),
            std::string::npos);
  // Neither spelling of the root folder, with or without a trailing slash, may be listed.
  EXPECT_EQ(listing.find("-------- Contents of " + f.root().string() + " --------"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("-------- Contents of " + f.root().string() + "/ --------"), std::string::npos) << listing;
}

// /var/crash is often world-writable: what is planted there is never followed, read
// past a FIFO or expanded from its holes.
TEST(CollectCrashDumps, PlantedLinksFifosAndSparseFiles) {
  CrashFixture f;
  f.pattern("|/usr/share/apport/apport %p\n");
  const fs::path secret = f.write("/root/secret", "root only");
  f.write("/var/crash/core.quorind.old", "real core", 2 * kDay);
  fs::create_directories(f.host("/var/crash"));
  // A link named like a quorind core is seen as a link, not a regular file, so the older real core
  // is the only quorind candidate.
  fs::create_symlink(secret, f.host("/var/crash/core.quorind.link"));
  // A FIFO is not a regular file, so vhaur has no candidate and nothing ever opens it.
  ASSERT_EQ(::mkfifo(f.host("/var/crash/core.vhaur").c_str(), 0600), 0);
  {
    const int fd = ::open(f.host("/var/crash/core.updated").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Writes 4 bytes at offset 64 << 20 = 67108864, leaving a hole before them; the file's size
    // becomes 67108868.
    ASSERT_EQ(::pwrite(fd, "tail", 4, 64 << 20), 4);
    ::close(fd);
  }
  f.collect();

  const auto files = f.files();
  EXPECT_EQ(files.at("core.quorind.old"), "real core");
  EXPECT_EQ(files.count("core.quorind.link"), 0u);
  EXPECT_EQ(files.count("core.vhaur"), 0u);
  struct stat copy {};
  ASSERT_EQ(::stat((f.section() / "core.updated").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, (64 << 20) + 4);
  // st_blocks counts 512-byte units; under 1 MiB of blocks means the hole was copied as a hole,
  // not as written zeros.
  EXPECT_LT(copy.st_blocks * 512, 1 << 20);  // the 64 MiB hole stayed a hole
  const std::string copied = files.at("core.updated");
  EXPECT_EQ(copied.substr(copied.size() - 4), "tail");
  // Everything before the last 4 bytes reads back as zeros.
  EXPECT_EQ(copied.find_first_not_of('\0'), copied.size() - 4);
}

TEST(CollectCrashDumps, RealSizeBoundRefusesAFileBeyondTwoGibibytes) {
  CrashFixture f;
  f.pattern("/var/cores/core.%e\n");
  const fs::path big = f.write("/var/cores/core.quorind", "");
  // 2 GiB + 1 = 2147483649 bytes against the default limit of 2 << 30 = 2147483648: one byte over,
  // so the bound on st_size refuses it even though almost nothing is on disk.
  fs::resize_file(big, (uint64_t{2} << 30) + 1);  // sparse: nothing large is written
  CrashDumpOptions options = f.options();
  options.maxTotalBytes = CrashDumpOptions{}.maxTotalBytes;
  f.collect(options);
  EXPECT_EQ(f.verdicts(), "\nNot adding core file: " + quoted(big) + ", size: 2147483649, current total size: 0\n");
  EXPECT_EQ(f.files().count("core.quorind"), 0u);
}

struct SectionCase {
  const char* label;
  std::string pattern;
  std::vector<std::string> hostFiles;  // core files below the root
  // Sorted by name, as the section's map yields them.
  std::vector<std::string> copies;     // expected in the section besides core_pattern and crash_folders
  bool folderList;                     // whether crash_folders is made
};

TEST(CollectCrashDumps, SectionByPatternForm) {
  const SectionCase cases[] = {
      {"unknown_pipe", "|/usr/local/bin/dumper\n", {"/var/crash/core.quorind"}, {}, false},
      {"absolute_missing_folder", "/var/cores/core.%e\n", {"/var/crash/core.quorind"}, {}, false},
      {"absolute",
       "/var/cores/core.%e\n",
       {"/var/cores/core.quorind", "/var/cores/sub/core.vhaur"},
       {"core.quorind"},
       true},
      {"relative_reads_the_root_only", "core\n", {"/core.xqsecd.12", "/var/core.quorind"}, {"core.xqsecd.12"}, true},
      {"empty", "", {"/vhconfigure.core"}, {"vhconfigure.core"}, true},
      // With no program of the installation in bin, the fallback names count in their order.
      {"first_name_in_list_order", "core\n", {"/core.vhconfigure.quorind"}, {"core.vhconfigure.quorind"}, true},
  };
  for (const auto& c : cases) {
    CrashFixture f;
    f.pattern(c.pattern);
    for (const auto& file : c.hostFiles) f.write(file, "core");
    f.collect();
    auto files = f.files();
    EXPECT_EQ(files.at("core_pattern"), c.pattern) << c.label;
    // erase returns 1 when crash_folders was present, 0 when not.
    EXPECT_EQ(files.erase("crash_folders"), c.folderList ? 1u : 0u) << c.label;
    files.erase("core_pattern");
    std::vector<std::string> names;
    for (const auto& [name, content] : files) names.push_back(name);
    EXPECT_EQ(names, c.copies) << c.label;
  }
}

TEST(CollectCrashDumps, InstalledProgramsReplaceTheFallbackAndDumpFolderLinksAreFollowed) {
  CrashFixture f;
  // An installed ELF program replaces the fallback names, so the quorind core below is ignored.
  f.installBin("vhaur", elfHeader(3));
  f.pattern("|/lib/systemd/systemd-coredump %P\n");
  f.write("/disk2/coredump/core.vhaur.1", "vhaur core");
  f.write("/disk2/coredump/core.quorind.1", "not a program of this installation");
  fs::create_directories(f.host("/var/lib/systemd"));
  // A link made by the tree's own account is followed, unlike another account's link in the tests
  // below.
  fs::create_symlink(f.host("/disk2/coredump"), f.host("/var/lib/systemd/coredump"));
  f.collect();
  EXPECT_EQ(productExecutables(), std::vector<std::string>{"vhaur"});
  const auto files = f.files();
  EXPECT_EQ(files.at("core.vhaur.1"), "vhaur core");
  EXPECT_EQ(files.count("core.quorind.1"), 0u);
}

// A dump folder that another account replaced with its link (in a folder it owns) is
// neither listed nor its newest file chosen: the real, older core of the other folder
// is the one copied. The same for the pattern's folder and the installation's bin.
TEST(CollectCrashDumps, FoldersReachedThroughAnotherAccountsLinkAreNeverUsed) {
  // These checks need to act as a second account and are skipped otherwise.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  CrashFixture f;
  f.pattern("|/usr/share/apport/apport %p\n");
  f.write("/var/lib/apport/coredump/core.quorind", "real core", 2 * kDay);
  f.write("/hidden/core.quorind", "root only");
  // The other account owns /var and puts a link named crash to /hidden there; that link is not
  // used, so the older apport core (9 bytes) is the only copy.
  f.giveAway(f.host("/var"));
  // asOtherAccount returns 0 when the action succeeded as that account.
  ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink(f.host("/hidden"), f.host("/var/crash")); }), 0);
  f.collect();
  const auto files = f.files();
  EXPECT_EQ(files.at("core.quorind"), "real core");
  EXPECT_EQ(f.verdicts(), "\nAdding core file: " + quoted(f.host("/var/lib/apport/coredump/core.quorind")) +
                              ", current total size: 9\n");

  // The pattern's folder, and the bin folder, through such a link.
  f.giveAway(f.root() / "theirs");
  fs::create_directories(f.host("/cores"));
  fs::create_directories(f.root() / "realbin");
  std::ofstream(f.root() / "realbin/quorind") << elfHeader(3);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              fs::create_symlink(f.host("/cores"), f.root() / "theirs/cores");
              fs::create_symlink(f.root() / "realbin", f.root() / "theirs/bin");
            }),
            0);
  // The same folder is accepted when reached directly and refused through the other account's
  // link; bin is treated the same way.
  EXPECT_TRUE(chooseCrashHandler("/cores/core.%e\n", f.root()));
  EXPECT_FALSE(chooseCrashHandler("/theirs/cores/core.%e\n", f.root()));
  EXPECT_EQ(findProductExecutables(f.root() / "realbin"), std::vector<std::string>{"quorind"});
  EXPECT_TRUE(findProductExecutables(f.root() / "theirs/bin").empty());
}

// A dump folder whose path crosses another account's link, and a sticky /var/crash of
// everyone's: each listing is of the folder the path walk holds, never of what such a
// link leads to, and none names a root-only folder's entries, modes or owners.
TEST(CollectCrashDumps, ListingsNeverFollowAnotherAccountsLinkOnTheWay) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  CrashFixture f;
  f.pattern("|/usr/share/apport/apport %p\n");
  // The file's parent twice up is the /rootonly folder, which is then closed to everyone but its
  // owner.
  const fs::path rootOnly = f.write("/rootonly/coredump/root-only-name", "root only").parent_path().parent_path();
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  f.write("/var/crash/core.quorind", "own core");
  // 01777: writable by all with the sticky bit, like a shared crash folder.
  ASSERT_EQ(::chmod(f.host("/var/crash").c_str(), 01777), 0);
  f.giveAway(f.host("/var/lib"));
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              // The apport link makes the coredump path cross the other account's link into the
              // root-only folder.
              fs::create_symlink(rootOnly, f.host("/var/lib/apport"));
              fs::create_symlink(rootOnly / "coredump", f.host("/var/crash/planted"));
            }),
            0);
  f.collect();
  const std::string listing = f.files().at("crash_folders");
  EXPECT_EQ(listing.find("root-only-name"), std::string::npos) << listing;
  // Holding the path fails with ELOOP's text, so the listing says it cannot access the path
  // instead of showing the root-only entries.
  EXPECT_NE(listing.find("-------- Contents of " + f.host("/var/lib/apport/coredump").string() +
                         " --------\nls: cannot access " + agent::shellQuote(f.host("/var/lib/apport/coredump").string()) +
                         ": Too many levels of symbolic links\n"),
            std::string::npos)
      << listing;
  // The sticky folder is listed as ls -la lists it: its own entries, the link as a link.
  const size_t crash = listing.find("-------- Contents of " + f.host("/var/crash").string() + " --------\ntotal ");
  EXPECT_NE(crash, std::string::npos) << listing;
  EXPECT_NE(listing.find(" core.quorind\n", crash), std::string::npos) << listing;
  // Inside the sticky folder the planted link is listed as a link with its target, never entered.
  EXPECT_NE(listing.find(" planted -> " + (rootOnly / "coredump").string() + "\n", crash), std::string::npos)
      << listing;
  EXPECT_EQ(f.files().at("core.quorind"), "own core");
}

// A dump folder is read as a stream: past so many matching entries, and for a name
// whose path would be longer than PATH_MAX, one line says what was left out.
TEST(CollectCrashDumps, AFolderOfTooManyOrTooLongNamesSaysWhatItLeftOut) {
  CrashFixture f;
  // A folder whose path leaves room for short names only.
  std::string deep = "/d";
  while (f.host(deep).native().size() < PATH_MAX - 120) deep += "/" + std::string(200, 'd');
  // Trims the excess from the end so the host path is exactly PATH_MAX - 120 bytes long.
  deep.resize(deep.size() - (f.host(deep).native().size() - (PATH_MAX - 120)));
  // Trimming must not leave a trailing slash, which would change the folder's path.
  ASSERT_NE(deep.back(), '/');
  f.pattern(deep + "/core.%e\n");
  const fs::path folder = f.host(deep);
  fs::create_directories(folder);
  f.write(deep + "/core.quorind", "short");
  // Names too long for a path are made, and removed, relative to their folder.
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // 141 and 152 bytes: with the folder's PATH_MAX - 120 bytes and the slash, both reach past
  // PATH_MAX, while "core.quorind" fits.
  const std::string tooLong[] = {"core.vhaur." + std::string(130, 'x'), "core.xqsecd." + std::string(140, 'y')};
  for (const std::string& name : tooLong) {
    // Created relative to the held folder, because their full paths are too long to open.
    const int fd = ::openat(held, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "long", 4), 4);
    ::close(fd);
  }
  f.collect();
  // Removed relative to the held folder for the same reason.
  for (const std::string& name : tooLong) EXPECT_EQ(::unlinkat(held, name.c_str(), 0), 0);
  ::close(held);
  EXPECT_EQ(f.files().at("core.quorind"), "short");
  // core_pattern, crash_folders and the one short core.
  EXPECT_EQ(f.files().size(), 3u);
  const std::string listing = f.files().at("crash_folders");
  // Both long names are counted in one line, which the verdicts follow directly.
  EXPECT_NE(listing.find("\nLeft out of " + quoted(folder) + ": 2 entries with a path longer than " +
                         std::to_string(PATH_MAX) + " bytes\nAdding core file: "),
            std::string::npos)
      << listing.substr(listing.size() > 400 ? listing.size() - 400 : 0);

  CrashFixture many;
  many.pattern("/var/cores/core.%e\n");
  const fs::path cores = many.host("/var/cores");
  fs::create_directories(cores);
  constexpr int kKept = 4096;  // the most matching entries a folder gives
  // 4099 matching empty files; which 4096 are kept depends on the folder's reading order, not on
  // the names.
  for (int i = 0; i < kKept + 3; ++i) {
    const std::string name = (cores / ("core.quorind." + std::to_string(100000 + i))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Not a match, so it does not count toward the 4096.
  std::ofstream(cores / "unrelated") << "not counted";
  many.collect();
  const std::string text = many.files().at("crash_folders");
  EXPECT_NE(text.find("\nLeft out of " + quoted(cores) + ": 3 entries past the first 4096\n"), std::string::npos)
      << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  EXPECT_EQ(many.files().size(), 3u);  // one core of the program is still copied
}

// The folder list is a section with a byte budget: crash folders whose command lines
// are long (sparse files here, 64 KiB each) fill it, and the cut line ends it.
TEST(CollectCrashDumps, TheFolderListEndsWithTheCutLineAtItsBudget) {
  CrashFixture f;
  f.installBin("quorind", elfHeader(3));
  f.pattern("|/usr/libexec/abrt-hook-ccpp %s\n");
  const fs::path spool = f.host("/var/spool/abrt");
  for (int i = 0; i < 6; ++i) {
    const fs::path crash = spool / ("ccpp-" + std::to_string(i));
    fs::create_directories(crash);
    // Each cmdline is "quorind" then zeros up to 65536 bytes with no line break, so each Found
    // line carries the whole 65536-byte first line.
    const int fd = ::open((crash / "cmdline").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "quorind", 7), 7);
    ASSERT_EQ(::ftruncate(fd, 65536), 0);
    ::close(fd);
  }
  CrashDumpOptions options = f.options();
  // 262144 bytes: three Found lines plus the listing fit, and the fourth crosses the budget and
  // becomes the cut line.
  options.folderListBytes = 4 * 65536;  // room for three of the six lines
  f.collect(options);
  const std::string list = f.files().at("crash_folders");
  EXPECT_LE(list.size(), options.folderListBytes);
  size_t lines = 0;
  for (size_t at = list.find("Found VH crash "); at != std::string::npos; at = list.find("Found VH crash ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
  const std::string cut = kSectionCutLine;
  // The cut line carries no line break of its own; the final "\n" is the one written after the
  // verdicts, and the cut appears only once.
  EXPECT_TRUE(list.ends_with('\n' + cut + "\n")) << list.substr(0, 200);  // the verdicts' own end follows
  EXPECT_EQ(list.find(cut), list.size() - cut.size() - 1);
}

TEST(CollectCrashDumps, NoCorePatternCollectsNothingButTheFolder) {
  CrashFixture f;
  // No host root exists, so core_pattern is missing and collection stops after making the section
  // folder.
  f.collect();
  EXPECT_TRUE(fs::is_directory(f.section()));
  EXPECT_TRUE(f.files().empty());
  // The program names are set before core_pattern is read, so the empty bin still leaves the
  // fallback names in place.
  EXPECT_EQ(productExecutables(), productProcessNames());
}

}  // namespace
}  // namespace velmora::configure
