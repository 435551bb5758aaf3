// The sender in process against the recording stand-in of the cloud client library:
// which library is bound, the options and calls it receives, how each answer is
// judged, and that every response and context is released once.
#include "reporter/message_sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/crypto/encoders.h"
#include "testing/log_capture.h"
#include "testing/other_account.h"
#include "testing/qorva_record.h"
#include "testing/scoped_env.h"
#include "testing/store_files.h"

namespace velmora::agent::kelvo {
namespace {
namespace fs = std::filesystem;
using namespace storetest;

const std::string kStandin = vhtest::qorvaStandin();
// The default server. A cloud instance such as "eu" is put in front as "eu." + kServer.
const std::string kServer = "cloud.test.invalid";
const std::string kClientId = "00000000-1111-2222-3333-444444444444";
const std::string kNulls = "(null) (null) (null)";

const char* const kEntryNames[] = {
#define NAME(name) #name,
    VHCIRRANE_ENTRIES(NAME, NAME)
#undef NAME
};

class SenderTest : public testing::Test {
 protected:
  // Members are built in declaration order, and files_ is declared before record_, so files_.dir()
  // already exists here.
  SenderTest() : record_("QORVA_STANDIN_RECORD", (files_.dir() / "calls").string()) {}

  // Each registry is backed by a store file of this name in the test folder, holding these values
  // and using the test keys.
  std::unique_ptr<SettingsRegistry> registryWith(const SettingsMap& values, const std::string& name) {
    return std::make_unique<SettingsRegistry>(files_.storeFile(name), files_.keys(), values);
  }
  // A sender over the stand-in (or the candidates given) with these daemon and own settings.
  std::unique_ptr<MessageSenderImpl> sender(const SettingsMap& daemon = {}, const SettingsMap& own = {},
                                            std::vector<LibraryCandidate> candidates = {{kStandin}}) {
    // Replacing daemon_ and own_ destroys the earlier registries. A sender made before holds own_
    // by reference and reads daemon_ through the lambda, so every test resets it before calling
    // again.
    daemon_ = registryWith(daemon, "quorind");
    own_ = registryWith(own, "own");
    SenderSetup setup;
    setup.candidates = std::move(candidates);
    setup.defaultServer = kServer;
    setup.clientId = kClientId;
    // Captures this, not the registry, so daemon_ is read at the time of each call.
    setup.daemonRegistry = [this]() -> const SettingsRegistryRead& { return *daemon_; };
    auto made = std::make_unique<MessageSenderImpl>(std::move(setup), *own_);
    // init runs here, so every option call and the library's init are already recorded when the
    // helper returns.
    made->init();
    return made;
  }
  // Tests remove the record file before each row, so this returns only that row's calls.
  std::vector<std::string> calls() const { return vhtest::recordedCalls(files_.dir() / "calls"); }
  // The proxy values of each recorded proxy option, in order.
  std::vector<std::string> proxyCalls() const {
    std::vector<std::string> out;
    // Option 12 is the proxy option, set before any context exists. The rest of the line is, for
    // example, "\"h:8080\" \"\" \"\"" or kNulls.
    const std::string prefix = "set_option (null) 12 ";
    for (const std::string& line : calls())
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }

