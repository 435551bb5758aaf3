/*
 * Tests each editor on its own file in a fresh temporary installation, comparing the file's text
 * afterwards and what the editor writes on its error stream. runEdits drives the table rows for
 * the text editors. The other tests build folders, links, FIFOs, foreign owners and file-size
 * limits to check several behaviours. These include the qzr folder walk, the sdk and daemon files,
 * and how component files are replaced: through links, with owner and mode kept, and whole or not
 * at all. They also check that a file is never read when it is a FIFO or hard-linked in a folder
 * the component's account controls.
 */
#include "configure/logging/logging_editors.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "configure/logging/logging_test_fixture.h"
#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A file's text, or nothing when it does not exist.
std::optional<std::string> textOf(const fs::path& path) {
  // symlink_status looks at the link itself, so a link counts as present even when its target is
  // missing.
  if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
  return vhtest::readFile(path);
}

// One edit of one file: its text before (nothing: missing), after (nothing: missing)
// and what the editor says on standard error.
struct EditCase {
  const char* name;
  std::optional<std::string> before;
  bool enable;
  std::optional<std::string> after;
  // By default the editor is expected to say nothing.
  std::string err = "";
};

// Each row gets its own TempDir, so no row sees another's file. The parent folder is always made,
// so only the file's own presence varies between rows.
void runEdits(const std::string& relative, const std::vector<EditCase>& cases,
              const std::function<void(bool, const std::string&, std::ostream&)>& edit) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir tmp;
    const fs::path file = tmp / "install" / relative;
    fs::create_directories(file.parent_path());
    // A missing before leaves the folder empty, which checks that the editor does not create the
    // file.
    if (c.before) tmp.write(fs::path("install") / relative, *c.before);
    std::ostringstream said;
    edit(c.enable, (tmp / "install").string(), said);
    std::string err = said.str();
    const std::string prefix = (tmp / "install").string();
    // Every occurrence of the temporary install path becomes "<install>", so the expected messages
    // do not depend on where the temporary folder lands.
    for (size_t at; (at = err.find(prefix)) != std::string::npos;) err.replace(at, prefix.size(), "<install>");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(textOf(file), c.after);
  }
}

// An object is rewritten with sorted keys, three-space indents and a final newline, and "{}" and
// null both gain a "log" object. Arrays, strings, invalid text and empty text are left as they are
// without a word. A non-object "log" is reported and left unchanged, and a missing file stays
// missing.
TEST(AgentLogLevel, SetsLogLevelAndKeepsTheRest) {
  const std::string agent = R"({"other": [1, 2], "log": {"file": "agent.log", "level": "debug"}})";
  runEdits("etc/stelkng/stelkng.jso",
           {
               {"enable", agent, true,
                "{\n   \"log\": {\n      \"file\": \"agent.log\",\n      \"level\": \"trace\"\n   },\n"
                "   \"other\": [\n      1,\n      2\n   ]\n}\n"},
               {"disable", agent, false,
                "{\n   \"log\": {\n      \"file\": \"agent.log\",\n      \"level\": \"info\"\n   },\n"
                "   \"other\": [\n      1,\n      2\n   ]\n}\n"},
               {"log_created", "{}", true, "{\n   \"log\": {\n      \"level\": \"trace\"\n   }\n}\n"},
               {"null_document", "null", false, "{\n   \"log\": {\n      \"level\": \"info\"\n   }\n}\n"},
               {"array_untouched", "[1]", true, "[1]"},
               {"string_untouched", "\"x\"", true, "\"x\""},
               {"invalid_untouched", "{\"log\": ", true, "{\"log\": "},
               {"empty_untouched", "", true, ""},
               {"log_not_an_object", R"({"log": 5})", true, R"({"log": 5})",
                "failed to set the log level in <install>/etc/stelkng/stelkng.jso: \"log\" is not an object\n"},
               {"missing_not_created", std::nullopt, true, std::nullopt},
           },
           setAgentLogLevel);
}

