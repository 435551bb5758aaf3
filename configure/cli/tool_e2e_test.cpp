// vhconfigure run as a child process against a temporary installation tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "configure/diagnostics/forensic/forensic_test_fixture.h"
#include "testing/fake_programs.h"
#include "testing/fake_service_manager.h"
#include "testing/http_test_support.h"
#include "testing/loopback_server.h"
#include "testing/sandbox.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// One command-line case: the arguments after the program path, the expected exit status, and the
// standard output and error captured from the child. err is always compared whole. out is compared
// whole, or only as a prefix when outPrefix is set, which lets the help and usage cases ignore the
// option list that follows.
struct E2eCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string out;  // expected standard output, or a prefix when outPrefix
  std::string err;
  bool outPrefix = false;
  std::vector<std::pair<std::string, std::string>> env = {};  // extra or changed variables
};

// Makes gtest print a failing parameter by its name rather than dumping the struct's bytes.
void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }

// gtest builds a fresh fixture for each parameter, so every case runs against its own installation
// tree.
class ToolCommandLine : public testing::TestWithParam<E2eCase> {
 protected:
  vhtest::InstallTree tree_;
};

// The line both -V and -h print first; the help and missing-action cases expect the usage text
// after it.
const std::string kVersion = "Varnholt Fieldkit version 7.9.0.200306\n";

