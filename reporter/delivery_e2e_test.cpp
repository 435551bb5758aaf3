// vhaur delivering its event through the recording stand-in of the cloud client
// library, installed at <install>/lib/libqorva.so of a temporary installation tree.
// The gathering describes the real machine, and the cloud-platform probe asks the
// metadata address: these tests run only in a network namespace with loopback alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/crypto/build_keys.h"
#include "agent/crypto/encoders.h"
#include "reporter/daemon_store_test_fixture.h"
#include "testing/network_namespace.h"
#include "testing/qorva_record.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

const std::string kStandin = vhtest::qorvaStandin();
// SetUp stores it encoded in the daemon store. The options test expects it in clear in the proxy
// option and absent from the log.
const std::string kProxyPassword = "pa:ss w0rd";

class Delivery : public testing::Test {
 protected:
  void SetUp() override {
    if (!vhtest::networkIsLoopbackOnly()) GTEST_SKIP() << "needs a network namespace with loopback alone (unshare -n)";
    fs::create_directories(tree_.install() / "lib");
    fs::copy_file(kStandin, tree_.install() / "lib/libqorva.so");
    // Only installed modules count: edr and av give the features "antimalware" and "edr" in the
    // expected request, while the firewall, marked not installed, is left out.
    tree_.writeInstall("etc/quorind.json", R"({"log": {"type": "file", "level": "info"}, "container": false,
        "modules": {"edr": {"name": "edr", "installed": true}, "av": {"name": "antimalware", "installed": true},
                    "fw": {"name": "firewall", "installed": false}}})");
    tree_.writeInstall("etc/manifest.json", R"({"version": "8.0.1"})");
    // custid and hwid become company_id and hw_id of qv_info. The one server address carries no
    // cloud-console suffix, so getConsoleInfo falls through to "on-prem" for both ecs and type.
    tree_.writeInstall("etc/stelkng/stelkng.jso",
                       R"({"id": {"custid": "customer-7", "hwid": "console-hw-7"},
                           "conn": {"srvaddrlist": ["https://console.onprem.example:443"]}})");
    const std::string encoded =
        encodeSecretText(std::vector<unsigned char>(kProxyPassword.begin(), kProxyPassword.end()));
    // From this store come the proxy option, the "eu." prefix of the server option, update_ring
    // "slow" and company_chain_id ["parent", "grandparent"], which getCompanyInfo reads from the
    // children "0" and "1" in text order.
    writeStore(
        R"({"global": {"installer": {"proxy": {"server": "http://proxy.example", "port": 3128, "user": "proxy user",
                   "password": ")" +
        encoded + R"("}}, "cloud": {"cloudInstance": "eu"}},
                   "modules": {"update": {"scheduled": {"product": {"updateRing": "slow"}}},
                               "integration": {"companychain": {"0": {"id": "parent"}, "1": {"id": "grandparent"}}}}})");
  }
  // Inserts the schema member before the last character, so the settings must be a JSON object
  // ending in its closing brace with at least one member: {"a": 1} becomes {"a": 1, "schema":
  // {"version": 1, "timestamp": 1}}.
  void writeStore(const std::string& settings) {
    std::string json = settings;
    json.insert(json.size() - 1, R"(, "schema": {"version": 1, "timestamp": 1})");
    vhtest::writeDaemonStore(tree_, json);
  }
  // Entries of extra are applied after the tree's environment, the record path and the host
  // identity, so a row can override any of them.
  vhtest::RunResult run(const std::vector<std::string>& args, const vhtest::Environment& extra = {},
                        const std::string& workingDir = "") {
    std::vector<std::string> argv = {vhtest::builtProgram("vhaur")};
    argv.insert(argv.end(), args.begin(), args.end());
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.env["QORVA_STANDIN_RECORD"] = record().string();
    // Becomes anon_id in the expected common fields.
    options.env["HOSTIDENT_STANDIN_ID"] = "machine-identity-7";
    for (const auto& [k, v] : extra) options.env[k] = v;
    options.workingDir = workingDir;
    return vhtest::run(argv, options);
  }
  fs::path record() const { return tree_.base() / "calls"; }
  std::vector<std::string> calls() const { return vhtest::recordedCalls(record()); }
  // An absent log file reads as an empty string, since the failed stream yields no characters.
  std::string log() const {
    std::ifstream in(tree_.install() / "var/log/vhaur.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The delivered request as Python's json module reads it, checked for key order and
  // compact form, reduced to what the rows compare.
  std::string readBack() const {
    std::string request;
    // The last request line wins, with its 8-character "request " prefix cut; with none the text
    // stays empty and the script's json.loads fails the exit-code check.
    for (const std::string& line : calls())
      if (line.starts_with("request ")) request = line.substr(8);
    // The script asserts that every object's keys are in byte order and that the text equals the
    // compact, sorted re-dump with non-ASCII kept, so the program must send exactly that form.
    // Machine-dependent fields are only type-checked and dropped, some only when present.
    const char* script = R"(
import json, sys
text = sys.stdin.read()
def ordered(pairs):
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys, key=lambda k: k.encode()), keys
    return dict(pairs)
request = json.loads(text, object_pairs_hook=ordered)
assert json.dumps(request, separators=(",", ":"), ensure_ascii=False, sort_keys=True) == text, "not compact"
assert (request["id"], request["jsonrpc"], request["method"]) == (1, "2.0", "addJsonEvent")
fields = request["params"]["common_fields"]
for key in ("is_virtual_machine", "btf_supported", "lsm_bpf_supported", "iptables"):
    assert type(fields.pop(key)) is bool, key
for key in ("firewall", "cgroup_version", "os_type", "os_version", "machine_architecture", "temp_device_id"):
    assert type(fields.pop(key)) is str, key
for key in ("device_class", "device_type", "cpu_model", "os_name"):
    assert type(fields.pop(key, "")) is str, key
assert type(fields.pop("ram_size", 1)) is int
fields.pop("container_platform", None)
print(json.dumps({"data": request["params"]["data"]["event_name"], "fields": fields}, sort_keys=True))
)";
    vhtest::RunOptions options;
    // The request reaches python3 on standard input, with a path of only /usr/bin and /bin.
    options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
    options.input = request;
    const vhtest::RunResult parsed = vhtest::run({"/usr/bin/python3", "-c", script}, options);
    // EXPECT, since an ASSERT cannot sit in a function returning a value; the caller's comparison
    // then fails as well.
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err << request;
    return parsed.out;
  }

  vhtest::InstallTree tree_;
};