// Only the first level span changes. A "</level>" before the first "<level>" is not taken as its
// end, and an opening tag with no close after it leaves the file alone.
TEST(LogSettingsLevel, ReplacesTheFirstLevelSpan) {
  runEdits("etc/logsettings.xml",
           {
               {"enable", "<log>\n  <level>debug</level>\n  <level>x</level>\n</log>\n", true,
                "<log>\n  <level>trace</level>\n  <level>x</level>\n</log>\n"},
               {"disable", "<level>trace</level>", false, "<level>info</level>"},
               // A closing tag before the opening one is not its end.
               {"stray_close_before", "<!-- </level> -->\n<level>debug</level>\n", true,
                "<!-- </level> -->\n<level>trace</level>\n"},
               {"no_close_after_open", "</level><level>debug", true, "</level><level>debug"},
               {"no_level", "<log/>", true, "<log/>"},
               {"missing_not_created", std::nullopt, true, std::nullopt},
           },
           setLogSettingsLevel);
}

// The net category's first priority and root's priority hold "debug"; root's priority is not
// root's first child. The second priority, the one under "other" and the childless category must
// all stay as written.
const char* kLoggerXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<configuration>\n"
    "  <category name=\"net\">\n"
    "    <priority value=\"debug\" scope=\"all\"/>\n"
    "    <priority value=\"keep\"/>\n"
    "  </category>\n"
    "  <other>\n"
    "    <priority value=\"keep\"/>\n"
    "  </other>\n"
    "  <root>\n"
    "    <appender-ref ref=\"file\"/>\n"
    "    <priority value=\"debug\"/>\n"
    "  </root>\n"
    "  <category name=\"empty\"/>\n"
    "</configuration>\n";

// The expected rewrite puts "value" after "scope" on the net priority. Every other line keeps
// kLoggerXml's text.
std::string loggerXmlWith(const std::string& value) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<configuration>\n"
             "  <category name=\"net\">\n"
             "    <priority scope=\"all\" value=\"") +
         value +
         "\"/>\n"
         "    <priority value=\"keep\"/>\n"
         "  </category>\n"
         "  <other>\n"
         "    <priority value=\"keep\"/>\n"
         "  </other>\n"
         "  <root>\n"
         "    <appender-ref ref=\"file\"/>\n"
         "    <priority value=\"" +
         value +
         "\"/>\n"
         "  </root>\n"
         "  <category name=\"empty\"/>\n"
         "</configuration>\n";
}

// XML that does not parse, or an empty file, is left as it is without a word.
TEST(LoggerCategories, SetsTheFirstPriorityOfEachCategoryAndRoot) {
  runEdits("etc/trelvik-logger-cl.xml",
           {
               {"enable", kLoggerXml, true, loggerXmlWith("trace")},
               {"disable", kLoggerXml, false, loggerXmlWith("info")},
               {"not_xml", "<configuration>", true, "<configuration>"},
               {"empty", "", true, ""},
               {"missing_not_created", std::nullopt, true, std::nullopt},
           },
           setLoggerCategories);
}

// Neither the DTD reference nor the external entity may be loaded. The secret's text must not
// appear, the entity reference stays as written, and the priority is still set.
TEST(LoggerCategories, LoadsNoExternalEntityNorDtd) {
  vhtest::TempDir tmp;
  const fs::path secret = tmp.write("secret.txt", "SECRET-CONTENT");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE configuration SYSTEM \"http://127.0.0.1:9/logger.dtd\" [\n"
      "  <!ENTITY leak SYSTEM \"file://" +
      secret.string() +
      "\">\n"
      "]>\n"
      "<configuration><root><priority value=\"debug\">&leak;</priority></root></configuration>\n";
  const fs::path file = tmp.write("install/etc/trelvik-logger-cl.xml", xml);
  std::ostringstream err;
  setLoggerCategories(true, (tmp / "install").string(), err);
  EXPECT_EQ(err.str(), "");
  const std::string after = vhtest::readFile(file);
  EXPECT_EQ(after.find("SECRET-CONTENT"), std::string::npos) << after;
  EXPECT_NE(after.find("&leak;"), std::string::npos) << after;
  EXPECT_NE(after.find("<priority value=\"trace\">"), std::string::npos) << after;
}

