/*
 * Implements the option handlers that turn one command-line argument into ToolOptions fields or
 * end the run. Each returns nullopt to let parsing go on, or an exit status: 1 for a bad PID or
 * proxy password, or what endWithResult gives after usage or version text. The logging and archive
 * handlers read a null argument as an empty word.
 */
#include "configure/cli/option_values.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "configure/action/result_output.h"
#include "configure/cli/usage.h"
#include "configure/transfer/proxy_password.h"

namespace velmora::configure {
namespace {

std::optional<int32_t> parsePid(const char* text) {
  // strtoll sets errno only on failure, so it is cleared first to make the ERANGE test mean this
  // call.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // Rejects input with no digits, input beyond long long, and values outside int32; "2147483648"
  // fails, while "12abc" gives 12.
  if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A plain --enablelogs or --disablelogs clears logsExtended, "extended" sets it, and "trace" sets
// logsTrace whether enabling or disabling; no word here ever clears logsTrace.
void setLoggingFlags(ToolOptions& o, bool enable, const char* value) {
  const std::string word = value != nullptr ? value : "";
  o.logsEnable = enable;
  if (word == "trace") {
    o.logsTrace = true;
    if (enable) o.logsExtended = true;  // disabling trace leaves extended as it was
  } else {
    o.logsExtended = word == "extended";
  }
}

}  // namespace

std::optional<int> showUsage(ToolOptions&, const char*, const std::string& program, const ToolStreams& streams) {
  std::ostringstream text;
  // The text is built in a string first, so endWithResult writes it in one piece and supplies the
  // exit status.
  printUsage(text, program);
  return endWithResult(streams.out, streams.err, text.str());
}

std::optional<int> showVersion(ToolOptions&, const char*, const std::string&, const ToolStreams& streams) {
  std::ostringstream text;
  printVersion(text);
  return endWithResult(streams.out, streams.err, text.str());
}

std::optional<int> storeLoggerPid(ToolOptions& options, const char* argument, const std::string&,
                                  const ToolStreams& streams) {
  const std::optional<int32_t> pid = parsePid(argument);
  if (!pid) {
    streams.err << "invalid PID: " << argument << '\n';
    return 1;
  }
  options.loggerPid = *pid;
  return std::nullopt;
}

std::optional<int> storeProxyPassword(ToolOptions& options, const char* argument, const std::string&,
                                      const ToolStreams& streams) {
  // The encoded text is as good as the password: its copy is wiped as well.
  std::string encoded = argument;
  const bool decoded = decodeProxyPassword(encoded, options.proxyPassword, streams.err);
  // The wipe comes before the failure return, so the copy is cleared on both paths.
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (!decoded) return 1;
  return std::nullopt;
}

std::optional<int> storeLogsEnabled(ToolOptions& options, const char* argument, const std::string&,
                                    const ToolStreams&) {
  setLoggingFlags(options, true, argument);
  return std::nullopt;
}

std::optional<int> storeLogsDisabled(ToolOptions& options, const char* argument, const std::string&,
                                     const ToolStreams&) {
  setLoggingFlags(options, false, argument);
  return std::nullopt;
}

std::optional<int> storeArchiveMode(ToolOptions& options, const char* argument, const std::string&,
                                    const ToolStreams&) {
  const std::string value = argument != nullptr ? argument : "";
  // An unknown word or no argument changes nothing; flags are only ever set, so giving both words
  // sets both.
  if (value == "default")
    options.archiveDefault = true;
  else if (value == "keep")
    options.archiveKeep = true;
  return std::nullopt;
}

}  // namespace velmora::configure
