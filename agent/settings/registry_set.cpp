// The write side of the own registry: setting and erasing values as change sets,
// and announcing each change to the transaction notifiers and the change signals.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/registry_writable.h"
#include "agent/settings/setting_path.h"
#include "agent/settings/store_flatten.h"

namespace velmora::agent {
namespace {

void collectCovered(const SettingValues& values, const std::string& prefix, SettingValues& out) {
  for (const auto& [path, value] : values) {
    if (path == prefix || isChildPath(prefix, path)) out.emplace(path, value);
  }
}

}  // namespace

void SettingsRegistry::makeWritable() {
  if (!impl) return;
  auto writable = std::make_unique<Impl>(*impl);
  impl = std::move(writable);
}

SettingsRegistry::Impl* SettingsRegistry::writableImpl() {
  std::call_once(writableOnce, [this] { makeWritable(); });
  if (!impl) throw std::logic_error("the settings registry has no implementation to write to");
  return static_cast<Impl*>(impl.get());
}

void SettingsRegistry::set(const std::string& path, bool value) { setValue(path, SettingValue{false, value}); }
void SettingsRegistry::set(const std::string& path, int64_t value) { setValue(path, SettingValue{false, value}); }
void SettingsRegistry::set(const std::string& path, const std::string& value) { setValue(path, SettingValue{false, value}); }
void SettingsRegistry::set(const std::string& path, const char* value) { set(path, std::string(value)); }

void SettingsRegistry::setValue(const std::string& path, SettingValue value) {
  // Counted on the caller's text, before anything is copied: a path of any length.
  if (settingPathDepth(path) > kSettingsDepthLimit) {
    throw std::invalid_argument("the setting path is nested deeper than " + std::to_string(kSettingsDepthLimit) +
                                " components, which the store cannot load back");
  }
  Impl* writable = writableImpl();
  const std::string key = normalizeSettingPath(path);
  {
    std::unique_lock exclusive(writable->lock);
    ChangeSet changes;
    if (const auto found = writable->store.find(key); found != writable->store.end()) {
      changes.previous.emplace(key, found->second);
    }
    changes.current.emplace(key, std::move(value));
    // Assigned in place: the entry keeps its position, so a store loaded from its
    // document stays in document order, which its save sorts in one pass.
    for (const auto& entry : changes.current) writable->store.insert_or_assign(entry.first, entry.second);
    writable->notifyTransaction(changes);
  }
  SettingValue stored;
  {
    std::shared_lock shared(writable->lock);
    if (const auto found = writable->store.find(key); found != writable->store.end()) stored = found->second;
  }
  writable->notifyChange(key, stored);
}

void SettingsRegistry::Impl::erase(const std::string& path) {
  const std::string key = normalizeSettingPath(path);
  {
    std::unique_lock exclusive(lock);
    ChangeSet changes;
    eraseSubtree(key, changes.previous);
    if (!changes.previous.empty() || !changes.current.empty()) notifyTransaction(changes);
  }
  notifyChange(key, SettingValue{});
}

void SettingsRegistry::Impl::notifyTransaction(const ChangeSet& changes) {
  if (notificationsSuspended) return;
  for (auto entry = transactionNotifiers.begin(); entry != transactionNotifiers.end(); ++entry) {
    try {
      const std::string& prefix = entry->first.prefix;
      SettingValues oldValues, newValues;
      collectCovered(changes.previous, prefix, oldValues);
      collectCovered(changes.current, prefix, newValues);
      if (oldValues.empty() && newValues.empty()) continue;
      SettingChanges combined = entry->first.combiner->combine(oldValues, newValues);
      if (combined.empty()) continue;
      ++entry->second.pendingCount;
      notifierPool.enqueue([this, entry, combined = std::move(combined)] { runTransactionNotifier(entry, combined); });
    } catch (const std::exception& e) {
      VH_ERROR(kSettingsTag << "transaction notifier exception: " << e.what());
    }
  }
}

void SettingsRegistry::Impl::notifyChange(const std::string& key, const SettingValue& value) {
  // "/", each ancestor from the shortest, then the key: views into the key.
  std::vector<std::string_view> visited = {"/"};
  for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    visited.push_back(std::string_view(key).substr(0, slash));
  }
  if (key != "/") visited.push_back(key);

  for (const std::string_view path : visited) {
    ChangeSignals::iterator entry;
    {
      std::unique_lock exclusive(lock);
      entry = changeSignals.find(path);
      if (entry == changeSignals.end()) continue;
      ++entry->second.useCount;
    }
    try {
      entry->second.signal(key, value);
    } catch (const std::exception& e) {
      VH_WARNING(kSettingsTag << "the callback has thrown an exception: " << e.what());
    } catch (...) {
      VH_WARNING(kSettingsTag << "the callback has thrown an unknown exception");
    }
    std::unique_lock exclusive(lock);
    if (--entry->second.useCount == 0) changeSignals.erase(entry);
  }
}

}  // namespace velmora::agent