// Only base and folders whose names start with "qzr_" are written, and a link to a folder counts
// as a folder. A plain file with that prefix is skipped, and so is "other".
TEST(QzrLogging, WritesTheTemplateIntoBaseAndEachQzrFolder) {
  vhtest::TempDir tmp;
  const fs::path install = tmp / "install", modules = install / "var/lib/modules/qzr";
  for (const char* d : {"base", "qzr_one", "other", "real"}) fs::create_directories(modules / d);
  fs::create_symlink(modules / "real", modules / "qzr_link");  // a link to a folder counts
  tmp.write("install/var/lib/modules/qzr/qzr_file", "not a folder");
  std::ostringstream err;
  setQzrLogging(true, install.string(), err);
  EXPECT_EQ(err.str(), "");
  for (const char* d : {"base", "qzr_one", "real"})
    EXPECT_EQ(textOf(modules / d / "qzr.ini"), loggingtest::qzrIni(install.string())) << d;
  EXPECT_FALSE(fs::exists(modules / "other/qzr.ini"));
  EXPECT_TRUE(fs::is_directory(install / "var/log/events"));

  // Disabling deletes each qzr.ini it wrote but leaves the link itself in place.
  setQzrLogging(false, install.string(), err);
  for (const char* d : {"base", "qzr_one", "real"}) EXPECT_FALSE(fs::exists(modules / d / "qzr.ini")) << d;
  EXPECT_TRUE(fs::is_symlink(modules / "qzr_link"));
}

