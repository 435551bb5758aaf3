#pragma once
// The tags that begin the library's log lines, one constant each, so that a line's
// origin is spelled the same way everywhere: VH_ERROR(kTimerTag << "...").
namespace velmora::agent {

// Settings store and registries.
inline constexpr char kSettingsTag[] = "SETTINGS: ";
// Event loop: descriptor sources, their wrappers, timers.
inline constexpr char kIoSourceTag[] = "IOSOURCE: ";
inline constexpr char kIoWrappersTag[] = "IOWRAPPERS: ";
inline constexpr char kTimerTag[] = "TIMER: ";
// HTTP client, libcurl and its TLS cipher list.
inline constexpr char kHttpClientTag[] = "HTTPCLIENT: ";
inline constexpr char kCurlTag[] = "CURL: ";
inline constexpr char kCiphersTag[] = "CIPHERS::: ";
// Installation directory and host helpers, cloud detection, distribution detection.
inline constexpr char kHelpersTag[] = "HELPERS: ";
inline constexpr char kCloudTag[] = "CLOUD: ";
inline constexpr char kDistroTag[] = "DISTRO: ";
// Forensic pack.
inline constexpr char kFieldkitTag[] = "FIELDKIT::: ";
inline constexpr char kCasePackTag[] = "FIELDKIT::CasePack: ";
// The reporter: entry point, events, sender, common fields, composer, file parsing.
inline constexpr char kMainTag[] = "MAIN: ";
inline constexpr char kModifyEventTag[] = "MODIFY_EVENT: ";
inline constexpr char kBasicEventTag[] = "KELVO_BASICEVENT: ";
inline constexpr char kMessageSendTag[] = "KELVO_MSGSEND: ";
inline constexpr char kCommonTag[] = "KELVO_COMMON: ";
inline constexpr char kMessageComposerTag[] = "KELVO_MSGCOMP: ";
inline constexpr char kUtilityTag[] = "KELVO_UTILITY: ";

}  // namespace velmora::agent
