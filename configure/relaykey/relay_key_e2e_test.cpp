// vhconfigure --configure-quilleth run as a child process on a temporary installation
// tree: the store is decrypted with the openssl command line, the XML read with
// xmllint, and the encoded key decoded with the default key of encoded secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/crypto/build_keys.h"
#include "agent/crypto/encoders.h"
#include "configure/relaykey/relay_key.h"
#include "testing/fake_programs.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSettings = R"(<?xml version="1.0"?>
<settings>
  <key value="old"/>
  <relay port="8443"/>
</settings>
)";

class RelayKeyAction : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(store().parent_path());
    fs::copy_file(keys_.stateFile(), store().parent_path() / ".state");
    vhtest::FakePrograms(tree_.bin()).linkReal("xmllint");
  }
  fs::path store() const { return tree_.install() / "var/cache/settings.quorind.enc"; }
  fs::path xml() const { return tree_.install() / "etc/generalSettings.xml"; }

  vhtest::RunResult configure(const std::string& shellPrefix = "") const {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    return vhtest::run({"/bin/sh", "-c", shellPrefix + "exec \"$0\" --logger \"$1\" --configure-quilleth",
                        vhtest::builtProgram("vhconfigure"), (tree_.base() / "tool.log").string()},
                       options);
  }
  // The relay key the store holds, decrypted by openssl; empty when there is none.
  std::string storedKey() const {
    if (!fs::exists(store())) return "";
    std::string text = keys_.opensslDecrypt(vhtest::readFile(store()), velmora::agent::storeKey());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    const json doc = json::parse(text);
    const json* key = &doc;
    for (const char* part : {"modules", "relay", "key"}) {
      if (!key->contains(part)) return "";
      key = &(*key)[part];
    }
    return key->get<std::string>();
  }
  std::string xmlValue() const {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    return vhtest::run({(tree_.bin() / "xmllint").string(), "--xpath", "string(/settings/key/@value)", xml().string()},
                       options)
        .out;
  }

  velmora::agent::storetest::StoreFiles keys_;
  vhtest::InstallTree tree_;
};

TEST_F(RelayKeyAction, EachRunStoresANewKeyAndWritesItsEncodedForm) {
  tree_.writeInstall("etc/generalSettings.xml", kSettings);
  std::vector<std::string> keys;
  for (int run = 0; run < 2; ++run) {
    const auto r = configure();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Configure quilleth key returned: 0\n");
    EXPECT_EQ(r.err, "");

    const std::string key = storedKey();
    EXPECT_EQ(key.size(), 56u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << key;
    std::string encoded = xmlValue();
    ASSERT_TRUE(encoded.ends_with("\n"));
    encoded.pop_back();
    EXPECT_EQ(encoded.size(), 76u);
    EXPECT_TRUE(encoded.ends_with("=") && !encoded.ends_with("==")) << encoded;
    velmora::agent::SecureBytes decoded;
    ASSERT_TRUE(BlowFish::decode(encoded, decoded));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data())), key);

    // The key is in no output and no log line; the rest of the file stays.
    EXPECT_EQ(vhtest::readFile(tree_.base() / "tool.log").find(key), std::string::npos);
    EXPECT_NE(vhtest::readFile(xml()).find("<relay port=\"8443\"/>"), std::string::npos);
    EXPECT_EQ(vhtest::fileMode(xml()), 0600u);
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(RelayKeyAction, AnXmlFailureLeavesTheNewKeyInTheStore) {
  struct Case {
    const char* name;
    const char* content;
    std::string err;
  } cases[] = {
      {"no_attribute", "<settings><key/></settings>", "nothing found for \"/settings/key/@value\"\n"},
      {"no_file", nullptr, "cannot access \"" + xml().string() + "\"\n"},
      {"unparsable", "<settings>", "failed to parse \"" + xml().string() + "\"\n"},
  };
  for (const Case& c : cases) {
    fs::remove(xml());
    if (c.content != nullptr) tree_.writeInstall("etc/generalSettings.xml", c.content);
    const std::string before = storedKey();
    const auto r = configure();
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "Configure quilleth key returned: 1\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(storedKey().size(), 56u) << c.name;
    EXPECT_NE(storedKey(), before) << c.name;
    if (c.content != nullptr) {
      EXPECT_EQ(vhtest::readFile(xml()), c.content) << c.name;
    }
  }
}

// A store that cannot be saved (a file-size limit) fails the action before the XML
// is touched, so the relay component never holds a key the store lacks.
TEST_F(RelayKeyAction, AFailedSaveOfTheStoreLeavesTheXmlAlone) {
  tree_.writeInstall("etc/generalSettings.xml", kSettings);
  const auto r = configure("trap '' XFSZ; ulimit -f 0; ");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Configure quilleth key returned: 1\n");
  EXPECT_NE(r.err.find("could not be saved"), std::string::npos) << r.err;
  EXPECT_EQ(vhtest::readFile(xml()), kSettings);
  EXPECT_EQ(storedKey(), "");
}

}  // namespace
