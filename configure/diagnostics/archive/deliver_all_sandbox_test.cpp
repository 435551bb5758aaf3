// vhconfigure --deliverall end to end in a sandbox over a throwaway overlay of "/": the
// fixed paths it reads and deletes ("/VHLogging", "/root/VHLogging", the core pattern)
// are the sandbox's, the host tools that would be slow or touch the machine are
// recording fakes, and the archive is listed and unpacked with the real tar.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent/crypto/build_keys.h"
#include "agent/process/shell_command.h"
#include "testing/fake_programs.h"
#include "testing/fake_service_manager.h"
#include "testing/other_account.h"
#include "testing/sandbox.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

constexpr size_t MiB = 1024 * 1024;

std::string patterned(size_t size, char salt) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096 + salt) % 26);
  return text;
}

class DeliverAll : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = vhtest::Sandbox::unavailable()) GTEST_SKIP() << *why;
    fs::create_directories(tree_.install() / "var/cache");
    fs::copy_file(keys_.stateFile(), tree_.install() / "var/cache/.state");
    for (const char* name : {"service", "top", "journalctl", "lsof", "netstat", "iptables", "ip6tables"})
      fakes_.addRecorder(name);
    vhtest::addServiceManager(fakes_, "systemctl", stopStatus_);
    tree_.writeInstall("var/log/quorind.log", "daemon log\n");
    tree_.writeInstall("etc/quorind.json", R"({"log": {"level": "debug"}})");
    sandbox_.bind(fakes_.dir(), fakes_.dir());  // the calls are recorded outside the sandbox
    sandbox_.place("/VHLogging/sdk.log", "sdk log\n");
    sandbox_.place("/var/lib/systemd/coredump/core.quorind.1000", "core bytes");
    sandbox_.bind(tree_.dir().write("core_pattern", "|/lib/systemd/systemd-coredump %P %u\n"),
                  "/proc/sys/kernel/core_pattern");
  }

  vhtest::RunResult tool(const std::vector<std::string>& args, const std::string& input = "",
                         std::optional<std::string> closeOutputAfter = std::nullopt) {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.env["PATH"] = fakes_.dir().string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
    options.input = input;
    options.closeOutputAfter = std::move(closeOutputAfter);
    std::vector<std::string> argv{vhtest::builtProgram("vhconfigure")};
    argv.insert(argv.end(), args.begin(), args.end());
    const vhtest::SandboxRun run = sandbox_.run(argv, options);
    EXPECT_FALSE(run.refused) << *run.refused;
    return run.result;
  }
  // The archive the run left, copied out of the sandbox's layer.
  fs::path archive() {
    const auto files = sandbox_.writtenFiles();
    const auto it = std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".tgz"); });
    if (it == files.end()) return {};
    archiveMode_ = vhtest::fileMode(sandbox_.upper() / fs::path(*it).relative_path());
    return sandbox_.upper() / fs::path(*it).relative_path();
  }

  std::map<std::string, int> stopStatus_;
  velmora::agent::storetest::StoreFiles keys_;
  vhtest::InstallTree tree_;
  vhtest::FakePrograms fakes_{tree_.bin()};
  vhtest::Sandbox sandbox_;
  vhtest::TempDir unpacked_;
  mode_t archiveMode_ = 0;
};

