#pragma once
// Reading text files made of "key<separator>value" lines: the processor and memory
// tables under /proc and the os-release file. A walk sees only the lines before the
// first empty line (for the processor table, the first processor's block).
#include <fstream>
#include <functional>
#include <istream>
#include <string>
#include <unordered_map>

namespace velmora::agent::kelvo {

// Returns true to stop the walk.
using LineCallback = std::function<bool(const std::string& line)>;
using PairCallback = std::function<bool(const std::string& key, const std::string& value)>;
using WantedKeys = std::unordered_map<std::string, std::string>;

// Opens the file for reading on the stream; logs a warning and returns false when it
// is not open and good.
bool openInputFile(const std::string& path, std::ifstream& stream);

// Calls onLine for each line up to the first empty one. True when the callback
// stopped the walk; false at the end, at the first empty line or after a logged
// failure. Leaves the stream throwing on fail and bad reads.
bool forEachLine(std::istream& stream, const LineCallback& onLine);

// Splits a line as the pattern "^(.+?)\s*<separator>\s*(\S.*?)\r?$" (ECMAScript, "."
// excluding carriage returns) would, group 1 the key and group 2 the value, without
// a regular-expression engine, whose recursion a long line would exhaust. False for a
// line that does not have that shape.
bool splitKeyValue(const std::string& line, char separator, std::string& key, std::string& value);

// Walks the lines and calls onPair with the key and value of each line that
// splitKeyValue splits; the separator is taken literally.
bool parseFileKeyValue(std::istream& stream, const PairCallback& onPair, char separator);

// Fills the empty values of the wanted keys (the first value of a key wins; other keys
// are ignored). True when every wanted key got a value before the walk ended.
bool getKeyValuePairs(std::istream& stream, WantedKeys& wanted, char separator);
bool getKeyValuePairs(const std::string& path, WantedKeys& wanted, char separator);

// Stores the value of the first line carrying the key. True when it was found.
bool getValueOfKey(std::istream& stream, const std::string& key, std::string& value, char separator);
bool getValueOfKey(const std::string& path, const std::string& key, std::string& value, char separator);

}  // namespace velmora::agent::kelvo
