// The logging control's edits of the component files other than the daemon's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/config/config_depth.h"
#include "agent/config/json_pick.h"
#include "agent/fs/folder_names.h"
#include "agent/fs/path_walk.h"
#include "configure/files/component_file.h"
#include "configure/files/quiet_copy.h"
#include "configure/logging/logging_editors.h"

namespace velmora::configure {
namespace fs = std::filesystem;
namespace {

constexpr const char* kQzrTemplate =
    "Msgbus.AvailableChannels = 0xFFFFFFFF\n"
    "Debug.LogMode = 1\n"
    "Debug.LogFileName = \"%1%/var/log/qzrlog.dat\"\n"
    "Debug.LogToFile = true\n"
    "Debug.LoggingLevel = \"default:debug\"\n"
    "Debug.EventsSavePath = \"%1%/var/log/events\"\n"
    "Debug.SaveEVENT = true\n"
    "Debug.SaveALERT = true\n"
    "Debug.SaveRCA = true\n"
    "Rca.EnableProcessDelay = false\n"
    "Record.Enable = true\n"
    "Record.FileName = \"%1%/var/log/records.db\"\n"
    "Record.AppendToExistingRecord = true";

constexpr const char* kLogFileKey = "LogFile";

// Deletes a file; a missing one is no error. False on any other failure. The folder is
// reached by the resolver and the name removed relative to it, so a link planted on
// the way (a qzr_* folder swapped for one) never leads the removal elsewhere.
bool removeFile(const fs::path& path) {
  agent::WalkedEntry entry;
  if (!agent::walkToEntry(path, entry)) return errno == ENOENT;
  return ::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0 || errno == ENOENT;
}

// The folders whose qzr.ini is edited: "base" first, then each qzr_* folder the
// resolver reaches as a folder (a link only where no other account can plant one). The
// modules folder is listed as a stream from the descriptor its walk reached; a name too
// long for its path to be named is skipped with one line.
std::vector<fs::path> qzrFolders(const fs::path& modules, int modulesFd, std::ostream& err) {
  std::vector<fs::path> folders = {modules / "base"};
  agent::FolderNames names(modulesFd);
  for (std::string name; names.next(name);) {
    if (!name.starts_with("qzr_")) continue;
    const fs::path folder = modules / name;
    if (folder.native().size() + std::string_view("/qzr.ini").size() >= PATH_MAX) {
      err << "skipped " << name << " in " << modules.string() << ": its path is longer than " << PATH_MAX - 1
          << " bytes\n";
      continue;
    }
    agent::WalkedEntry entry;
    if (agent::entryInFolder(modulesFd, name, entry) && agent::openWalkedEntry(entry, O_PATH | O_DIRECTORY)) {
      folders.push_back(folder);
    }
  }
  return folders;
}

fs::path agentConfigPath(const std::string& installDir) { return fs::path(installDir) / "etc/stelkng/stelkng.jso"; }

// Far more values, and longer strings, than the agent's configuration holds; a document
// past them is damaged and never built whole (a planted [{},{},...] would cost
// gigabytes, one long string several times its size once parsed and rewritten).
constexpr size_t kMaxAgentConfigValues = size_t{1} << 18;
constexpr size_t kMaxAgentConfigString = size_t{1} << 20;

// The agent configuration's document; nullopt when the text is not JSON or is past the
// bounds. Throws when it is nested deeper than the configuration loader
// reads.
std::optional<nlohmann::json> parseAgentConfig(const std::string& text, const fs::path& path) {
  try {
    agent::checkJsonDocumentSize(text, kMaxAgentConfigValues, kMaxAgentConfigString);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  agent::checkConfigDepth(document, path.string());
  return document;
}

// Collects what is written into it up to a bound; a write past it fails, so that a
// stream over it stops there.
class BoundedText : public std::streambuf {
 public:
  explicit BoundedText(size_t bound) : bound_(bound) {}
  std::string& text() { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text_.size() >= bound_) return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < 0 || static_cast<size_t>(n) > bound_ - text_.size()) return 0;
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  size_t bound_;
  std::string text_;
};

// The document indented by 3 and a line end; nothing when that text would pass the
// bound (it is never built past it).
std::optional<std::string> indentedWithin(const nlohmann::json& document, size_t bound) {
  BoundedText text(bound);
  std::ostream out(&text);
  out.exceptions(std::ios::badbit);
  try {
    out << std::setw(3) << document << '\n';
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  return std::move(text.text());
}

}  // namespace

std::string qzrIniText(const std::string& installDir) {
  std::string text = kQzrTemplate;
  for (size_t at = 0; (at = text.find("%1%", at)) != std::string::npos; at += installDir.size()) {
    text.replace(at, 3, installDir);
  }
  return text;
}

void checkAgentConfigDepth(const std::string& installDir) {
  const fs::path path = agentConfigPath(installDir);
  if (const std::optional<std::string> text = readComponentFile(path)) parseAgentConfig(*text, path);
}

bool setAgentLogLevel(bool enable, const std::string& installDir, std::ostream& err) {
  using nlohmann::json;
  const fs::path path = agentConfigPath(installDir);
  std::optional<std::string> text;
  if (!readComponentFileToEdit(path, text, err)) return false;
  if (!text) return true;
  std::optional<json> read;
  try {
    read = parseAgentConfig(*text, path);
  } catch (const std::runtime_error& e) {
    err << e.what() << '\n';
    return false;
  }
  if (!read) return true;  // not JSON: left as it is
  json& document = *read;
  if (document.is_null()) document = json::object();
  if (!document.is_object()) return true;
  json& log = document["log"];
  if (log.is_null()) log = json::object();
  if (!log.is_object()) {
    err << "failed to set the log level in " << path.string() << ": \"log\" is not an object\n";
    return false;
  }
  log["level"] = enable ? "trace" : "info";
  const std::optional<std::string> rewritten = indentedWithin(document, componentRewriteBound(text->size()));
  if (!rewritten) return true;  // damaged: its rewrite would be far larger than the file
  return replaceComponentFile(path, *rewritten, err);
}

bool setLogSettingsLevel(bool enable, const std::string& installDir, std::ostream& err) {
  const fs::path path = fs::path(installDir) / "etc/logsettings.xml";
  std::optional<std::string> text;
  if (!readComponentFileToEdit(path, text, err)) return false;
  if (!text) return true;
  const std::string open = "<level>", close = "</level>";
  const size_t start = text->find(open);
  if (start == std::string::npos) return true;
  // The closing tag that belongs to this opening one, not an earlier stray one.
  const size_t end = text->find(close, start + open.size());
  if (end == std::string::npos) return true;
  text->replace(start, end + close.size() - start, enable ? "<level>trace</level>" : "<level>info</level>");
  return replaceComponentFile(path, *text, err);
}

bool setQzrLogging(bool enable, const std::string& installDir, std::ostream& err) {
  const fs::path modules = fs::path(installDir) / "var/lib/modules/qzr";
  const agent::UniqueFd modulesFd = agent::openFolder(modules);
  if (!modulesFd) return true;
  bool done = true;
  for (const fs::path& folder : qzrFolders(modules, modulesFd.get(), err)) {
    const fs::path file = folder / "qzr.ini";
    if (enable) {
      done = replaceComponentFile(file, qzrIniText(installDir), err, "failed to open qzr ini file " + file.string()) &&
             done;
      if (!createDirectoriesQuietly(fs::path(installDir) / "var/log/events")) {
        err << "failed to create qzr events directory\n";
        done = false;
      }
    } else if (!removeFile(file)) {
      err << "failed to delete qzr ini file " << file.string() << '\n';
      done = false;
    }
  }
  return done;
}

bool writeSdkLogIni(bool enable, const fs::path& rootDir, std::ostream& err) {
  const fs::path file = rootDir / "sdk_log.ini";
  if (enable) return replaceComponentFile(file, "*=2\n", err, "failed to open cst init file");
  if (removeFile(file)) return true;
  err << "failed to delete init file\n";
  return false;
}

bool setCloudClientLogFile(bool enable, const fs::path& iniPath, const std::string& logPath, std::ostream& err) {
  std::optional<std::string> text;
  if (!readComponentFileToEdit(iniPath, text, err)) return false;
  if (!text) return true;
  const std::string active = std::string(kLogFileKey) + " = " + logPath;
  std::istringstream lines(*text);
  std::string result;
  bool replaced = false;
  for (std::string line; std::getline(lines, line);) {
    const bool mentions = line.find(kLogFileKey) != std::string::npos;
    if (enable && mentions) {
      result += active + "\n";
      replaced = true;
    } else if (!(mentions && !enable)) {
      result += line + "\n";
    }
  }
  if (enable && !replaced) result += active + "\n";
  return replaceComponentFile(iniPath, result, err);
}

}  // namespace velmora::configure
