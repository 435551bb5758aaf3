#pragma once
#include <nlohmann/json.hpp>

#include "agent/config/config.h"

namespace velmora::agent {

class ConfigImpl : public Config {
 public:
  // Loads the whole file. Throws std::runtime_error "failed to load the configuration
  // file \"<path>\"" when it cannot be opened, and the JSON library's parse error when
  // it does not start with one JSON value (what follows that value is ignored).
  explicit ConfigImpl(const std::string& path);

  using Config::set;
  bool get(const std::string& pointer, std::string& out) const override;
  bool get(const std::string& pointer, int& out) const override;
  bool get(const std::string& pointer, int64_t& out) const override;
  bool get(const std::string& pointer, double& out) const override;
  bool get(const std::string& pointer, bool& out) const override;
  bool getArraySize(const std::string& pointer, int& count) const override;
  bool getKeys(const std::string& pointer, std::vector<std::string>& out) const override;
  void set(const std::string& pointer, const std::string& value) override;
  void set(const std::string& pointer, int value) override;
  void set(const std::string& pointer, bool value) override;
  // A sub-configuration refuses to save: it would replace the whole file by its part.
  void save() override;
  bool isModified() const override { return modified; }
  std::string getPath() const override { return path; }
  std::shared_ptr<Config> subtree(const std::string& pointer) const override;
  std::string dump() const override;
  void addNewModule(const std::string& name) override;

 private:
  ConfigImpl(std::string path, nlohmann::json document);
  // The node at the pointer, or null when it does not exist.
  const nlohmann::json* find(const std::string& pointer) const;
  template <typename T>
  void store(const std::string& pointer, T value, bool (nlohmann::json::*isKind)() const noexcept, const char* kind);

  std::string path;
  nlohmann::json document;
  bool modified = false;
  bool isSubtree = false;
};

}  // namespace velmora::agent
