// The write side of the own registry: setting and erasing values as change sets,
// and announcing each change to the transaction notifiers and the change signals.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "agent/settings/internal/registry_writable.h"
#include "agent/settings/internal/store_erase.h"
#include "agent/settings/store/settings_store.h"
#include "agent/settings/value/setting_path.h"

namespace velmora::agent {
namespace {

void collectCovered(const SettingValues& values, const std::string& prefix, SettingValues& out) {
  for (const auto& [path, value] : values) {
    if (path == prefix || isChildPath(prefix, path)) out.emplace(path, value);
  }
}

// Counted on the caller's text, before anything is copied: a path of any length.
void refuseTooDeep(const std::string& path) {
  if (settingPathDepth(path) > kSettingsDepthLimit) {
    throw std::invalid_argument("the setting path is nested deeper than " + std::to_string(kSettingsDepthLimit) +
                                " components, which the store cannot load back");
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
void SettingsRegistry::set(const std::string& path, const std::string& value) {
  setValue(path, SettingValue{false, value});
}
void SettingsRegistry::set(const std::string& path, const char* value) { set(path, std::string(value)); }

void SettingsRegistry::setValue(const std::string& path, SettingValue value) {
  refuseTooDeep(path);
  writableImpl()->set(normalizeSettingPath(path), std::move(value));
}

void SettingsRegistry::erase(const std::string& path) { writableImpl()->erase(path); }

void SettingsRegistry::requireLoaded() { writableImpl()->requireLoaded(); }

void SettingsRegistry::save() { writableImpl()->saveNow(); }

void SettingsRegistry::saveChange(const std::string& path, const SettingValue& value) {
  writableImpl()->saveChange(path, value);
}

void SettingsRegistry::Impl::set(const std::string& key, SettingValue value) {
  {
    std::unique_lock exclusive(lock);
    ChangeSet changes;
    if (const auto found = store.find(key); found != store.end()) changes.previous.emplace(key, found->second);
    changes.current.emplace(key, std::move(value));
    // Assigned in place: the entry keeps its position, so a store loaded from its
    // document stays in document order, which its save sorts in one pass.
    for (const auto& entry : changes.current) store.insert_or_assign(entry.first, entry.second);
    notifyTransaction(changes);
  }
  SettingValue stored;
  {
    std::shared_lock shared(lock);
    if (const auto found = store.find(key); found != store.end()) stored = found->second;
  }
  notifyChange(key, stored);
}

void SettingsRegistry::Impl::saveChange(const std::string& path, const SettingValue& value) {
  requireLoaded();
  const std::string key = normalizeSettingPath(path);
  if (value.isNull && key == "/") {
    throw std::invalid_argument("refusing to erase the whole settings store " + this->path.string() +
                                ": the setting path is empty");
  }
  if (!value.isNull) refuseTooDeep(key);
  // What the change can touch, to put back when it cannot be saved.
  const std::string reach = value.isNull ? settingsEraseReach(key) : key;
  const auto before = getAll(reach);
  if (value.isNull) {
    erase(key);
  } else {
    set(key, value);
  }
  try {
    saveNow();
  } catch (const std::exception& e) {
    restoreSubtree(reach, before);
    throw SettingsSaveError(e.what());
  }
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

void SettingsRegistry::Impl::addTransactionNotifier(const std::string& prefix,
                                                    std::shared_ptr<const ChangeCombiner> combiner,
                                                    std::function<void(const SettingChanges&)> slot) {
  std::unique_lock exclusive(lock);
  transactionNotifiers[{prefix, std::move(combiner)}].signal.connect(std::move(slot));
}

std::vector<std::string> SettingsRegistry::Impl::transactionNotifierPrefixes() const {
  std::shared_lock shared(lock);
  std::vector<std::string> prefixes;
  for (const auto& entry : transactionNotifiers) prefixes.push_back(entry.first.prefix);
  return prefixes;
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