TEST_F(Delivery, EachEventKindBecomesOneRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* event;
  } cases[] = {
      {{"-i", "5"}, "m_sensor_installed"},
      {{"-u", "0"}, "m_sensor_uninstalled"},
      {{"-m", "3", "text"}, "m_product_modified"},
      {{"-crt", "E1", "issue", "error"}, "m_critical_issue_occurred"},
      {{"-upd", "2", "7.0", "fast", "true", ""}, "m_sensor_update"},
  };
  // Written as the script prints them, with sorted keys and the ", " and ": " separators of
  // json.dumps.
  const std::string fields =
      R"({"anon_id": "machine-identity-7", "api_key": ")" + std::string(velmora::agent::reporterApiKey()) +
      R"(", "features": ["antimalware", "edr"], "os_type": "Linux", "platform": "Unknown", )"
      R"("qv_info": {"company_chain_id": ["parent", "grandparent"], "company_id": "customer-7", "ecs": "on-prem", )"
      R"("hw_id": "console-hw-7", "type": "on-prem"}, "sensor_name": "com.varnholt.quorin", "update_ring": "slow", )"
      R"("vh_display_name": "Varnholt Guard Suite v2 ", "vh_locale": "en-US", "vh_product_id": 2733, )"
      R"("vh_product_version": "8.0.1"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Each case starts with no record, so readBack sees only this run's request.
    fs::remove(record());
    const vhtest::RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 0) << log();
    std::string expected = R"({"data": ")" + std::string(c.event) + R"(", "fields": )" + fields + "}\n";
    // os_type is popped by the script as a machine value; it is not in the printed fields.
    expected.replace(expected.find(R"("os_type": "Linux", )"), std::string(R"("os_type": "Linux", )").size(), "");
    EXPECT_EQ(readBack(), expected);
  }
}

TEST_F(Delivery, OptionsAndTheProxyPasswordInClearReachTheLibrary) {
  ASSERT_EQ(run({"-i", "0"}).exitCode, 0) << log();
  const std::vector<std::string> lines = calls();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "load " + (tree_.install() / "lib/libqorva.so").string());
  // Options set before init go to a null context; the server joins the store's cloudInstance "eu"
  // and a dot to the default cloud server.
  EXPECT_EQ(lines[1], "set_option (null) 6 \"eu." + std::string(velmora::agent::defaultCloudServer()) + "\"");
  EXPECT_EQ(lines[2], "set_option (null) 1 1");
  EXPECT_EQ(lines[3], "set_option (null) 13 \"" + std::string(velmora::agent::reporterClientId()) + "\"");
  EXPECT_EQ(lines[4], "set_option (null) 12 \"proxy.example:3128\" \"proxy user\" \"" + kProxyPassword + "\"");
  EXPECT_EQ(lines[5], "init 0");
  EXPECT_EQ(lines.back(), "uninit ctx1");
  // Neither the password nor the API key nor the request is logged.
  const std::string text = log();
  EXPECT_EQ(text.find(kProxyPassword), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(velmora::agent::reporterApiKey())), std::string::npos) << text;
  EXPECT_EQ(text.find("addJsonEvent"), std::string::npos) << text;
}