// The modules folder belongs to a component's account, which has put a link to a folder
// of root's in place of "qzr": that is no qzr folder, so nothing is listed or edited
// there, and nothing is reported.
TEST(QzrLogging, AQzrFolderThatIsAPlantedLinkIsNone) {
  // Acting as another account needs root, so elsewhere the test is skipped.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  vhtest::TempDir tmp;
  // Lets the other account traverse the temporary folder.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path install = tmp / "install", modules = install / "var/lib/modules";
  // Two parent_path calls give the secret folder that holds base/qzr.ini. qzr_a is added beside
  // it, so the folder looks like a qzr folder from inside.
  const fs::path secret = tmp.write("secret/base/qzr.ini", "root's", 0600).parent_path().parent_path();
  fs::create_directories(secret / "qzr_a");
  fs::permissions(secret, fs::perms::owner_all);
  fs::create_directories(modules);
  // modules belongs to the other account, so the link it plants in place of "qzr" is one the
  // editor must refuse.
  ASSERT_EQ(::chown(modules.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  const fs::path qzr = modules / "qzr";
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              if (::symlink(secret.c_str(), qzr.c_str()) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  // Both directions return true and say nothing, as if there were no qzr folder.
  for (bool enable : {true, false}) {
    std::ostringstream err;
    EXPECT_TRUE(setQzrLogging(enable, install.string(), err)) << enable;
    EXPECT_EQ(err.str(), "") << enable;
  }
  // root's file is untouched, no qzr.ini appears in qzr_a, and no events folder is made.
  EXPECT_EQ(textOf(secret / "base/qzr.ini"), "root's");
  EXPECT_FALSE(fs::exists(secret / "qzr_a/qzr.ini"));
  EXPECT_FALSE(fs::exists(install / "var/log/events"));
}

TEST(QzrLogging, MissingFoldersAndFiles) {
  vhtest::TempDir tmp;
  const fs::path install = tmp / "install", modules = install / "var/lib/modules/qzr";
  std::ostringstream err;
  setQzrLogging(true, install.string(), err);  // no modules folder: nothing at all
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::exists(install / "var/log/events"));

  // With qzr_a but no base folder, the base failure is reported, yet qzr_a is still written: each
  // folder is handled on its own.
  fs::create_directories(modules / "qzr_a");  // no base folder
  err.str("");
  setQzrLogging(true, install.string(), err);
  EXPECT_EQ(err.str(), "failed to open qzr ini file " + (modules / "base/qzr.ini").string() + "\n");
  EXPECT_EQ(textOf(modules / "qzr_a/qzr.ini"), loggingtest::qzrIni(install.string()));
  err.str("");
  setQzrLogging(false, install.string(), err);
  setQzrLogging(false, install.string(), err);  // deleting what is gone is no error
  EXPECT_EQ(err.str(), "");

  // A non-empty directory in qzr.ini's place cannot be deleted, and that failure is reported.
  fs::create_directories(modules / "base/qzr.ini/inside");  // cannot be deleted
  err.str("");
  setQzrLogging(false, install.string(), err);
  EXPECT_EQ(err.str(), "failed to delete qzr ini file " + (modules / "base/qzr.ini").string() + "\n");
}

TEST(QzrLogging, TemplateNamesTheInstallation) {
  const std::string text = qzrIniText("/opt/x");
  // 12 newlines means 13 lines with no newline after the last.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12) << "13 lines, none after the last";
  EXPECT_NE(text.find("Debug.LogFileName = \"/opt/x/var/log/qzrlog.dat\"\n"), std::string::npos);
  EXPECT_NE(text.find("Debug.EventsSavePath = \"/opt/x/var/log/events\"\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Record.FileName = \"/opt/x/var/log/records.db\"\nRecord.AppendToExistingRecord = true"));
  // No "%1%" placeholder is left unreplaced.
  EXPECT_EQ(text.find("%1%"), std::string::npos);
}

TEST(SdkLogIni, LivesAtTheRoot) {
  vhtest::TempDir root;
  std::ostringstream err;
  writeSdkLogIni(true, root.path(), err);
  EXPECT_EQ(textOf(root / "sdk_log.ini"), "*=2\n");
  // The file is created with mode 0644.
  EXPECT_EQ(vhtest::fileMode(root / "sdk_log.ini"), 0644u);
  writeSdkLogIni(false, root.path(), err);
  EXPECT_FALSE(fs::exists(root / "sdk_log.ini"));
  // Deleting a file that is already gone says nothing.
  writeSdkLogIni(false, root.path(), err);
  EXPECT_EQ(err.str(), "");

  err.str("");
  // Writing into a root folder that does not exist fails to open the file. Deleting a non-empty
  // directory in its place fails too. Both messages appear, in that order.
  writeSdkLogIni(true, root / "missing", err);
  fs::create_directories(root / "sdk_log.ini/inside");
  writeSdkLogIni(false, root.path(), err);
  EXPECT_EQ(err.str(), "failed to open cst init file\nfailed to delete init file\n");
}

TEST(CloudClientLogFile, SetsOrRemovesTheLogFileLines) {
  const std::string log = "/opt/x/var/log/qorva.log";
  // Adapts the editor, which takes the ini path and the log path, to the runEdits signature.
  const auto edit = [&](bool enable, const std::string& install, std::ostream& err) {
    setCloudClientLogFile(enable, fs::path(install) / "etc/qorva.ini", log, err);
  };
  // Enable rewrites every line naming LogFile, commented or without spaces, and appends one when
  // there is none. Disable drops all of them. Both leave a final newline.
  runEdits("etc/qorva.ini",
           {
               {"enable_replaces_every_mention", "[main]\nServer = a\n# LogFile = old\nLogFile=/old\nLast = b", true,
                "[main]\nServer = a\nLogFile = " + log + "\nLogFile = " + log + "\nLast = b\n"},
               {"enable_appends", "[main]\nServer = a", true, "[main]\nServer = a\nLogFile = " + log + "\n"},
               {"enable_empty", "", true, "LogFile = " + log + "\n"},
               {"disable_removes", "[main]\n# LogFile = old\nLogFile = /x\nLast = b", false, "[main]\nLast = b\n"},
               {"disable_without", "a\nb\n", false, "a\nb\n"},
               {"missing_not_created", std::nullopt, true, std::nullopt},
           },
           edit);
}

// Each (enable, trace) pair sets the daemon level and the audit module's ipc logLevel together,
// and every other key stays.
TEST(DaemonLogging, RotationAndLevelsKeepTheRestOfTheConfiguration) {
  vhtest::TempDir tmp;
  const json before = {
      {"log", {{"level", "warning"}, {"rotateSize", 1}, {"rotateCount", 1}, {"path", "/var/log/q"}}},
      {"modules", {{{"name", "edr"}}, {{"name", "audit"}, {"ipc", {{"logLevel", "warning"}, {"socket", "/run/a"}}}}}},
      {"keep", "me"}};
  const fs::path file = tmp.write("install/etc/quorind.json", before.dump());
  const std::string install = (tmp / "install").string();
  std::ostringstream err;
  // trace only when both flags are set, debug when exactly one is, info when neither is.
  struct Case {
    bool enable, trace;
    const char* level;
  } levels[] = {{true, true, "trace"}, {true, false, "debug"}, {false, true, "debug"}, {false, false, "info"}};
  for (const Case& c : levels) {
    EXPECT_TRUE(setDaemonLogLevel(c.enable, c.trace, install, err));
    json expected = before;
    expected["log"]["level"] = c.level;
    expected["modules"][1]["ipc"]["logLevel"] = c.level;
    EXPECT_EQ(json::parse(vhtest::readFile(file)), expected) << c.level;
  }
  // Enabling rotation gives 104857600 bytes and 10 files, and disabling gives 52428800 and 3. The
  // level set above is kept.
  EXPECT_TRUE(setLogRotation(true, install, err));
  json expected = json::parse(vhtest::readFile(file));
  EXPECT_EQ(expected["log"]["rotateSize"], 104857600);
  EXPECT_EQ(expected["log"]["rotateCount"], 10);
  EXPECT_TRUE(setLogRotation(false, install, err));
  expected["log"]["rotateSize"] = 52428800;
  expected["log"]["rotateCount"] = 3;
  EXPECT_EQ(json::parse(vhtest::readFile(file)), expected);

  // Without a modules list only the daemon level is set, and no audit entry is created.
  tmp.write("install/etc/quorind.json", R"({"log": {}})");
  EXPECT_TRUE(setDaemonLogLevel(true, false, install, err));  // without an audit module only the daemon's level
  EXPECT_EQ(json::parse(vhtest::readFile(file)), json::parse(R"({"log": {"level": "debug"}})"));
  // A missing daemon file makes both editors throw, and nothing is written on err.
  fs::remove(file);
  EXPECT_THROW(setLogRotation(true, install, err), std::runtime_error);
  EXPECT_THROW(setDaemonLogLevel(true, false, install, err), std::runtime_error);
  EXPECT_EQ(err.str(), "");
}

// The component files are replaced whole or not at all, through links, keeping owner and mode.
TEST(ComponentFiles, AreReplacedThroughLinksWithTheirOwnerAndMode) {
  vhtest::TempDir tmp;
  // The real file lies outside the installation with mode 0640 and is reached through a symbolic
  // link.
  const fs::path real = tmp.write("elsewhere/logsettings.xml", "<level>debug</level>", 0640);
  fs::create_directories(tmp / "install/etc");
  fs::create_symlink(real, tmp / "install/etc/logsettings.xml");
  // Ownership is only checked when running as root, since only root can give the file to other
  // ids.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 65534, 65533), 0);
  }
  std::ostringstream err;
  EXPECT_TRUE(setLogSettingsLevel(true, (tmp / "install").string(), err)) << err.str();
  // The link stays a link while its target gets the new text and keeps its mode.
  EXPECT_TRUE(fs::is_symlink(tmp / "install/etc/logsettings.xml"));
  EXPECT_EQ(vhtest::readFile(real), "<level>trace</level>");
  EXPECT_EQ(vhtest::fileMode(real), 0640u);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
  }
}