  StoreFiles files_;
  vhtest::ScopedEnv record_;
  vhtest::LogCapture log_;
  std::unique_ptr<SettingsRegistry> daemon_, own_;
};

TEST_F(SenderTest, DeliversOneRequestAndReleasesEverythingOnce) {
  vhtest::ScopedEnv answer("QORVA_STANDIN_ANSWER", R"({"ok":1})");
  auto s = sender({{"/global/cloud/cloudInstance", stringValue("eu")}});
  const std::string request = R"({"id":1,"jsonrpc":"2.0"})";
  // Starting with "stale" shows that send replaces the response instead of appending to it.
  std::string response = "stale";
  EXPECT_TRUE(s->send(request, response));
  EXPECT_EQ(response, R"({"ok":1})");
  // The second send reuses ctx1 with no new init, and its response is numbered resp2.
  EXPECT_TRUE(s->send(request, response));
  // Destroying the sender is what records "uninit ctx1", which is expected exactly once and last.
  s.reset();

  // Server name (6), TLS (1), client id (13) and proxy (12) are set with no context, all before
  // init. The version is queried on ctx1. The ask_json lines carry the request's length, 24 bytes
  // here, and each is followed by that response's release.
  const std::vector<std::string> expected = {
      "load " + kStandin,
      "set_option (null) 6 \"eu." + kServer + "\"",
      "set_option (null) 1 1",
      "set_option (null) 13 \"" + kClientId + "\"",
      "set_option (null) 12 " + kNulls,
      "init 0",
      "get_option ctx1 2147483648 0",
      "ask_json ctx1 \"kelvo/input\" 10000 1 " + std::to_string(request.size()) + " 0 response:null",
      "request " + request,
      "free_response resp1",
      "ask_json ctx1 \"kelvo/input\" 10000 1 " + std::to_string(request.size()) + " 0 response:null",
      "request " + request,
      "free_response resp2",
      "uninit ctx1",
  };
  EXPECT_EQ(calls(), expected);
  const std::vector<std::string> info = log_.texts(LOG_LEVEL_INFO);
  // Exactly three info lines: the load, the init and the version.
  ASSERT_EQ(info.size(), 3u) << testing::PrintToString(log_.texts());
  // Only the prefix is checked, because the load address differs from run to run.
  EXPECT_TRUE(info[0].starts_with("KELVO_MSGSEND: qorva library loaded at address 0x")) << info[0];
  EXPECT_EQ(info[1], "KELVO_MSGSEND: QORVA initialization successful");
  EXPECT_EQ(info[2], "KELVO_MSGSEND: QORVA library version: stand-in 1.0");
  EXPECT_TRUE(log_.texts(LOG_LEVEL_ERROR).empty());
  // Checked after the sender is gone, so the recorded load address outlives it.
  EXPECT_NE(qorvaLoadAddress(), 0u);
}

TEST_F(SenderTest, ServerNameFromTheCloudInstance) {
  struct Case {
    std::optional<SettingValue> instance;
    std::string server;
  } cases[] = {
      {stringValue("eu"), "eu." + kServer}, {stringValue("global"), kServer}, {stringValue("<default>"), kServer},
      {stringValue(""), kServer},           {std::nullopt, kServer},          {intValue(4), kServer},
  };
  for (const Case& c : cases) {
    // &c - cases is the row's index.
    SCOPED_TRACE(testing::Message() << "row " << &c - cases << ", server " << c.server);
    // With the file removed, calls() starts with this row's load line, so at(1) is its server
    // option.
    fs::remove(files_.dir() / "calls");
    SettingsMap daemon;
    if (c.instance) daemon["/global/cloud/cloudInstance"] = *c.instance;
    // Reset at once: only the calls made during init matter here.
    sender(daemon).reset();
    // Only the string "eu" adds a prefix. "global", "<default>", an empty string, no value and a
    // non-string value all give the plain server.
    EXPECT_EQ(calls().at(1), "set_option (null) 6 \"" + c.server + "\"");
  }
}

// Every way the library can answer: what is logged, whether send succeeds, and that the
// calls made are released once. Rows that only log still deliver.
TEST_F(SenderTest, EachFailureOfTheLibrary) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> errors;  // after init and one send of a request
    bool delivered;
    bool responds = true;  // ask_json hands back a response to release
  } cases[] = {
      {"server_name_option",
       {{"QORVA_STANDIN_FAIL_SET_OPTION_6", "7"}},
       {"QORVALib->set_option VHCIRRANE_OPT_SERVER_NAME returned 7 | stand-in error 7", "QORVACtx is NULL"},
       false},
      {"tls_option",
       {{"QORVA_STANDIN_FAIL_SET_OPTION_1", "8"}},
       {"QORVALib->set_option VHCIRRANE_OPT_USE_SSL returned 8 | stand-in error 8", "QORVACtx is NULL"},
       false},
      {"client_id_option_only_logs",
       {{"QORVA_STANDIN_FAIL_SET_OPTION_13", "9"}},
       {"QORVALib->set_option VHCIRRANE_OPT_CLIENT_ID returned 9 | stand-in error 9"},
       true},
      {"proxy_option_only_logs",
       {{"QORVA_STANDIN_FAIL_SET_OPTION_12", "10"}},
       {"QORVALib_->set_option VHCIRRANE_OPT_PROXY returned 10 | stand-in error 10"},
       true},
      {"init",
       {{"QORVA_STANDIN_FAIL_INIT", "11"}},
       {"QORVALib->init returned 11 | stand-in error 11", "QORVACtx is NULL"},
       false},
      {"init_without_text",
       {{"QORVA_STANDIN_FAIL_INIT", "4"}, {"QORVA_STANDIN_NO_TEXT", "1"}},
       {"QORVALib->init returned 4 | ", "QORVACtx is NULL"},
       false},
      {"null_context",
       {{"QORVA_STANDIN_NULL_CONTEXT", "1"}},
       {"context is NULL after QORVALib->init returned 0", "QORVACtx is NULL"},
       false},
      {"version_query_only_logs",
       {{"QORVA_STANDIN_FAIL_GET_OPTION", "12"}},
       {"QORVALib->get_option VHCIRRANE_OPT_VERSION_STRING returned 12 | stand-in error 12"},
       true},
      {"null_version_only_logs",
       {{"QORVA_STANDIN_NULL_VERSION", "1"}},
       {"version is NULL after get_option VHCIRRANE_OPT_VERSION_STRING returned 0"},
       true},
      {"ask_json",
       {{"QORVA_STANDIN_FAIL_ASK_JSON", "13"}},
       {"QORVALib->ask_json returned 13 | stand-in error 13"},
       false,
       false},
      {"null_response",
       {{"QORVA_STANDIN_NULL_RESPONSE", "1"}},
       {"response is NULL after QORVALib->ask_json returned 0"},
       false,
       false},
      {"status", {{"QORVA_STANDIN_STATUS", "3"}}, {"response status is 3"}, false},
      {"two_answers", {{"QORVA_STANDIN_ANSWERS", "2"}}, {"response no_of_a is 2"}, false},
      {"no_answer", {{"QORVA_STANDIN_ANSWERS", "0"}}, {"response no_of_a is 0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(files_.dir() / "calls");
    log_.clear();
    // The variables are set before the sender exists, so init already meets the failures. They
    // live as long as env does, which is this row only.
    std::vector<std::unique_ptr<vhtest::ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<vhtest::ScopedEnv>(k, v));
    auto s = sender();
    std::string response;
    EXPECT_EQ(s->send("{}", response), c.delivered);
    // The response is empty exactly when send fails.
    EXPECT_EQ(response.empty(), !c.delivered);
    // The reset comes before counting, so uninit is already recorded.
    s.reset();
    std::vector<std::string> expected;
    for (const std::string& e : c.errors) expected.push_back("KELVO_MSGSEND: " + e);
    EXPECT_EQ(log_.texts(LOG_LEVEL_ERROR), expected);

    const std::vector<std::string> lines = calls();
    const size_t asked = vhtest::countStartingWith(lines, "ask_json ");
    // Each ask_json that handed back a response is released once. Rows where none came back must
    // release nothing.
    EXPECT_EQ(vhtest::countStartingWith(lines, "free_response resp"), c.responds ? asked : 0u);
    // No release is ever called with a null response.
    EXPECT_EQ(vhtest::countStartingWith(lines, "free_response ("), 0u);
    // A context exists exactly when the version query ran on ctx1. It must be uninitialised once,
    // and a null one never.
    const bool hasContext = vhtest::countStartingWith(lines, "get_option ctx1") == 1;
    EXPECT_EQ(vhtest::countStartingWith(lines, "uninit ctx1"), hasContext ? 1u : 0u);
    EXPECT_EQ(vhtest::countStartingWith(lines, "uninit ("), 0u);
  }
}

TEST_F(SenderTest, RefusesBeforeTheLibrary) {
  struct Case {
    std::string request;
    std::string service;
    std::vector<LibraryCandidate> candidates;
    std::vector<std::string> errors;
  } cases[] = {
      {"", "kelvo/input", {{kStandin}}, {"message is empty"}},
      {"{}", "", {{kStandin}}, {"service is empty"}},
      {"{}", "kelvo/input", {}, {"vhcirrane_load failed", "QORVALib is NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.errors));
    log_.clear();
    // s from the previous row is destroyed at the end of that row's body, so its registries can be
    // replaced here.
    daemon_ = registryWith({}, "quorind");
    own_ = registryWith({}, "own");
    SenderSetup setup;
    // With no candidates, init logs the failed load and send then logs the missing library, giving
    // two errors.
    setup.candidates = c.candidates;
    setup.serviceName = c.service;
    setup.daemonRegistry = [this]() -> const SettingsRegistryRead& { return *daemon_; };
    MessageSenderImpl s(std::move(setup), *own_);
    s.init();
    // "x" shows that send clears the response even when it refuses.
    std::string response = "x";
    EXPECT_FALSE(s.send(c.request, response));
    EXPECT_EQ(response, "");
    std::vector<std::string> expected;
    for (const std::string& e : c.errors) expected.push_back("KELVO_MSGSEND: " + e);
    EXPECT_EQ(log_.texts(LOG_LEVEL_ERROR), expected);
  }
  // The record file is not removed between rows, so this covers all three rows.
  EXPECT_EQ(vhtest::countStartingWith(calls(), "ask_json"), 0u);
}

// The first candidate that loads with all 36 names wins; a missing file or a library
// lacking any one name is passed over.
TEST_F(SenderTest, CandidateSearch) {
  for (const char* name : kEntryNames) {
    EXPECT_EQ(loadCirraneApi({{vhtest::qorvaStandinLacking(name)}}), nullptr) << name;
  }
  fs::remove(files_.dir() / "calls");
  CirraneApiPtr api =
      loadCirraneApi({{"/nonexistent/libqorva.so"}, {vhtest::qorvaStandinLacking("connect_register")}, {kStandin}});
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->connect_register, nullptr);
  EXPECT_NE(api->vhcirrane_gen_upload_async, nullptr);
  // The expected calls hold no unload line for either library.
  api.reset();
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"load " + vhtest::qorvaStandinLacking("connect_register"), "load " + kStandin}));
}