// The exit status and the log file of the program for each kind of answer of the
// library: delivered, failed before the send, failed at the send, a refused answer,
// and a failure that only logs. Every answer of the library, with what it logs and
// releases, has its row in message_sender_test.cpp.
TEST_F(Delivery, ExitStatusForEachAnswerOfTheLibrary) {
  struct Case {
    const char* name;
    vhtest::Environment env;
    int exitCode;
    const char* logged;    // an error line of the run, or null
    bool responds = true;  // ask_json hands back a response to release
  } cases[] = {
      {"delivered", {}, 0, nullptr},
      {"init", {{"QORVA_STANDIN_FAIL_INIT", "11"}}, 1, "QORVALib->init returned 11 | stand-in error 11"},
      {"ask_json",
       {{"QORVA_STANDIN_FAIL_ASK_JSON", "13"}},
       1,
       "QORVALib->ask_json returned 13 | stand-in error 13",
       false},
      {"status", {{"QORVA_STANDIN_STATUS", "3"}}, 1, "response status is 3"},
      {"client_id_only_logs",
       {{"QORVA_STANDIN_FAIL_SET_OPTION_13", "9"}},
       0,
       "QORVALib->set_option VHCIRRANE_OPT_CLIENT_ID returned 9 | stand-in error 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Record and log are both removed, so each row checks only its own run.
    fs::remove(record());
    fs::remove(tree_.install() / "var/log/vhaur.log");
    const vhtest::RunResult result = run({"-crt", "1", "issue", "error"}, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const std::string text = log();
    if (c.logged != nullptr) {
      EXPECT_NE(text.find(std::string("error: KELVO_MSGSEND: ") + c.logged + "\n"), std::string::npos) << text;
    }
    // The send-failure line from MAIN appears exactly in the rows that exit with 1.
    EXPECT_EQ(text.find("MAIN: failed to send event") != std::string::npos, c.exitCode != 0) << text;
    const std::vector<std::string> lines = calls();
    // Each response ask_json hands back is released; when ask_json fails there is none, so no
    // free_response may be recorded.
    EXPECT_EQ(vhtest::countStartingWith(lines, "free_response resp"),
              c.responds ? vhtest::countStartingWith(lines, "ask_json ") : 0u);
    // ctx1 must be released as often as get_option is called on it, and a null context must never
    // be released.
    EXPECT_EQ(vhtest::countStartingWith(lines, "uninit ctx1"), vhtest::countStartingWith(lines, "get_option ctx1"));
    EXPECT_EQ(vhtest::countStartingWith(lines, "uninit ("), 0u);
  }
}

// Not Base64, or Base64 of no byte at all: the installer's proxy is dropped.
TEST_F(Delivery, AnUndecodableInstallerPasswordOnlyLogs) {
  for (const char* password : {"ab-d", "===="}) {
    SCOPED_TRACE(password);
    fs::remove(tree_.install() / "var/log/vhaur.log");
    fs::remove(record());
    // A store holding only the proxy, with no port, and the password under test.
    writeStore(
        std::string(R"({"global": {"installer": {"proxy": {"server": "proxy.example", "user": "u", "password": ")") +
        password + "\"}}}}");
    EXPECT_EQ(run({"-i", "0"}).exitCode, 0);
    EXPECT_NE(log().find("error: KELVO_MSGSEND: Failed to decrypt proxy password\n"), std::string::npos) << log();
    // The proxy option is still set once, with all three values null.
    EXPECT_EQ(vhtest::countStartingWith(calls(), "set_option (null) 12 (null) (null) (null)"), 1u);
  }
}

TEST_F(Delivery, WithoutALibraryTheSendFails) {
  fs::remove(tree_.install() / "lib/libqorva.so");
  EXPECT_EQ(run({"-i", "0"}).exitCode, 1);
  const std::string text = log();
  EXPECT_NE(text.find("error: KELVO_MSGSEND: vhcirrane_load failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("error: KELVO_MSGSEND: QORVALib is NULL\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(record()));
}

// The working-directory candidate is loaded only from a folder no one else can write;
// a library planted in a shared temporary folder never runs its constructor.
TEST_F(Delivery, WorkingDirectoryLibraryOnlyFromATrustedFolder) {
  // Leaves the working-directory copy as the only candidate.
  fs::remove(tree_.install() / "lib/libqorva.so");
  struct Case {
    const char* folder;
    mode_t mode;
    int exitCode;
  } cases[] = {{"private", 0755, 0}, {"shared", 01777, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(record());
    fs::remove(tree_.install() / "var/log/vhaur.log");
    fs::remove(record());
    const fs::path folder = tree_.base() / c.folder;
    fs::create_directories(folder);
    fs::copy_file(kStandin, folder / "libqorva.so");
    // The mode is set after the copy; the run then uses this folder as its working directory.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(run({"-i", "0"}, {}, folder.string()).exitCode, c.exitCode) << log();
    const std::vector<std::string> lines = calls();
    // An accepted library is loaded once through a path under /proc/self/fd/, so by an open
    // descriptor rather than by its name; a refused one is never loaded.
    EXPECT_EQ(vhtest::countStartingWith(lines, "load /proc/self/fd/"), c.exitCode == 0 ? 1u : 0u)
        << testing::PrintToString(lines);
    EXPECT_EQ(log().find("KELVO_MSGSEND: ./libqorva.so skipped: ") != std::string::npos, c.exitCode != 0) << log();
  }
}

}  // namespace