// A component file with a second hard link, of the component's own account: in a
// folder only root can write it is edited and keeps its owner, group and mode (only
// root could have put it there); in the component's own folder, where its account could
// have linked any file there, it is not read at all and stays as it is.
TEST(ComponentFiles, ASecondLinkNeverWidensTheModeNorTakesTheFileFromItsOwner) {
  // Giving files to another account needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  using Edit = bool (*)(bool, const std::string&, std::ostream&);
  // Each row names the file, its text, its editor, its mode and whose folder holds it.
  struct Case {
    const char* file;  // below <install>
    const char* content;
    Edit edit;
    mode_t mode;
    bool folderOfTheComponent;  // the file's folder belongs to the component's account
  } cases[] = {
      {"etc/stelkng/stelkng.jso", R"({"log": {"level": "info"}})", setAgentLogLevel, 0640, false},
      {"etc/stelkng/stelkng.jso", R"({"log": {"level": "info"}})", setAgentLogLevel, 0660, true},
      {"etc/logsettings.xml", "<level>info</level>", setLogSettingsLevel, 0660, false},
      {"etc/logsettings.xml", "<level>info</level>", setLogSettingsLevel, 0600, true},
      {"etc/trelvik-logger-cl.xml", R"(<c><category name="a" value="info"/><root value="info"/></c>)",
       setLoggerCategories, 0640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.folderOfTheComponent ? " in the component's folder" : " in root's folder"));
    vhtest::TempDir tmp;
    // Every folder on the way is 0755, so only root can write it unless a row hands the file's
    // folder over.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path install = tmp / "install", file = install / c.file;
    fs::create_directories(file.parent_path());
    for (fs::path folder = file.parent_path(); folder != tmp.path(); folder = folder.parent_path())
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // In the component's-folder rows the file's folder is given to account 4242, which could have
    // linked any file there.
    if (c.folderOfTheComponent) ASSERT_EQ(::chown(file.parent_path().c_str(), 4242, 4243), 0);
    tmp.write(fs::relative(file, tmp.path()), c.content, c.mode);
    ASSERT_EQ(::chown(file.c_str(), 4242, 4243), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const fs::path second = tmp / "second link";
    // A second hard link outside the installation. It must keep the old text, so an edit replaces
    // the file under install rather than writing into the shared inode.
    ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    std::ostringstream err;
    EXPECT_TRUE(c.edit(true, install.string(), err)) << err.str();
    // The file is edited in root's folder and left untouched in the component's folder.
    EXPECT_EQ(vhtest::readFile(file) != c.content, !c.folderOfTheComponent) << vhtest::readFile(file);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4243u);
    // Only the permission bits are compared, with the file type masked off.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(vhtest::readFile(second), c.content) << "the other name keeps the old file";
  }
}

