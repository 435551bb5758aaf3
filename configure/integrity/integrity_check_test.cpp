// The integrity check on directories the tests make: keys, manifests, digests and
// signatures all come from the openssl command line.
#include "configure/integrity/integrity_check.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "testing/child_process.h"
#include "testing/other_account.h"
#include "testing/string_streams.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

std::string openssl(const std::vector<std::string>& args) { return vhtest::runTool("openssl", args); }

// A key pair made once per test program: its private key file and public PEM text.
struct KeyPair {
  explicit KeyPair(int bits) {
    privateKey = dir.write("key.pem", openssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt",
                                               "rsa_keygen_bits:" + std::to_string(bits)}));
    publicPem = openssl({"pkey", "-in", privateKey.string(), "-pubout"});
  }
  vhtest::TempDir dir;
  fs::path privateKey;
  std::string publicPem;
};

const KeyPair& tableKey() {
  static const KeyPair key(2048);
  return key;
}
const KeyPair& otherKey() {
  static const KeyPair key(2048);
  return key;
}

// The first field of "openssl dgst -r": the digest in lowercase hexadecimal.
std::string digestOf(const std::string& algorithm, const fs::path& file) {
  const std::string out = openssl({"dgst", "-" + algorithm, "-r", file.string()});
  return out.substr(0, out.find(' '));
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome check(const fs::path& dir, std::string_view pem) {
  vhtest::StringStreams streams;
  const int status = checkIntegrity(dir.string(), streams, pem);
  return {status, streams.outText(), streams.errText()};
}

// A product directory: files, a manifest naming them, and its signature.
class ProductDir {
 public:
  fs::path path() const { return dir_.path(); }
  fs::path add(const std::string& name, const std::string& content) const { return dir_.write(name, content); }
  std::string md5(const std::string& name) const { return digestOf("md5", dir_ / name); }
  // A manifest record with the file's real digest.
  std::string record(const std::string& name) const { return md5(name) + " " + name + " 1.0\n"; }

  void writeManifest(const std::string& text) const { dir_.write("versions.dat", text); }
  // Signs the manifest's SHA-512 in hexadecimal as versions.sig.
  void sign(const KeyPair& key) const { signText(key, digestOf("sha512", dir_ / "versions.dat")); }
  // Signs the text as versions.sig.
  void signText(const KeyPair& key, const std::string& signedText) const {
    const fs::path input = dir_.write(".signed-text", signedText);
    openssl({"rsautl", "-sign", "-inkey", key.privateKey.string(), "-in", input.string(), "-out",
             (dir_ / "versions.sig").string()});
    fs::remove(input);
  }

 private:
  vhtest::TempDir dir_;
};

struct Case {
  const char* name;
  // Builds the directory; returns the expected standard error (the path's places as %).
  std::function<std::string(ProductDir&)> setUp;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IntegrityCheck : public testing::TestWithParam<Case> {};

TEST_P(IntegrityCheck, ReportsTheFirstFailure) {
  ProductDir dir;
  std::string expectedErr = GetParam().setUp(dir);
  for (size_t at = 0; (at = expectedErr.find('%', at)) != std::string::npos; at += dir.path().string().size())
    expectedErr.replace(at, 1, dir.path().string());
  const Outcome outcome = check(dir.path(), tableKey().publicPem);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, expectedErr);
}

const Case kCases[] = {
    {"all_files_match",
     [](ProductDir& d) {
       d.add("bin/tool", "binary");
       d.add("lib/libx.so.1", "library");
       d.writeManifest(d.record("bin/tool") + d.record("lib/libx.so.1"));
       d.sign(tableKey());
       return "";
     },
     0},
    {"empty_manifest",
     [](ProductDir& d) {
       d.writeManifest("");
       d.sign(tableKey());
       return "";
     },
     0},
    {"manifest_changed_by_one_byte",
     [](ProductDir& d) {
       d.add("a", "x");
       d.writeManifest(d.record("a"));
       d.sign(tableKey());
       d.writeManifest(d.record("a") + " ");
       return "versions.dat integrity verification failure\n";
     },
     1},
    {"signed_with_another_key",
     [](ProductDir& d) {
       d.writeManifest("");
       d.sign(otherKey());
       return "failed to extract the signed checksum\n";
     },
     1},
    {"signature_one_byte_short",
     [](ProductDir& d) {
       d.writeManifest("");
       d.sign(tableKey());
       fs::resize_file(d.path() / "versions.sig", 255);
       return "failed to extract the signed checksum\n";
     },
     1},
    {"signature_one_byte_long",
     [](ProductDir& d) {
       d.writeManifest("");
       d.sign(tableKey());
       fs::resize_file(d.path() / "versions.sig", 257);
       return "failed to extract the signed checksum\n";
     },
     1},
    {"signed_digest_in_upper_case",
     [](ProductDir& d) {
       d.writeManifest("");
       d.signText(tableKey(), upper(digestOf("sha512", d.path() / "versions.dat")));
       return "";
     },
     0},
    // Only the length the verification returns counts: a zero byte does not end the text.
    {"signed_text_with_more_after_a_zero_byte",
     [](ProductDir& d) {
       d.writeManifest("");
       d.signText(tableKey(), digestOf("sha512", d.path() / "versions.dat") + std::string(1, '\0') + "tail");
       return "versions.dat integrity verification failure\n";
     },
     1},
    {"signed_digest_prefix_only",
     [](ProductDir& d) {
       d.writeManifest("");
       d.signText(tableKey(), digestOf("sha512", d.path() / "versions.dat").substr(0, 127));
       return "versions.dat integrity verification failure\n";
     },
     1},
    {"deleted_file_passed_over_changed_one_reported",
     [](ProductDir& d) {
       d.add("gone", "g");
       d.add("changed", "c");
       d.writeManifest(d.record("gone") + d.record("changed"));
       d.sign(tableKey());
       fs::remove(d.path() / "gone");
       d.add("changed", "different");
       return "checksum failure for \"%/changed\"\n";
     },
     1},
    {"two_changed_files_first_reported",
     [](ProductDir& d) {
       d.add("one", "1");
       d.add("two", "2");
       d.writeManifest(d.record("two") + d.record("one"));
       d.sign(tableKey());
       d.add("one", "changed");
       d.add("two", "changed");
       return "checksum failure for \"%/two\"\n";
     },
     1},
    {"quote_in_a_name_is_escaped",
     [](ProductDir& d) {
       d.add("we\"ird", "1");
       d.writeManifest(d.record("we\"ird"));
       d.sign(tableKey());
       d.add("we\"ird", "2");
       return "checksum failure for \"%/we\\\"ird\"\n";
     },
     1},
    {"skipped_names_with_wrong_digests",
     [](ProductDir& d) {
       d.add("installer.xml", "x");
       d.add("vhconfigure", "y");
       d.writeManifest(std::string(32, '0') + " installer.xml 1\n" + std::string(32, '0') + " vhconfigure 1\n");
       d.sign(tableKey());
       return "";
     },
     0},
    {"upper_case_record_digests",
     [](ProductDir& d) {
       d.add("a", "x");
       d.writeManifest(upper(d.md5("a")) + "\tA\n" + "1.0");  // tokens, not lines, make records
       fs::rename(d.path() / "a", d.path() / "A");
       d.sign(tableKey());
       return "";
     },
     0},
    {"digest_of_another_length",
     [](ProductDir& d) {
       d.add("a", "x");
       d.writeManifest(d.md5("a") + "0 a 1\n");
       d.sign(tableKey());
       return "checksum failure for \"%/a\"\n";
     },
     1},
    {"link_hashed_through_dangling_link_passed_over",
     [](ProductDir& d) {
       d.add("lib/libx.so.1.2", "library");
       fs::create_symlink("libx.so.1.2", d.path() / "lib/libx.so.1");
       fs::create_symlink("missing", d.path() / "lib/dangling");
       d.writeManifest(d.record("lib/libx.so.1") + std::string(32, 'f') + " lib/dangling 1\n");
       d.sign(tableKey());
       return "";
     },
     0},
    // A file that holds more than its size at the open said, as one that grew after it:
    // a /proc file's size is 0, and it is hashed as the empty file that size makes it.
    {"file_hashed_to_its_size_at_the_open",
     [](ProductDir& d) {
       fs::create_symlink("/proc/self/status", d.path() / "grown");
       d.writeManifest("d41d8cd98f00b204e9800998ecf8427e grown 1\n");
       d.sign(tableKey());
       return "";
     },
     0},
    {"fifo_is_a_checksum_failure",
     [](ProductDir& d) {
       d.writeManifest(std::string(32, '0') + " pipe 1\n");
       mkfifo((d.path() / "pipe").c_str(), 0600);
       d.sign(tableKey());
       return "checksum failure for \"%/pipe\"\n";
     },
     1},
    {"directory_is_a_checksum_failure",
     [](ProductDir& d) {
       fs::create_directory(d.path() / "sub");
       d.writeManifest(std::string(32, '0') + " sub 1\n");
       d.sign(tableKey());
       return "checksum failure for \"%/sub\"\n";
     },
     1},
    // Sparse: past what the check reads, named apart from the checksum failure.
    {"file_past_what_the_check_reads",
     [](ProductDir& d) {
       d.add("big", "");
       fs::resize_file(d.path() / "big", (std::uintmax_t{1} << 30) + 1);
       d.writeManifest(std::string(32, '0') + " big 1\n");
       d.sign(tableKey());
       return "\"%/big\" is larger than the 1073741824 bytes the check reads\nchecksum failure for \"%/big\"\n";
     },
     1},
    {"incomplete_last_record_ignored",
     [](ProductDir& d) {
       d.writeManifest(std::string(32, '0') + " missing-but-incomplete");
       d.add("missing-but-incomplete", "x");
       d.sign(tableKey());
       return "";
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, IntegrityCheck, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntegrityCheckFiles, AMissingFileIsNamedOnStandardOutput) {
  ProductDir dir;
  EXPECT_EQ(check(dir.path(), tableKey().publicPem).out,
            "failed to read \"" + (dir.path() / "versions.sig").string() + "\"\n");
  dir.add("versions.sig", "x");
  const Outcome outcome = check(dir.path(), tableKey().publicPem);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "failed to read \"" + (dir.path() / "versions.dat").string() + "\"\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(IntegrityCheckFiles, AFifoInPlaceOfTheSignatureIsNotRead) {
  ProductDir dir;
  dir.writeManifest("");
  ASSERT_EQ(mkfifo((dir.path() / "versions.sig").c_str(), 0600), 0);
  const Outcome outcome = check(dir.path(), tableKey().publicPem);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "failed to read \"" + (dir.path() / "versions.sig").string() + "\"\n");
}

TEST(IntegrityCheckKey, AKeyThatDoesNotLoadFailsTheSetUp) {
  ProductDir dir;
  dir.writeManifest("");
  dir.sign(tableKey());
  for (const std::string& pem :
       {std::string(), std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")}) {
    const Outcome outcome = check(dir.path(), pem);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "failed to initialize the signature verification library\n");
  }
}

// The maker's key size: a 512-byte signature, checked with a key of its own.
TEST(IntegrityCheckKey, A4096BitKeyTakesA512ByteSignature) {
  const KeyPair key(4096);
  ProductDir dir;
  dir.add("a", "x");
  dir.writeManifest(dir.record("a"));
  dir.sign(key);
  ASSERT_EQ(fs::file_size(dir.path() / "versions.sig"), 512u);
  EXPECT_EQ(check(dir.path(), key.publicPem).status, 0);
  fs::resize_file(dir.path() / "versions.sig", 511);
  EXPECT_EQ(check(dir.path(), key.publicPem).err, "failed to extract the signed checksum\n");
}

// The build's own key is the default one: a manifest signed with any test key fails.
TEST(IntegrityCheckKey, TheBuildKeyIsTheDefault) {
  ProductDir dir;
  dir.writeManifest("");
  dir.sign(tableKey());
  vhtest::StringStreams streams;
  EXPECT_EQ(checkIntegrity(dir.path().string(), streams), 1);
  EXPECT_EQ(streams.errText(), "failed to extract the signed checksum\n");
}

// What another account plants in a folder of its own inside the product directory (a
// module folder): the check runs in a child under a time limit and must end, and its
// answer must not depend on what a file the account cannot read holds.
struct PlantCase {
  const char* name;
  // Plants as the other account in <dir>/mod; returns the listed name's record digest.
  std::function<std::string(ProductDir&, const fs::path& rootOnlyFile)> plant;
  bool pastWhatTheCheckReads = false;  // then named so before the checksum failure
};

class IntegrityCheckPlants : public testing::TestWithParam<PlantCase> {};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

TEST_P(IntegrityCheckPlants, EndsAndNeverFollowsAPlant) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  vhtest::TempDir rootOnly;
  const fs::path secret = rootOnly.write("secret", "root's own bytes\n", 0600);
  ProductDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir.path() / "mod");
  ASSERT_EQ(::chown((dir.path() / "mod").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const std::string digest = GetParam().plant(dir, secret);
  dir.writeManifest(digest + " mod/file 1.0\n");
  dir.sign(tableKey());
  const std::string file = "\"" + (dir.path() / "mod/file").string() + "\"";
  const std::string expected =
      (GetParam().pastWhatTheCheckReads ? file + " is larger than the 1073741824 bytes the check reads\n" : "") +
      "checksum failure for " + file + "\n";
  const int status = vhtest::runInChild(
      [&] {
        const Outcome outcome = check(dir.path(), tableKey().publicPem);
        return outcome.status == 1 && outcome.err == expected ? 0 : 1;
      },
      20);
  EXPECT_NE(status, -1) << "the check did not end";
  EXPECT_EQ(status, 0) << "a plant passed the check";
}

// Runs the plant as the other account.
void asOther(const std::function<void()>& plant) { ASSERT_EQ(vhtest::asOtherAccount(plant), 0); }

const PlantCase kPlantCases[] = {
    // The guessed digest is right: followed, the link would pass and tell so.
    {"link_to_a_root_only_file_with_its_right_digest",
     [](ProductDir& d, const fs::path& secret) {
       const std::string right = digestOf("md5", secret);
       asOther([&] { fs::create_symlink(secret, d.path() / "mod/file"); });
       return right;
     }},
    // A sparse terabyte: hashing it to its end would take the better part of an hour.
    {"sparse_terabyte",
     [](ProductDir& d, const fs::path&) {
       asOther([&] {
         const int fd = ::open((d.path() / "mod/file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0 || ::ftruncate(fd, off_t{1} << 40) != 0) throw std::runtime_error("cannot plant");
         ::close(fd);
       });
       return std::string(32, '0');
     },
     true},
    // A hard link to the root-only file (made by root, as the account could where
    // protected_hardlinks is off), with its right digest.
    {"hard_link_to_a_root_only_file_with_its_right_digest",
     [](ProductDir& d, const fs::path& secret) {
       std::error_code ec;
       fs::create_hard_link(secret, d.path() / "mod/file", ec);
       if (ec) throw std::runtime_error("cannot link across the temporary folders");
       return digestOf("md5", secret);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, IntegrityCheckPlants, testing::ValuesIn(kPlantCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The account's file grows while the check hashes it: the hash stops at the size seen
// at the open, so the check ends (with a mismatch), however fast the file grows.
TEST(IntegrityCheckPlantRace, AFileGrowingWhileHashedEnds) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  ProductDir dir;
  ::chmod(dir.path().c_str(), 0755);
  fs::create_directory(dir.path() / "mod");
  ASSERT_EQ(::chown((dir.path() / "mod").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path file = dir.path() / "mod/file";
  asOther([&] { std::ofstream(file) << "small\n"; });
  dir.writeManifest(std::string(32, '0') + " mod/file 1.0\n");
  dir.sign(tableKey());
  // The racer waits for the check to open the file (so that the size seen at the open
  // is small however busy the machine is), then grows it (sparse) by 8 MiB every
  // millisecond, far faster than any hash reads, for at most 30000 steps.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (::setgid(vhtest::kOtherGid) != 0 || ::setuid(vhtest::kOtherUid) != 0) ::_exit(1);
    const int fd = ::open(file.c_str(), O_WRONLY);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || watch < 0 || ::inotify_add_watch(watch, file.c_str(), IN_OPEN) < 0) ::_exit(1);
    if (::write(ready[1], "w", 1) != 1) ::_exit(1);
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    if (::read(watch, event, sizeof event) <= 0) ::_exit(1);
    for (int i = 1; i < 30000; ++i) {
      if (::ftruncate(fd, off_t{i} << 23) != 0) break;
      ::usleep(1000);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  pollfd watching{ready[0], POLLIN, 0};
  char mark = 0;
  const bool watched = ::poll(&watching, 1, 20000) == 1 && ::read(ready[0], &mark, 1) == 1;
  ::close(ready[0]);
  if (!watched) ::kill(racer, SIGKILL);
  ASSERT_TRUE(watched) << "the racer never watched the file";
  const int status =
      vhtest::runInChild([&] { return check(dir.path(), tableKey().publicPem).status == 1 ? 0 : 1; }, 20);
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  EXPECT_NE(status, -1) << "the check did not end";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmora::configure
