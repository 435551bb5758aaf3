#include "reporter/system/key_value_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "agent/fs/file_text.h"
#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"

namespace velmora::agent::kelvo {

namespace {}  // namespace

bool openInputFile(const std::string& path, std::ifstream& stream) {
  // Checked by the regular-file reader (no wait on a FIFO, no device, no link planted
  // in a folder others can write), then opened on the stream through that descriptor,
  // so the file checked is the file read.
  const UniqueFd checked = openRegularFile(path);
  if (checked) stream.open("/proc/self/fd/" + std::to_string(checked.get()), std::ios::in);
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

bool splitKeyValue(const std::string& line, char separator, std::string& key, std::string& value) {
  // A single final carriage return is not part of the value.
  const std::size_t size = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // Where the run of white space from each position ends, and whether a carriage
  // return (which neither key nor value may hold) lies at or after it: one pass each,
  // so the split takes time in proportion to the line whatever it holds.
  std::vector<std::size_t> blankEnd(size + 1, size);
  std::vector<bool> returnFrom(size + 1, false);
  for (std::size_t i = size; i-- > 0;) {
    blankEnd[i] = isBlank(line[i]) ? blankEnd[i + 1] : i;
    returnFrom[i] = line[i] == '\r' || returnFrom[i + 1];
  }
  // The shortest key after which come optional white space, the separator, optional
  // white space and a value that begins with a character other than white space.
  for (std::size_t keyEnd = 1; keyEnd <= size && line[keyEnd - 1] != '\r'; ++keyEnd) {
    const std::size_t at = blankEnd[keyEnd];
    if (at == size || line[at] != separator) continue;
    const std::size_t valueStart = blankEnd[at + 1];
    if (valueStart == size || returnFrom[valueStart]) continue;
    key.assign(line, 0, keyEnd);
    value.assign(line, valueStart, size - valueStart);
    return true;
  }
  return false;
}

bool parseFileKeyValue(std::istream& stream, const PairCallback& onPair, char separator) {
  try {
    std::string key, value;
    return forEachLine(stream, [&](const std::string& line) {
      if (!splitKeyValue(line, separator, key, value)) return false;
      return onPair(key, value);
    });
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