TEST(ComponentFiles, AFailedWriteIsReportedAndLeavesTheFileWhole) {
  vhtest::TempDir tmp;
  // More than 2000 bytes, so a 1024-byte size limit stops the temporary file's write part-way.
  const std::string text = "<log>" + std::string(2000, ' ') + "<level>debug</level></log>";
  const fs::path file = tmp.write("install/etc/logsettings.xml", text);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored, so going past the limit makes the write fail instead of ending the
  // process.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;  // as a full disk would, the write stops part-way
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::ostringstream said;
  setLogSettingsLevel(true, (tmp / "install").string(), said);
  const std::string err = said.str();
  // The limit and the handler are restored before the assertions run.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(err.starts_with("failed to write " + file.string() + ": failed to write to temporary file")) << err;
  EXPECT_EQ(vhtest::readFile(file), text);
  // Only the original file remains in etc: the part-written temporary file was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "install/etc"), fs::directory_iterator()), 1);
}

// A FIFO where a component file belongs is damaged: never opened blocking, left alone.
TEST(ComponentFiles, AFifoIsNeverReadAndLeftAlone) {
  vhtest::TempDir tmp;
  fs::create_directories(tmp / "install/etc/stelkng");
  const char* names[] = {"etc/logsettings.xml", "etc/stelkng/stelkng.jso", "etc/trelvik-logger-cl.xml",
                         "etc/qorva.ini"};
  // Each component file's place holds a FIFO.
  for (const char* name : names) ASSERT_EQ(::mkfifo((tmp / "install" / name).c_str(), 0600), 0) << name;
  const std::string install = (tmp / "install").string();
  std::ostringstream err;
  EXPECT_TRUE(setLogSettingsLevel(true, install, err));  // each would block for ever on a FIFO
  EXPECT_TRUE(setAgentLogLevel(true, install, err));
  EXPECT_TRUE(setLoggerCategories(true, install, err));
  EXPECT_TRUE(setCloudClientLogFile(true, tmp / "install/etc/qorva.ini", "/x", err));
  // Each is still a FIFO, neither replaced nor removed.
  for (const char* name : names) EXPECT_TRUE(fs::is_fifo(tmp / "install" / name)) << name;
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace velmora::configure