TEST_F(DeliverAll, KeepModeArchivesEverythingAndChangesNothing) {
  const std::string big = patterned(20 * MiB, 1), mid = patterned(12 * MiB, 2), exact = patterned(8 * MiB, 3);
  // Negative byte counts in the store count as the default 8 MiB; a missing element
  // ends the list.
  const nlohmann::json document = {
      {"modules",
       {{"edr",
         {{"fieldkitFiles",
           {tree_.dir().write("probes/big.log", big).string(), tree_.dir().write("probes/mid.log", mid).string(),
            tree_.dir().write("probes/exact.log", exact).string(), nullptr,
            tree_.dir().write("probes/after-gap.log", "x").string()}},
          {"fieldkitHead", -1},
          {"fieldkitTail", -8}}}}},
      {"schema", {{"version", 1}, {"timestamp", 1765800000}}}};
  std::string plain = document.dump();
  plain.push_back('\0');
  tree_.writeInstall("var/cache/settings.quorind.enc", keys_.opensslEncrypt(plain, false, velmora::agent::storeKey()));
  const std::string store = vhtest::readFile(tree_.install() / "var/cache/settings.quorind.enc");

  const auto r = tool({"--deliverall=keep"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Done!\n")) << r.out;
  EXPECT_EQ(r.out.find("Stopping services"), std::string::npos);
  EXPECT_TRUE(fakes_.calls("systemctl").empty());
  EXPECT_TRUE(fakes_.calls("service").empty());
  EXPECT_EQ(fakes_.arguments("iptables").size(), 5u);
  EXPECT_EQ(fakes_.arguments("top"), (std::vector<std::vector<std::string>>{{"-Hcbn", "5"}}));

  const fs::path tgz = archive();
  ASSERT_FALSE(tgz.empty());
  EXPECT_EQ(archiveMode_, 0640u);
  std::string listing;
  ASSERT_EQ(velmora::agent::runShellCommand(("tar -tzf '" + tgz.string() + "'").c_str(), listing), 0);
  const std::string folder = listing.substr(0, listing.find('/'));
  EXPECT_TRUE(folder.starts_with("varnholt_")) << folder;
  std::string ignored;
  ASSERT_EQ(velmora::agent::runShellCommand(
                ("tar -xzf '" + tgz.string() + "' -C '" + unpacked_.path().string() + "'").c_str(), ignored),
            0);
  const fs::path in = unpacked_ / folder;

  EXPECT_TRUE(vhtest::readFile(in / "probesFiles/0_big.log") ==
              big.substr(0, 8 * MiB) + "\n...\n" + big.substr(12 * MiB));
  EXPECT_TRUE(vhtest::readFile(in / "probesFiles/1_mid.log") == mid);
  EXPECT_TRUE(vhtest::readFile(in / "probesFiles/2_exact.log") == exact);
  EXPECT_FALSE(fs::exists(in / "probesFiles/4_after-gap.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(in / "probesFiles"), fs::directory_iterator()), 3);
  EXPECT_TRUE(vhtest::readFile(in / "cache/settings.quorind.enc") == store);
  EXPECT_EQ(vhtest::readFile(in / "log/quorind.log"), "daemon log\n");
  EXPECT_EQ(vhtest::readFile(in / "VHLogging/sdk.log"), "sdk log\n");
  EXPECT_EQ(vhtest::readFile(in / "sys_crashes/core_pattern"), "|/lib/systemd/systemd-coredump %P %u\n");
  EXPECT_EQ(vhtest::readFile(in / "sys_crashes/core.quorind.1000"), "core bytes");

  const std::string network = vhtest::readFile(in / "network.txt");
  size_t at = 0;
  for (const char* header : {"-------- Network interfaces -------", "-------- Socket status -------",
                             "-------- iptables raw -------", "-------- ip6tables security -------"}) {
    const size_t found = network.find(std::string(header) + "\n", at);
    EXPECT_NE(found, std::string::npos) << header << "\n" << network;
    at = found == std::string::npos ? at : found;
  }
  EXPECT_NE(vhtest::readFile(in / "users.txt").find("-------- Users list --------\nroot:"), std::string::npos);
  EXPECT_NE(vhtest::readFile(in / "system.txt").find("-------- General system info --------\nLinux"),
            std::string::npos);
  EXPECT_NE(vhtest::readFile(in / "product.txt").find("-------- List all files in install path --------\n"),
            std::string::npos);

  // Nothing left at the collection folder, logs and logging untouched.
  for (const auto& file : sandbox_.writtenFiles()) EXPECT_EQ(file.find(folder + "/"), std::string::npos) << file;
  EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log/quorind.log"));
  EXPECT_EQ(sandbox_.written("/VHLogging/sdk.log"), "sdk log\n");
}

// The real ten-second wait after the start is part of this run.
TEST_F(DeliverAll, DefaultModeStopsDisablesDeletesAndStarts) {
  const auto began = std::chrono::steady_clock::now();
  const auto r = tool({"--deliverall=default"});
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Starting services. Please wait...\nDone!\n")) << r.out;
  EXPECT_NE(r.out.find("Stopping services. Please wait...\nDelivering product information...\n"), std::string::npos);
  const std::vector<std::string> stop = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 start = {"start", "quorin"};
  EXPECT_EQ(fakes_.arguments("systemctl"), (std::vector<std::vector<std::string>>{stop, reset, start}));

  const fs::path tgz = archive();
  ASSERT_FALSE(tgz.empty());
  std::string listing;
  ASSERT_EQ(velmora::agent::runShellCommand(("tar -tzf '" + tgz.string() + "'").c_str(), listing), 0);
  EXPECT_NE(listing.find("/log/quorind.log\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/VHLogging/sdk.log\n"), std::string::npos) << listing;
  // Archived, then deleted; logging switched off in the daemon's configuration.
  EXPECT_TRUE(sandbox_.removed(tree_.install() / "var/log"));
  EXPECT_EQ(sandbox_.written("/VHLogging/sdk.log"), std::nullopt);
  const auto daemon = sandbox_.written(tree_.install() / "etc/quorind.json");
  ASSERT_TRUE(daemon.has_value());
  EXPECT_EQ(daemon->find("debug"), std::string::npos) << *daemon;
}

TEST_F(DeliverAll, FailedStopKeepsLogsAndLoggingAndStillStarts) {
  stopStatus_ = {{"stop", 5}};
  vhtest::addServiceManager(fakes_, "systemctl", stopStatus_);
  const auto r = tool({"--deliverall=default"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Done!\n")) << r.out;
  EXPECT_NE(r.err.find("failed to stop services\n"), std::string::npos) << r.err;
  const std::vector<std::string> stop = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 start = {"start", "quorin"};
  EXPECT_EQ(fakes_.arguments("systemctl"), (std::vector<std::vector<std::string>>{stop, reset, start}));
  EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log"));
  EXPECT_EQ(sandbox_.written(tree_.install() / "etc/quorind.json"), std::nullopt);
  EXPECT_EQ(sandbox_.written("/VHLogging/sdk.log"), "sdk log\n");
}

// A daemon configuration that is missing or broken: the archive is made and the service
// started again, but logging cannot be switched off, so the logs stay and standard
// error says which step was skipped and why; the run fails.
struct DaemonConfigCase {
  const char* name;
  std::optional<std::string> config;  // nullopt: no file
};

void PrintTo(const DaemonConfigCase& c, std::ostream* os) { *os << c.name; }

class DeliverAllDaemonConfig : public DeliverAll, public testing::WithParamInterface<DaemonConfigCase> {};

TEST_P(DeliverAllDaemonConfig, ThatCannotBeReadKeepsTheLogsAndSaysWhy) {
  const fs::path config = tree_.install() / "etc/quorind.json";
  fs::remove(config);
  if (GetParam().config) tree_.writeInstall("etc/quorind.json", *GetParam().config);
  const auto r = tool({"--deliverall=default"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("log files not deleted: switching logging off failed"), std::string::npos) << r.err;
  const std::vector<std::string> stop = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 start = {"start", "quorin"};
  EXPECT_EQ(fakes_.arguments("systemctl"), (std::vector<std::vector<std::string>>{stop, reset, start}));
  EXPECT_FALSE(archive().empty()) << "the archive is made all the same";
  EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log"));
  EXPECT_EQ(sandbox_.written("/VHLogging/sdk.log"), "sdk log\n");
  EXPECT_EQ(sandbox_.written(config), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Configs, DeliverAllDaemonConfig,
                         testing::Values(DaemonConfigCase{"missing", std::nullopt},
                                         DaemonConfigCase{"not_json", std::string("{\"log\": ")}),
                         [](const auto& info) { return std::string(info.param.name); });

// What another account plants where the archive is made or read, one row each: the
// run ends as the row says, within a short time, the files outside are untouched and
// nothing only root may read reaches the archive (readable by the product's group).
TEST_F(DeliverAll, PlantedEntriesAreNeverFollowedOrBlockedOn) {
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(::chmod(tree_.dir().path().c_str(), 0755), 0);
  constexpr char kSecret[] = "root only secret";
  const fs::path victim = tree_.dir().write("victim", "root only secret\n", 0600);
  const fs::path rootOnly = tree_.dir().write("root-only/installer.xml", "root only secret\n", 0600).parent_path();
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  const fs::path tmp = tree_.install() / "var/tmp", logs = tree_.install() / "var/log/qzr";
  const fs::path modules = tree_.install() / "var/lib/modules/av", hostLogs = tree_.hostRoot() / "var/log";
  for (const fs::path& folder : {tmp, logs, modules, hostLogs}) fs::create_directories(folder);
  for (const fs::path& folder : {logs, modules})
    ASSERT_EQ(::chown(folder.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  // A host log folder its group can write, the group the other account's.
  ASSERT_EQ(::chown(hostLogs.c_str(), 0, vhtest::kOtherGid), 0);
  ASSERT_EQ(::chmod(hostLogs.c_str(), 0775), 0);
  struct Row {
    std::string plant;
    mode_t tmpMode;
    std::function<void()> asOther;
    int exitCode;
    std::string out;  // the end of standard output
    // On the archive and its unpacked collection (the sparse log left out).
    std::function<void(const fs::path& tgz, const fs::path& in)> check;
    // Hard links to root-only files, made by root in the folder the other account owns:
    // with protected_hardlinks on, that account cannot make them itself.
    std::function<void()> asRoot = nullptr;
  } rows[] = {
      {"var/tmp writable by others, not sticky", 0777, [] {}, 1627 & 0xff, "Creating archive failed!\n", nullptr},
      {"a link to a root-only file, a FIFO and a 1 TiB sparse file among the logs", 01777,
       [&] {
         fs::create_symlink(victim, logs / "a.log");
         if (::mkfifo((logs / "b.log").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
         std::ofstream(logs / "c.log") << "own\n";
         fs::resize_file(logs / "c.log", 1ull << 40);
       },
       0, "Done!\n",
       [&](const fs::path& tgz, const fs::path&) {
         std::string listing;
         ASSERT_EQ(
             velmora::agent::runShellCommand(("tar -tvzf '" + tgz.string() + "' | grep /log/qzr/").c_str(), listing),
             0);
         EXPECT_NE(listing.find("/log/qzr/a.log -> " + victim.string()), std::string::npos) << listing;  // a link
         EXPECT_EQ(listing.find("b.log"), std::string::npos) << listing;
         EXPECT_NE(listing.find(" 1099511627776 "), std::string::npos) << listing;
       }},
      {"var/tmp/setup of the other account's, with a hard link to a root-only file", 01777,
       [&] { fs::create_directory(tmp / "setup"); }, 0, "Done!\n",
       [&](const fs::path&, const fs::path& in) {
         EXPECT_TRUE(fs::is_directory(in / "setup"));
         EXPECT_FALSE(fs::exists(in / "setup/installer"));
       },
       [&] { fs::create_hard_link(victim, tmp / "setup/installer"); }},
      {"var/tmp/setup a link to a root-only folder", 01777,
       [&] {
         fs::remove_all(tmp / "setup");
         fs::create_symlink(rootOnly, tmp / "setup");
       },
       0, "Done!\n",
       [&](const fs::path&, const fs::path& in) { EXPECT_FALSE(fs::exists(in / "setup/installer.xml")); }},
      {"a module folder with a 1 TiB sparse update.jso, a hard link to a root-only file and a name that forges a line",
       01777,
       [&] {
         std::ofstream(modules / "update.jso") << "{}\n";
         fs::resize_file(modules / "update.jso", 1ull << 40);
         std::ofstream(modules / "x\n-------- Forged --------\n.version") << "1\n";
       },
       0, "Done!\n",
       [&](const fs::path&, const fs::path& in) {
         const std::string product = vhtest::readFile(in / "product.txt");
         EXPECT_LT(product.size(), 4 * MiB);
         EXPECT_NE(product.find("cat: " + (modules / "update.jso").string() + ": File too large\n"), std::string::npos)
             << product;
         EXPECT_NE(product.find((modules / "x\\n-------- Forged --------\\n.version").string() + "\n1\n"),
                   std::string::npos)
             << product;
         EXPECT_EQ(product.find("\n-------- Forged"), std::string::npos) << product;
         EXPECT_NE(product.find("cat: " + (modules / "version.txt").string() + ": Operation not permitted\n"),
                   std::string::npos)
             << product;
       },
       [&] { fs::create_hard_link(victim, modules / "version.txt"); }},
      {"a syslog link to a root-only file and a FIFO in a host var/log its group can write", 01777,
       [&] {
         std::ofstream(hostLogs / "messages") << "own messages\n";
         fs::create_symlink(victim, hostLogs / "syslog");
         if (::mkfifo((hostLogs / "syslog.1").c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
       },
       0, "Done!\n",
       [&](const fs::path&, const fs::path& in) {
         EXPECT_EQ(vhtest::readFile(in / "messages"), "own messages\n");
         EXPECT_FALSE(fs::exists(fs::symlink_status(in / "syslog")));
         EXPECT_FALSE(fs::exists(fs::symlink_status(in / "syslog.1")));
       }},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.plant);
    ASSERT_EQ(::chmod(tmp.c_str(), row.tmpMode), 0);
    if (const fs::path upper = sandbox_.upper() / tmp.relative_path(); fs::exists(upper)) {
      ASSERT_EQ(::chmod(upper.c_str(), row.tmpMode), 0);
    }
    ASSERT_EQ(vhtest::asOtherAccount(row.asOther), 0);
    if (row.asRoot) {
      ASSERT_NO_THROW(row.asRoot());
    }
    const auto began = std::chrono::steady_clock::now();
    const auto r = tool({"--deliverall=keep"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_TRUE(r.out.ends_with(row.out)) << r.out;
    EXPECT_EQ(vhtest::readFile(victim), "root only secret\n");
    EXPECT_TRUE(fakes_.calls("systemctl").empty());
    if (row.exitCode != 0) {
      EXPECT_NE(r.err.find("failed to create directory " + tmp.string() + "/varnholt_"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(": " + tmp.string() + " can be written by other accounts and is not sticky\n"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(archive().empty());
      continue;
    }
    const fs::path tgz = archive();
    ASSERT_FALSE(tgz.empty());
    EXPECT_EQ(archiveMode_, 0640u);
    std::string content, listing;
    // The sparse file's terabyte of zeros is left in the archive.
    velmora::agent::runShellCommand(("tar -xzOf '" + tgz.string() + "' --exclude '*/c.log'").c_str(), content);
    EXPECT_EQ(content.find(kSecret), std::string::npos);
    ASSERT_EQ(velmora::agent::runShellCommand(("tar -tzf '" + tgz.string() + "'").c_str(), listing), 0);
    const std::string folder = listing.substr(0, listing.find('/'));
    fs::remove_all(unpacked_.path() / folder);
    ASSERT_EQ(
        velmora::agent::runShellCommand(
            ("tar -xzf '" + tgz.string() + "' -C '" + unpacked_.path().string() + "' --exclude '*/c.log'").c_str(),
            content),
        0);
    row.check(tgz, unpacked_.path() / folder);
    fs::remove(tgz);
  }
}

// A reader of the progress that goes away (a dropped session, `| sed '/Stopping
// services/q'`) ends nothing between the stop and the start: the writes fail and the
// run goes on. tar lists the added files into a pipe of the tool's own, so the
// archive is made all the same: the logs it holds are deleted, the service is started
// and nothing is left of the collection. The service manager prints into the same
// pipe, as `service` scripts do: its stop goes on until the reader has gone, so every
// row meets the closed pipe from the stop on.
struct ClosedOutputCase {
  const char* name;
  std::string closeAfter;  // empty: the pipe is closed before anything is written
};

void PrintTo(const ClosedOutputCase& c, std::ostream* os) { *os << c.name; }

class DeliverAllClosedOutput : public DeliverAll, public testing::WithParamInterface<ClosedOutputCase> {};

TEST_P(DeliverAllClosedOutput, StillArchivesStartsTheServiceAndRemovesTheCollection) {
  vhtest::addServiceManager(fakes_, "systemctl", {},
                            "if [ \"$verb\" = stop ]; then while printf . 2>/dev/null; do sleep 0.05; done; fi\n"
                            "if [ \"$verb\" = start ]; then echo \"Starting quorin\"; fi");
  const auto r = tool({"--deliverall=default"}, "", GetParam().closeAfter);
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  // The archive's location never reached its reader: the run fails, the archive stays.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("failed to write to standard output: Broken pipe\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("failed to st"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("log files kept"), std::string::npos) << r.err;
  const std::vector<std::string> stop = {"stop", "quorin"}, reset = {"reset-failed", "quorin-daemon"},
                                 start = {"start", "quorin"};
  EXPECT_EQ(fakes_.arguments("systemctl"), (std::vector<std::vector<std::string>>{stop, reset, start}));
  const fs::path tgz = archive();
  ASSERT_FALSE(tgz.empty()) << "no archive";
  std::string listing;
  ASSERT_EQ(velmora::agent::runShellCommand(("tar -tzf '" + tgz.string() + "'").c_str(), listing), 0);
  EXPECT_NE(listing.find("/log/quorind.log\n"), std::string::npos) << listing;
  EXPECT_TRUE(sandbox_.removed(tree_.install() / "var/log"));
  const std::string work = (tree_.install() / "var/tmp").string() + "/";
  for (const auto& file : sandbox_.writtenFiles()) {
    EXPECT_TRUE(!file.starts_with(work) || file.ends_with(".tgz")) << file;  // the archive alone
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, DeliverAllClosedOutput,
                         testing::Values(ClosedOutputCase{"quits_after_the_stop_line", "Stopping services"},
                                         ClosedOutputCase{"closed_at_once", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// --deliverall=keep with a reader that has gone before anything is written: the
// archive is made, the collection removed, and the service is never touched; the
// location line is lost, so the run fails.
TEST_F(DeliverAll, KeepModeArchivesForAReaderThatHasGone) {
  const auto r = tool({"--deliverall=keep"}, "", "");
  EXPECT_EQ(r.signal, 0) << "ended by a signal";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("failed to write to standard output: Broken pipe\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fakes_.calls("systemctl").empty());
  const fs::path tgz = archive();
  ASSERT_FALSE(tgz.empty()) << "no archive";
  std::string listing;
  ASSERT_EQ(velmora::agent::runShellCommand(("tar -tzf '" + tgz.string() + "'").c_str(), listing), 0);
  EXPECT_NE(listing.find("/log/quorind.log\n"), std::string::npos) << listing;
  const std::string folder = listing.substr(0, listing.find('/'));
  for (const auto& file : sandbox_.writtenFiles()) EXPECT_EQ(file.find(folder + "/"), std::string::npos) << file;
  EXPECT_FALSE(sandbox_.removed(tree_.install() / "var/log/quorind.log"));
}

}  // namespace