// A candidate in a folder anyone may write to is never loaded: planted there, its
// constructor would run with the reporter's rights.
TEST_F(SenderTest, TrustedOwnerCandidateIsCheckedBeforeLoading) {
  struct Case {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    bool symlink;
    bool loaded;
  } cases[] = {
      {"private_folder", 0755, 0755, false, true},         {"sticky_world_writable_folder", 01777, 0755, false, false},
      {"group_writable_folder", 0775, 0755, false, false}, {"world_writable_file", 0755, 0757, false, false},
      {"symbolic_link", 0755, 0755, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own folder named after the row, so earlier rows leave nothing behind.
    const fs::path folder = files_.dir() / c.name;
    fs::create_directories(folder);
    const fs::path library = folder / "libqorva.so";
    if (c.symlink) {
      fs::create_symlink(kStandin, library);
    } else {
      fs::copy_file(kStandin, library);
      ASSERT_EQ(::chmod(library.c_str(), c.fileMode), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    fs::remove(files_.dir() / "calls");
    log_.clear();
    // The candidate carries the flag true. CandidateSearch's candidates give the path alone.
    CirraneApiPtr api = loadCirraneApi({{library.string(), true}});
    EXPECT_EQ(api != nullptr, c.loaded);
    EXPECT_EQ(vhtest::countStartingWith(calls(), "load "), c.loaded ? 1u : 0u);
    // A refused candidate leaves no load line and exactly one log line containing "skipped: ".
    EXPECT_EQ(log_.count("KELVO_MSGSEND: " + library.string() + " skipped: "), c.loaded ? 0u : 1u)
        << testing::PrintToString(log_.texts());
    api.reset();
    ::chmod(folder.c_str(), 0755);
  }
  // A link another account planted above the library, to a private folder holding one, is
  // not followed: the candidate is skipped with one line.
  if (vhtest::canActAsOtherAccount()) {
    // The base folder is opened to 0755 so the other account can reach shared.
    ASSERT_EQ(::chmod(files_.dir().path().c_str(), 0755), 0);
    fs::create_directories(files_.dir() / "shared");
    // Mode 0777 without the sticky bit: anyone may create entries in it.
    ASSERT_EQ(::chmod((files_.dir() / "shared").c_str(), 0777), 0);
    // The other account links shared/sub to private_folder, whose libqorva.so the first row
    // loaded. The path leads to an accepted library, yet it is refused because of the link.
    ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink("../private_folder", files_.dir() / "shared/sub"); }), 0);
    const std::string planted = (files_.dir() / "shared/sub/libqorva.so").string();
    log_.clear();
    fs::remove(files_.dir() / "calls");
    EXPECT_EQ(loadCirraneApi({{planted, true}}), nullptr);
    EXPECT_EQ(vhtest::countStartingWith(calls(), "load "), 0u);
    EXPECT_EQ(log_.texts(), std::vector<std::string>{"KELVO_MSGSEND: " + planted +
                                                     " skipped: a link on its path is in a folder others can write"});
  }
  // A missing file is passed over without a word.
  log_.clear();
  // A missing flagged candidate gives nullptr and logs nothing.
  EXPECT_EQ(loadCirraneApi({{(files_.dir() / "none/libqorva.so").string(), true}}), nullptr);
  EXPECT_TRUE(log_.texts().empty());
}