TEST_P(ToolCommandLine, PrintsAndExits) {
  const E2eCase& c = GetParam();
  std::vector<std::string> argv = {vhtest::builtProgram("vhconfigure")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  vhtest::RunOptions options;
  options.env = tree_.environment();
  // Case variables are applied over the tree's environment, so a case can add a variable or
  // override one of the same name, even with an empty value as host_sys_empty does.
  for (const auto& [k, v] : c.env) options.env[k] = v;
  // argv[0] is the built tool's full path, which is why the help case expects that same path after
  // "Usage: ".
  const auto result = vhtest::run(argv, options);
  EXPECT_EQ(result.exitCode, c.exitCode);
  if (c.outPrefix)
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
  else
    EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// Cases that end before any action runs. The host-directory cases pass -V yet exit 1 with nothing
// on standard output, so those checks come before -V is answered. 99999999999 is larger than any
// 32-bit value. With -V before -h, only the version is printed.
const E2eCase kCases[] = {
    {"version", {"-V"}, 0, kVersion, ""},
    {"version_first_wins", {"-V", "-h"}, 0, kVersion, ""},
    {"help",
     {"-h", "-g", "/a"},
     0,
     kVersion + "Usage: " + vhtest::builtProgram("vhconfigure") + " <options> [arg...]\nOptions:\n",
     "",
     true},
    {"missing_action", {}, 1, kVersion, "missing action\n\n", true},
    {"stray_argument_only", {"extra"}, 1, kVersion, "missing action\n\n", true},
    {"invalid_pid", {"--logger-pid", "abc", "-g", "/a"}, 1, "", "invalid PID: abc\n"},
    {"pid_out_of_range", {"--logger-pid", "99999999999"}, 1, "", "invalid PID: 99999999999\n"},
    {"host_root_not_a_directory",
     {"-V"},
     1,
     "",
     "ZKM_HOST_DIR not a directory: /nonexistent/host\n",
     false,
     {{"ZKM_HOST_DIR", "/nonexistent/host"}}},
    {"host_proc_not_a_directory",
     {"-V"},
     1,
     "",
     "VELMORA_HOST_PROC not a directory: /etc/passwd\n",
     false,
     {{"VELMORA_HOST_PROC", "/etc/passwd"}}},
    {"host_sys_empty", {"-V"}, 1, "", "VELMORA_HOST_SYS not a directory: \n", false, {{"VELMORA_HOST_SYS", ""}}},
    // A copy of the tool run from /tmp takes "/" as its installation: nothing is collected.
    {"deliverall_refuses_the_root_installation",
     {"--deliverall=keep"},
     91,
     "",
     "refusing to create the support archive: the installation directory is \"/\"\n",
     false,
     {{"VHINSTALLPATH", "/"}}},
    {"integrity_check_without_signature",
     {"-C", "/nonexistent/product"},
     1,
     "failed to read \"/nonexistent/product/versions.sig\"\n",
     ""},
    {"log_file_in_missing_directory",
     {"--logger", "/nonexistent/dir/x.log", "-g", "/a"},
     1,
     "",
     "failed to open log file '/nonexistent/dir/x.log'\n"},
};

// Each instance is named after its case, so a failure reads as
// Cases/ToolCommandLine.PrintsAndExits/<name>. Names must be unique within a table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ToolCommandLine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks that come before an action runs, and the actions' first answers.
const E2eCase kActionCases[] = {
    {"read_missing_file", {"-r", "/a", "-I", "i.xml"}, 1, "", "cannot access \"i.xml\"\n"},
    {"read_needs_install_xml", {"-r", "/a"}, 1, "", "option -I is required\n"},
    {"write_missing_file", {"-w", "/a=1", "-I", "i.xml"}, 1, "", "cannot access \"i.xml\"\n"},
    {"write_needs_an_unescaped_equals_first", {"-w", "/a\\=1"}, 1, "", "expected a <path>=<value> string\n"},
    {"write_needs_install_xml", {"-w", "/a=1"}, 1, "", "option -I is required\n"},
    {"relay_logger_empty_input", {"--logger", "/dev/null"}, 1, "", ""},
    {"post_needs_data", {"-p", "http://127.0.0.1:9/"}, 1, "", "option -d is required\n"},
    {"stelk_migrate_needs_the_directory", {"--stelk-migrate"}, 1, "", "option --stelk-directory is required\n"},
    {"proxy_string_needs_a_server", {"--proxy-string"}, 1, "", "--proxy-server option is required\n"},
    {"proxy_string",
     {"--proxy-string", "--proxy-server", "http://p:3128", "--proxy-user", "a b"},
     0,
     "http://a%20b@p:3128\n",
     ""},
    {"check_feature_listed", {"--check-feature", "FileScan.Yara"}, 0, "1", ""},
    {"check_feature_is_case_sensitive", {"--check-feature", "filescan"}, 1, "0", "checkFeature unknown : filescan"},
    {"distro_pkgmgr", {"--distro-pkgmgr"}, 0, "apt\n", "", false, {{"VELMORA_HOST_DISTRO_NAME", "ubuntu"}}},
    {"distro_pkgmgr_suse",
     {"--distro-pkgmgr"},
     0,
     "zypper\n",
     "",
     false,
     {{"VELMORA_HOST_DISTRO_NAME", "sles"}, {"VELMORA_HOST_DISTRO_VERSION", "15.5"}}},
    {"distro_pkgmgr_unsupported",
     {"--distro-pkgmgr"},
     1,
     "",
     "Error: failed to determine the package manager\n",
     false,
     {{"VELMORA_HOST_DISTRO_NAME", "plan9"}}},
    {"distro_pkgfmt", {"--distro-pkgfmt"}, 0, "deb\n", "", false, {{"VELMORA_HOST_DISTRO_NAME", "debian"}}},
    {"distro_pkgfmt_suse", {"--distro-pkgfmt"}, 0, "rpm\n", "", false, {{"VELMORA_HOST_DISTRO_NAME", "opensuse-leap"}}},
    {"distro_pkgfmt_unsupported",
     {"--distro-pkgfmt"},
     1,
     "",
     "Error: failed to determine the package format\n",
     false,
     {{"VELMORA_HOST_DISTRO_NAME", "plan9"}}},
    // An encoded proxy password is decoded before any action, whatever the action.
    // --print-modules then reads the missing daemon configuration: 1627, which the shell sees as 91.
    {"proxy_password_decoded_first",
     {"--proxy-password", "c2VjcmV0MTI=", "--print-modules"},
     91,
     "",
     "parse error at byte 1\n"},
    {"proxy_password_that_does_not_decode",
     {"--print-modules", "--proxy-password", "ab-d"},
     1,
     "",
     "failed to decode the password\n"},
};

// Same fixture and naming as above; the Cases and Actions prefixes keep the instance names of the
// two tables apart.
INSTANTIATE_TEST_SUITE_P(Actions, ToolCommandLine, testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown option does not stop the run: the parser names it on standard error, and the -V after
// it is still answered with status 0.
TEST(ToolUnknownOptions, AreReportedByTheParserAndIgnored) {
  vhtest::InstallTree tree;
  vhtest::RunOptions options;
  options.env = tree.environment();
  const auto result = vhtest::run({vhtest::builtProgram("vhconfigure"), "--bogus", "-V"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kVersion);
  // Only checks that the option's name appears, so the test does not depend on the parser's exact
  // wording.
  EXPECT_NE(result.err.find("bogus"), std::string::npos);
}

// With an empty argument vector there is no argv[0], so the usage names the tool by its plain name
// instead of a path.
TEST(ToolArgumentCountZero, FallsBackToTheToolName) {
  vhtest::InstallTree tree;
  vhtest::RunOptions options;
  options.env = tree.environment();
  options.program = vhtest::builtProgram("vhconfigure");
  // The executable comes from options.program, because the argument list given here is empty.
  const auto result = vhtest::run({}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "missing action\n\n");
  EXPECT_NE(result.out.find("Usage: vhconfigure <options> [arg...]\n"), std::string::npos);
}

// A log file the tool creates gets mode 0600, while one that already exists keeps the mode it had
// (0640 here).
TEST(ToolLogFile, IsCreated0600AndAnExistingOneKeepsItsMode) {
  vhtest::InstallTree tree;
  vhtest::RunOptions options;
  options.env = tree.environment();
  const auto created = tree.base() / "created.log";
  // -g /a gives the run an action; only the log file's mode is checked, so the run's result is
  // ignored.
  vhtest::run({vhtest::builtProgram("vhconfigure"), "--logger", created.string(), "-g", "/a"}, options);
  EXPECT_EQ(vhtest::fileMode(created), 0600u);
  const auto existing = tree.dir().write("existing.log", "", 0640);
  vhtest::run({vhtest::builtProgram("vhconfigure"), "--logger", existing.string(), "-g", "/a"}, options);
  EXPECT_EQ(vhtest::fileMode(existing), 0640u);
}

// Every action that answers on standard output, once with standard output closed and
// once with a pipe whose reader has gone: the answer cannot be written, so the action
// fails with status 1 and says why; no run is ended by SIGPIPE. Each row first runs
// with a reader, so that its answer is known to be there to lose. An archive whose
// location line is lost is kept all the same. The collections run in a sandbox over
// "/" (the pack reads the host's fixed paths); the cloud queries in a network
// namespace of their own whose loopback carries the metadata address, served by a
// stand-in there.
TEST(ToolResults, ThatCannotBeWrittenFailTheAction) {
  vhtest::InstallTree tree;
  // A local HTTP server that answers every request with 200 and a body, used by the -f, -p and -t
  // rows.
  vhtest::LoopbackServer server({.script = velmora::agent::httptest::answerAll(200, "body")});
  const std::string url = server.url("/r");
  const std::string xml = tree.dir().write("i.xml", "<a>value</a>\n").string();
  // A daemon configuration listing one installed module, so --print-modules has something to
  // print.
  tree.writeInstall("etc/quorind.json", R"({"modules": [{"name": "edr", "installed": true}]})");
  tree.writeInstall("etc/generalSettings.xml", "<settings><key value=\"old\"/></settings>\n");
  // The archive rows leave their .tgz files here, and takeArchives looks here after each run.
  fs::create_directories(tree.install() / "var/tmp");
  // Fake programs placed for the tool: some linked to the real tools, others recording their
  // calls.
  const vhtest::FakePrograms fakes = tree.fakes();
  // What the collections run: the pack's real and recorded tools (tar among them).
  for (const std::string& real : velmora::configure::forensictest::kRealTools) fakes.linkReal(real);
  for (const std::string& recorded : velmora::configure::forensictest::kRecordedTools) fakes.addRecorder(recorded);
  // getent is faked to return one root entry whose home directory does not exist.
  fakes.add("getent", "echo 'root:x:0:0:root:/nonexistent:/bin/sh'");
  // The answer the namespaced metadata server gives the two cloud rows: one AWS instance.
  const std::string metadata =
      tree.dir()
          .write("metadata.json", R"({"metadata": {"aws": {"account": "1", "image": "ami-1", "instance": "i-0123",)"
                                  R"( "region": "eu-west-1"}}})")
          .string();
  vhtest::Sandbox sandbox;
  // When the host offers no sandbox, the sandboxed rows are skipped rather than failed.
  const bool sandboxed = !vhtest::Sandbox::unavailable();
  // Inside the sandbox this passwd file replaces the host's, with the same root line the getent
  // fake prints.
  if (sandboxed) sandbox.place("/etc/passwd", "root:x:0:0:root:/nonexistent:/bin/sh\n");
  vhtest::RunOptions options;
  options.env = tree.environment();
  options.env["VELMORA_HOST_DISTRO_NAME"] = "debian";
  // Where a row runs: directly, in the sandbox over "/", or in a fresh network namespace that
  // holds the metadata server.
  enum class Where { Here, Sandbox, MetadataNamespace };
  // Runs the tool through /bin/sh -c so that the shell prefix can first make standard output
  // unwritable. The tool's path becomes $0 and the row's arguments $@, so nothing needs quoting.
  auto tool = [&](std::vector<std::string> args, const std::string& shell, std::optional<std::string> closeAfter,
                  Where where = Where::Here) {
    vhtest::RunOptions run = options;
    run.closeOutputAfter = std::move(closeAfter);
    if (where == Where::MetadataNamespace) {
      const std::string ready = (tree.base() / "metadata-ready").string();
      // The script brings loopback up and gives it the metadata address, exiting 99 if that fails.
      // It then starts the server in the background and polls its output file until PORT appears,
      // so the tool never queries before the server listens. The tool is not exec'd, so the shell
      // can kill the server afterwards and pass on the tool's status.
      const std::vector<std::string> inNamespace = {
                   vhtest::toolOnPath("unshare"), "-n", "/bin/sh", "-c",
                   "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
                   "ip link set lo up && ip addr add 169.254.169.254/32 dev lo || exit 99\n"
                   "rm -f " + vhtest::shellWord(ready) + "\n"
                   "python3 " + vhtest::shellWord(std::string(VH_SOURCE_DIR) + "/testing/loopback_server.py") +
                       " --script " + vhtest::shellWord(metadata) + " --listen 169.254.169.254:80 > " +
                       vhtest::shellWord(ready) + " 2>/dev/null &\n"
                   "server=$!\n"
                   "while ! grep -q PORT " + vhtest::shellWord(ready) + " 2>/dev/null; do sleep 0.01; done\n" +
                       shell + "\"$0\" \"$@\"\nstatus=$?\nkill $server\nexit $status",
                   vhtest::builtProgram("vhconfigure")};
      // The tool's path, last in the list, becomes the inner shell's $0, followed by the row's
      // arguments as $@.
      args.insert(args.begin(), inNamespace.begin(), inNamespace.end());
      return vhtest::run(args, run);
    }
    // exec replaces the shell with the tool, so the exit status and any signal observed belong to
    // the tool itself.
    args.insert(args.begin(), {"/bin/sh", "-c", shell + "exec \"$0\" \"$@\"", vhtest::builtProgram("vhconfigure")});
    if (where == Where::Sandbox) {
      const vhtest::SandboxRun inside = sandbox.run(args, run);
      // The reason is only dereferenced when the expectation fails, that is, when refused holds a
      // value; the result is returned either way.
      EXPECT_FALSE(inside.refused) << *inside.refused;
      return inside.result;
    }
    return vhtest::run(args, run);
  };
  // The archives a run left in the installation's var/tmp, which are then removed.
  auto takeArchives = [&](Where where) {
    // A sandboxed run writes into the sandbox's upper layer, so the installation's var/tmp is
    // taken relative to "/" and looked up under it.
    const fs::path tmp = where == Where::Sandbox ? sandbox.upper() / (tree.install() / "var/tmp").relative_path()
                                                 : tree.install() / "var/tmp";
    size_t count = 0;
    // A run that left no var/tmp counts as making no archive.
    if (!fs::exists(tmp)) return count;
    for (const auto& entry : fs::directory_iterator(tmp)) {
      // Only .tgz files are counted and removed; anything else in the directory is left alone.
      if (entry.path().extension() != ".tgz") continue;
      ++count;
      fs::remove(entry.path());
    }
    return count;
  };
  // Sets the module flag that the -g row reads back; ASSERT ends the test here if this fails,
  // since later rows read this state.
  ASSERT_EQ(tool({"-s", "/modules/edr/installed=true"}, "", std::nullopt).exitCode, 0);

  // One action that answers on standard output. status is its exit code when a reader is present;
  // archives says the run leaves exactly one .tgz.
  struct Row {
    std::vector<std::string> args;
    int status = 0;  // with a reader
    Where where = Where::Here;
    bool archives = false;  // makes an archive, which stays
  } rows[] = {
      {{"-V"}},
      {{"-h"}},
      {{}, 1},  // no action: the usage
      {{"-g", "/modules/edr/installed"}},
      {{"-r", "/a", "-I", xml}},
      {{"-f", url}},
      {{"-p", url, "-d", "x"}},
      {{"-t", url}},
      {{"--proxy-string", "--proxy-server", "p:1"}},
      {{"--distro-pkgmgr"}},
      {{"--distro-pkgfmt"}},
      {{"--print-modules"}},
      {{"--check-feature", "FileScan.Yara"}},
      {{"--check-feature", "unknown"}, 1},
      {{"--check-fanotify-exec"}},
      {{"--configure-quilleth"}},
      {{"--deliverall=keep"}, 0, Where::Sandbox, true},
      {{"--forensic-artifacts"}, 0, Where::Sandbox, true},
      {{"--cloud-platform"}, 0, Where::MetadataNamespace},
      {{"--cloud-instanceid"}, 0, Where::MetadataNamespace},
  };
  // The two ways standard output is made unwritable, each with the system error text expected
  // after the failure message. ">&- " closes descriptor 1 before exec. The pipe variant keeps
  // printing dots until printf fails, which can only happen once the reader has closed.
  const struct {
    const char* name;
    std::string shell;
    std::optional<std::string> closeAfter;
    std::string reason;
  } outputs[] = {
      {"standard output closed", ">&- ", std::nullopt, "Bad file descriptor"},
      // The shell writes until the reader has surely gone, then starts the tool.
      {"a pipe whose reader has gone", "(while printf .; do sleep 0.01; done) 2>/dev/null; ", "", "Broken pipe"},
  };
  for (const Row& row : rows) {
    // A label for messages built from the first one or two arguments, e.g. "-r /a" or
    // "--check-feature unknown".
    const std::string name =
        row.args.empty() ? "(no action)" : row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "");
    // Without a sandbox the row is reported on standard output and skipped.
    if (row.where == Where::Sandbox && !sandboxed) {
      std::cout << "skipped without a sandbox: " << name << "\n";
      continue;
    }
    // A normal run first, to prove the row prints something that the failing runs then lose.
    const vhtest::RunResult read = tool(row.args, "", std::nullopt, row.where);
    EXPECT_EQ(read.exitCode, row.status) << name << ": " << read.err;
    EXPECT_FALSE(read.out.empty()) << name;
    // Archives are removed after each count, so the next run starts with none and a count of 1
    // means that run made exactly one.
    EXPECT_EQ(takeArchives(row.where), row.archives ? 1u : 0u) << name;
    for (const auto& output : outputs) {
      SCOPED_TRACE(name + ", " + output.name);
      // Whatever a row's status with a reader, even 1 for an unknown feature, an unwritable output
      // must give status 1.
      const vhtest::RunResult r = tool(row.args, output.shell, output.closeAfter, row.where);
      // 0 means the tool was not killed by a signal such as SIGPIPE but failed on its own.
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitCode, 1);
      // Searched for, not compared whole, so other lines on standard error do not fail the check.
      EXPECT_NE(r.err.find("failed to write to standard output: " + output.reason + "\n"), std::string::npos) << r.err;
      // The archive stays even though the line giving its location could not be written.
      EXPECT_EQ(takeArchives(row.where), row.archives ? 1u : 0u);
    }
  }
}

}  // namespace
