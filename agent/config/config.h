#pragma once
// One JSON configuration file, addressed by JSON pointers (RFC 6901): "" is the
// whole document, "/log/level" a member, "/modules/0" an array element. A pointer
// that is not valid raises the JSON library's parse error from every operation.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::agent {

class Config {
 public:
  virtual ~Config() = default;

  // Typed reads: false with out untouched when the node is missing or of another
  // type (only the latter is logged, as a warning).
  virtual bool get(const std::string& pointer, std::string& out) const = 0;
  // Numbers of any kind; integers keep their low 32 bits, a floating-point value is
  // truncated toward zero and saturated at the limits of int.
  virtual bool get(const std::string& pointer, int& out) const = 0;
  virtual bool get(const std::string& pointer, int64_t& out) const = 0;
  virtual bool get(const std::string& pointer, double& out) const = 0;
  virtual bool get(const std::string& pointer, bool& out) const = 0;
  virtual bool getArraySize(const std::string& pointer, int& count) const = 0;
  // The member names of an object, sorted.
  virtual bool getKeys(const std::string& pointer, std::vector<std::string>& out) const = 0;

  // Writes create missing objects and arrays along the pointer and replace a node of
  // another type (with a warning). Passing through a string, number or boolean raises
  // the JSON library's out-of-range error.
  virtual void set(const std::string& pointer, const std::string& value) = 0;
  virtual void set(const std::string& pointer, int value) = 0;
  virtual void set(const std::string& pointer, bool value) = 0;
  // A text literal is a string, not the boolean its pointer would convert to.
  void set(const std::string& pointer, const char* value) { set(pointer, std::string(value)); }

  // Replaces the file atomically by the document, indented by 4 spaces.
  // Throws std::runtime_error; the file is untouched then.
  virtual void save() = 0;
  virtual bool isModified() const = 0;
  virtual std::string getPath() const = 0;
  // An independent copy of the node at the pointer, or empty when there is none.
  virtual std::shared_ptr<Config> subtree(const std::string& pointer) const = 0;
  // The document as compact JSON text.
  virtual std::string dump() const = 0;
  // Appends {"name": name} to the array "/modules", creating it when missing.
  virtual void addNewModule(const std::string& name) = 0;
};

// Loads the file; throws as the ConfigImpl constructor does.
std::unique_ptr<Config> createConfig(const std::string& path);

}  // namespace velmora::agent