// The proxy option: the installer's proxy of the daemon's registry when it applies,
// else the own cloud settings' proxy.
TEST_F(SenderTest, ProxyOptionFromTheInstallerOrTheCloudSettings) {
  // The six bytes include a space, and the decoded password must come back as "s3c rt" exactly.
  const std::string encoded = encodeSecretText(std::vector<unsigned char>{'s', '3', 'c', ' ', 'r', 't'});
  // The own cloud settings' proxy is enabled, so it records as "own.example:81" "ou" "op".
  const SettingsMap ownProxy = {{"/global/cloud/proxy/enabled", boolValue(true)},
                                {"/global/cloud/proxy/host", stringValue("own.example")},
                                {"/global/cloud/proxy/port", intValue(81)},
                                {"/global/cloud/proxy/username", stringValue("ou")},
                                {"/global/cloud/proxy/password", stringValue("op")}};
  // The server is always given with its scheme, and the recorded host is "inst.example". The port,
  // user and password are stored only when given or non-empty.
  auto installer = [](std::optional<SettingValue> port, std::string user, std::string password) {
    SettingsMap m = {{"/global/installer/proxy/server", stringValue("https://inst.example")}};
    if (port) m["/global/installer/proxy/port"] = *port;
    if (!user.empty()) m["/global/installer/proxy/user"] = stringValue(user);
    if (!password.empty()) m["/global/installer/proxy/password"] = stringValue(password);
    return m;
  };
  struct Case {
    const char* name;
    SettingsMap daemon;
    SettingsMap own;
    std::string proxy;
    std::vector<std::string> errors = {};
  } cases[] = {
      {"nothing", {}, {}, kNulls},
      {"own_cloud_proxy", {}, ownProxy, R"("own.example:81" "ou" "op")"},
      {"installer_port", installer(intValue(3128), "", ""), ownProxy, R"("inst.example:3128" "" "")"},
      {"installer_port_zero", installer(intValue(0), "", ""), {}, R"("inst.example:0" "" "")"},
      {"installer_port_too_large", installer(intValue(70000), "", ""), {}, R"("inst.example:8080" "" "")"},
      {"installer_port_negative", installer(intValue(-1), "", ""), {}, R"("inst.example:8080" "" "")"},
      {"installer_port_text", installer(stringValue("3128"), "", ""), {}, R"("inst.example:8080" "" "")"},
      {"installer_no_port", installer(std::nullopt, "", ""), {}, R"("inst.example:8080" "" "")"},
      {"installer_password_decoded",
       installer(intValue(1), "user", encoded),
       {},
       R"("inst.example:1" "user" "s3c rt")"},
      {"installer_user_without_password", installer(intValue(1), "user", ""), {}, R"("inst.example:1" "user" "")"},
      {"installer_password_without_user_not_decoded",
       installer(intValue(1), "", encoded),
       {},
       "\"inst.example:1\" \"\" \"" + encoded + "\""},
      {"installer_password_not_decodable",
       installer(intValue(1), "user", "ab-d"),
       ownProxy,
       R"("own.example:81" "ou" "op")",
       {"Failed to decrypt proxy password"}},
      {"installer_password_decodes_to_nothing",
       installer(intValue(1), "user", "===="),
       ownProxy,
       R"("own.example:81" "ou" "op")",
       {"Failed to decrypt proxy password"}},
      {"installer_empty_server", {{"/global/installer/proxy/server", stringValue("")}}, {}, kNulls},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(files_.dir() / "calls");
    log_.clear();
    sender(c.daemon, c.own).reset();
    // Each sender sets the proxy option exactly once during init.
    EXPECT_EQ(proxyCalls(), std::vector<std::string>{c.proxy});
    std::vector<std::string> expected;
    for (const std::string& e : c.errors) expected.push_back("KELVO_MSGSEND: " + e);
    EXPECT_EQ(log_.texts(LOG_LEVEL_ERROR), expected);
  }
  // A value at exactly /global/cloud/proxy of the daemon's store sets the installer's aside.
  fs::remove(files_.dir() / "calls");
  SettingsMap daemon = installer(intValue(1), "", "");
  // Even a bool value here sets the installer's proxy aside. The own settings are empty, so the
  // result is kNulls.
  daemon["/global/cloud/proxy"] = boolValue(true);
  sender(daemon).reset();
  EXPECT_EQ(proxyCalls(), std::vector<std::string>{kNulls});
}

TEST_F(SenderTest, LaterCloudSettingChangesReachTheProxyOption) {
  auto s = sender();
  // Changing the host while the proxy is disabled makes no option call.
  own_->set("/global/cloud/proxy/host", "h");  // the proxy stays disabled: no change
  // Enabling without a port gives "h:8080".
  own_->set("/global/cloud/proxy/enabled", true);
  own_->set("/global/cloud/proxy/port", int64_t{3128});
  s.reset();
  // After teardown, changes reach no library, so no fourth entry appears.
  own_->set("/global/cloud/proxy/enabled", false);  // after teardown: nothing is called
  // The expected entries are init's nulls, then one per change after enabling.
  EXPECT_EQ(proxyCalls(), (std::vector<std::string>{kNulls, R"("h:8080" "" "")", R"("h:3128" "" "")"}));
}

}  // namespace
}  // namespace velmora::agent::kelvo
