#include "reporter/system/key_value_file.h"

#include <algorithm>
#include <regex>

#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent::kelvo {

namespace {
}  // namespace

bool openInputFile(const std::string& path, std::ifstream& stream) {
  stream.open(path, std::ios::in);
  if (stream.is_open() && stream.good()) return true;
  VH_WARNING(kUtilityTag << "std::ifstream::open failed | file: " << path);
  return false;
}

bool forEachLine(std::istream& stream, const LineCallback& onLine) {
  try {
    // A stream that failed to open fails right here; a file whose last line ends
    // with a line feed fails on the read after it.
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    std::string line;
    while (!stream.eof()) {
      std::getline(stream, line);
      if (line.empty()) return false;
      if (onLine(line)) return true;
    }
  } catch (const std::exception& e) {
    VH_WARNING(kUtilityTag << caughtExceptionText(e));
  }
  return false;
}

// The value must begin with a character that is not white space, so that a line with
// only white space after the separator is skipped like one with nothing after it.
std::string keyValuePattern(char separator) {
  return std::string("^(.+?)\\s*") + separator + "\\s*(\\S.*?)\\r?$";
}

bool parseFileKeyValue(std::istream& stream, const PairCallback& onPair, char separator) {
  const std::string pattern = keyValuePattern(separator);
  try {
    const std::regex lineShape(pattern, std::regex::ECMAScript);
    std::smatch match;
    return forEachLine(stream, [&](const std::string& line) {
      if (!std::regex_match(line, match, lineShape)) return false;
      return onPair(match[1].str(), match[2].str());
    });
  } catch (const std::regex_error& e) {
    VH_WARNING(kUtilityTag << "caught std::regex_error | pattern: " << pattern << " | what(): " << e.what()
                    << " | code: " << static_cast<int>(e.code()));
  } catch (const std::exception& e) {
    VH_WARNING(kUtilityTag << caughtExceptionText(e));
  }
  return false;
}

bool getKeyValuePairs(std::istream& stream, WantedKeys& wanted, char separator) {
  const auto allFilled = [&wanted] {
    return std::none_of(wanted.begin(), wanted.end(), [](const auto& entry) { return entry.second.empty(); });
  };
  return parseFileKeyValue(
      stream,
      [&](const std::string& key, const std::string& value) {
        const auto found = wanted.find(key);
        if (found != wanted.end() && found->second.empty()) found->second = value;
        return allFilled();
      },
      separator);
}

bool getKeyValuePairs(const std::string& path, WantedKeys& wanted, char separator) {
  std::ifstream stream;
  if (!openInputFile(path, stream)) return false;
  return getKeyValuePairs(stream, wanted, separator);
}

bool getValueOfKey(std::istream& stream, const std::string& key, std::string& value, char separator) {
  return parseFileKeyValue(
      stream,
      [&](const std::string& lineKey, const std::string& lineValue) {
        if (lineKey == key) value = lineValue;
        return !value.empty();
      },
      separator);
}

bool getValueOfKey(const std::string& path, const std::string& key, std::string& value, char separator) {
  std::ifstream stream;
  if (!openInputFile(path, stream)) return false;
  return getValueOfKey(stream, key, value, separator);
}

}  // namespace velmora::agent::kelvo
