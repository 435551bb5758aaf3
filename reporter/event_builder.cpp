#include "reporter/event_builder.h"

#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "agent/fs/file_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/events/critical_event.h"
#include "reporter/events/modify_event.h"
#include "reporter/events/number_parsing.h"
#include "reporter/events/product_event.h"
#include "reporter/events/update_event.h"

namespace velmora::agent::kelvo {
namespace {

using Args = std::vector<std::string>;
using Built = std::unique_ptr<BasicEvent>;

constexpr uint64_t kMaxSignalNumber = 255;
constexpr const char* kNotAvailable = "n/a";

template <typename Event, typename... Fields>
std::unique_ptr<Event> allocate(Fields&&... fields) {
  return std::unique_ptr<Event>(new (std::nothrow) Event(std::forward<Fields>(fields)...));
}

Built buildInstall(const Args& a, const EventSources&) {
  uint16_t status = 0;
  if (!parseUInt16(a[2], status)) return nullptr;
  return allocate<InstallEvent>(status, std::string(), a.size() >= 4 ? a[3] : std::string());
}

Built buildUninstall(const Args& a, const EventSources&) {
  uint16_t status = 0;
  if (!parseUInt16(a[2], status)) return nullptr;
  return allocate<UninstallEvent>(status, std::string());
}

// Each line of the features file is read up to this many bytes; what lies beyond,
// and every line after one that long, counts as absent, so a huge file costs no more.
constexpr std::size_t kMaxFeatureLine = 65536;

// One line of the features file: every piece between single spaces is a feature,
// the empty pieces between adjacent spaces, before a leading and after a trailing
// space included; an empty line is one empty piece.
void splitFeatures(std::string_view line, std::set<std::string>& features) {
  for (std::size_t start = 0;;) {
    const std::size_t space = line.find(' ', start);
    features.emplace(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return;
    start = space + 1;
  }
}

// The first two lines of the text, each at most kMaxFeatureLine bytes long; a line
// cut there ends the lines. A missing line is left out.
std::vector<std::string_view> featureLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (lines.size() < 2 && !text.empty()) {
    const std::size_t end = text.substr(0, kMaxFeatureLine + 1).find('\n');  // the line and its end
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(0, kMaxFeatureLine));
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The old features on the first line, the new ones on the second; a file that is
// not a regular one (a FIFO would hang the reporter, a device never end) or is
// short leaves the sets empty.
void readFeatures(const std::string& path, ModifyEvent& event) {
  std::string text;
  if (readRegularFile(path, text, 2 * (kMaxFeatureLine + 1))) {
    const std::vector<std::string_view> lines = featureLines(text);
    if (lines.size() >= 1) splitFeatures(lines[0], event.oldFeatures);
    if (lines.size() >= 2) splitFeatures(lines[1], event.newFeatures);
  }
  if (event.oldFeatures.empty()) VH_ERROR(kModifyEventTag << "no old features found");
  if (event.newFeatures.empty()) VH_ERROR(kModifyEventTag << "no new features found");
}

Built buildModify(const Args& a, const EventSources& sources) {
  const bool withFeatures = a.size() >= 5;
  if (!withFeatures && a[2] == "0") {
    VH_ERROR(kMainTag << "invalid syntax for modify event");
    return nullptr;
  }
  uint16_t status = 0;
  if (!parseUInt16(a[2], status)) return nullptr;
  auto event = allocate<ModifyEvent>(status, withFeatures ? std::string() : a[3]);
  if (!event) return nullptr;
  if (withFeatures) {
    event->previousScanType = a[4];
    readFeatures(a[3], *event);
  }
  getScanTypes(event->requestedScanType, event->currentScanType, sources.readScanSettings);
  return event;
}

Built buildCritical(const Args& a, const EventSources&) {
  uint16_t errorCode = 0;
  if (!parseUInt16(a[2], errorCode)) errorCode = 1;
  return allocate<StandaloneCriticalEvent>(errorCode, a[3], a[4]);
}

Built buildUpdate(const Args& a, const EventSources&) {
  // Seven arguments carry no port, pinned version or log; eight or nine a log only.
  if (a.size() >= 10) return createUpdateEvent(a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
  if (a.size() >= 8) return createUpdateEvent(a[2], a[3], a[4], a[5], a[6], kNotAvailable, kNotAvailable, a[7]);
  return createUpdateEvent(a[2], a[3], a[4], a[5], a[6], "", "", "");
}

Built buildCrash(const Args& a, const EventSources& sources) {
  uint32_t crashTime = 0, processId = 0, fullDumpId = 0, archiveSize = 0;
  uint64_t signalNumber = 0;
  if (!parseUInt32(a[3], crashTime) || !parseUnsignedAtMost(a[4], kMaxSignalNumber, signalNumber) ||
      !parseUInt32(a[5], processId) || !parseUInt32(a[7], fullDumpId) || !parseUInt32(a[8], archiveSize)) {
    return nullptr;
  }
  auto event = allocate<CrashEvent>();
  if (!event) return nullptr;
  event->processName = a[2];
  event->crashTime = crashTime;
  event->signalNumber = static_cast<uint8_t>(signalNumber);
  event->processId = processId;
  event->moduleVersion = a[6];
  event->fullDumpId = fullDumpId;
  event->archiveSize = archiveSize;
  event->libcVersion = sources.libcVersion;
  getSignaturesInfo(event->signaturesInfo, sources.modulesDir);
  getScanTypes(event->requestedScanType, event->currentScanType, sources.readScanSettings);
  return event;
}

struct EventKind {
  const char* flag;
  size_t minimumCount;  // the program name included
  Built (*build)(const Args&, const EventSources&);
};

// A kind given with fewer arguments than its minimum counts as an unknown kind.
constexpr EventKind kEventKinds[] = {
    {"-i", 3, buildInstall},    {"-u", 3, buildUninstall}, {"-m", 4, buildModify},
    {"-crt", 5, buildCritical}, {"-upd", 7, buildUpdate},  {"-c", 9, buildCrash},
};

const EventKind* findKind(const Args& args) {
  for (const EventKind& kind : kEventKinds) {
    if (args[1] == kind.flag && args.size() >= kind.minimumCount) return &kind;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<BasicEvent> buildEvent(const std::vector<std::string>& args, const EventSources& sources) {
  if (args.size() <= 2) {
    VH_ERROR(kMainTag << "wrong syntax, application is not intended to be run manually");
    return nullptr;
  }
  const EventKind* kind = findKind(args);
  if (kind == nullptr) {
    VH_ERROR(kMainTag << "unknown event type: " << args[1]);
    return nullptr;
  }
  Built event;
  try {
    event = kind->build(args, sources);
  } catch (const std::exception& e) {
    // The fields could not be read from the product's files or settings.
    VH_ERROR(kMainTag << e.what());
  }
  if (!event) VH_ERROR(kMainTag << "failed to create event type: " << args[1] << ", exit code: " << args[2]);
  return event;
}

}  // namespace velmora::agent::kelvo
