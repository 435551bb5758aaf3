#pragma once
// The writable implementation of the process's own registry: the loaded store behind
// a reader-writer lock, the change signals of watched paths, the transaction
// notifiers with their worker, and the save timer; all of it is defined in
// registry_writable.cpp. The handles (settings_registry.h) and the subscriptions
// (change_notification.h) reach it through RegistryWriteAccess.
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/event/thread_pool.h"
#include "agent/event/timer.h"
#include "agent/settings/connection.h"
#include "agent/settings/internal/change_set.h"
#include "agent/settings/internal/registry_read.h"

namespace velmora::agent {

// One watched path: its subscribers' callbacks, and the live subscriptions plus the
// emissions in progress that keep the entry.
struct PathSignal {
  boost::signals2::signal<void(const std::string&, const SettingValue&)> signal;
  int32_t useCount = 0;
};
// By path; looked up by any string view, so ancestors of a key need no copies.
using ChangeSignals = std::map<std::string, PathSignal, std::less<>>;

// Turns the old and new values that a notifier's prefix covers into its change map.
class ChangeCombiner {
 public:
  virtual ~ChangeCombiner() = default;
  virtual SettingChanges combine(const SettingValues& oldValues, const SettingValues& newValues) const = 0;
};

struct TransactionNotifierKey {
  std::string prefix;
  std::shared_ptr<const ChangeCombiner> combiner;
  friend bool operator<(const TransactionNotifierKey& a, const TransactionNotifierKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::less<>{}(a.combiner.get(), b.combiner.get());
  }
};

struct TransactionNotifierValue {
  boost::signals2::signal<void(const SettingChanges&)> signal;
  int32_t pendingCount = 0;
};

class SettingsRegistry::Impl : public SettingsRegistryRead::Impl {
 public:
  using TransactionNotifiers = std::map<TransactionNotifierKey, TransactionNotifierValue>;
  using ChangeCallback = std::function<void(const std::string&, const SettingValue&)>;
  using ChangeConnection = vh::Connection<void(const std::string&, const SettingValue&)>;

  // Takes over the read-only implementation's path, store and load state once every
  // member that can fail is built (so a failure leaves them where they were), then
  // removes the settings no component uses any more. Throws std::system_error
  // "timerfd_create()".
  explicit Impl(SettingsRegistryRead::Impl& readOnly);
  ~Impl() override;

  // The lookups of the read-only implementation under the shared lock.
  SettingValue get(const std::string& path) const override;
  std::map<std::string, SettingValue> getAll(const std::string& path) const override;
  std::set<std::string> getChildren(const std::string& path) const override;

  // Stores the value at the normalised key as one change set and announces it.
  void set(const std::string& key, SettingValue value);
  // Removes the path and everything below it and announces the change. Throws
  // std::out_of_range "stoi" for an index component beyond 32 bits, changing nothing.
  void erase(const std::string& path);

  // Saves the store to its own file under the shared lock. Throws
  // std::runtime_error "the settings store <path> could not be saved: <reason>",
  // or requireLoaded's failure; the file is then left as it was.
  void saveNow() const;
  // Saves the store to its own file under the shared lock, as the save timer does.
  // Never throws; a failure is logged and leaves the file as it was. A store whose
  // file exists but could not be loaded is never written.
  bool saveQuietly() const;
  // Throws std::runtime_error "the settings store <path> could not be loaded; it is
  // left unchanged" when the file exists but was not (wholly) loaded: a save would
  // replace settings that were never read.
  void requireLoaded() const;
  // SettingsRegistry::saveChange.
  void saveChange(const std::string& path, const SettingValue& value);

  // Connects the callback to the change signal of the normalised key for the owner,
  // which unsubscribe releases. Throws std::runtime_error "too many observers" once
  // kMaxWatchedPaths paths are watched.
  std::unique_ptr<ChangeConnection> subscribe(const void* owner, const std::string& key, ChangeCallback callback);
  void unsubscribe(const void* owner);

  // Adds a notifier of the change sets that touch the prefix, each turned into its
  // change map by the combiner and delivered on the notifier worker.
  void addTransactionNotifier(const std::string& prefix, std::shared_ptr<const ChangeCombiner> combiner,
                              std::function<void(const SettingChanges&)> slot);

 private:
  // Writes the whole store to file with the implementation's keys. The caller holds
  // lock shared. Never throws; a failure is logged and leaves the file as it was. A
  // store whose file exists but could not be loaded is never written.
  bool save(const std::filesystem::path& file) const;
  // Puts the entries at and below the subtree's path back as before holds them (what
  // getAll of that path returned), for a change that could not be saved. Sends no notification.
  void restoreSubtree(const std::string& subtree, const std::map<std::string, SettingValue>& before);
  // Caller holds lock exclusively.
  void eraseSubtree(const std::string& key, SettingValues& previous);
  // Queues the notifiers whose prefix covers a path of the change set. Caller holds
  // lock exclusively.
  void notifyTransaction(const ChangeSet& changes);
  // Emits the signals of "/", every ancestor of the key and the key, in that order,
  // each with the key and value. Caller holds no lock.
  void notifyChange(const std::string& key, const SettingValue& value);
  void runTransactionNotifier(TransactionNotifiers::iterator entry, const SettingChanges& changes);
  void onSaveTimer();
  void eraseUnusedSettings();

  mutable std::shared_mutex lock;
  Timer saveTimer;
  bool autosave = false;
  TransactionNotifiers transactionNotifiers;
  ThreadPool notifierPool{"settings:cbks", 1};
  bool notificationsSuspended = false;
  ChangeSignals changeSignals;
  std::map<const void*, ChangeSignals::iterator> subscriptions;
};

// SettingsRegistry::writableImpl for the library's own code: the subscriptions, and
// the tests of what only the implementation does (the quiet save, transaction
// notifiers, which no operation of the programs adds).
class RegistryWriteAccess {
 public:
  static SettingsRegistry::Impl& writable(SettingsRegistry& registry) { return *registry.writableImpl(); }
};

// Throws std::invalid_argument when the path (as given: runs of slashes do not count)
// has more components than the store loads back.
void refuseTooDeepSettingPath(const std::string& path);

}  // namespace velmora::agent
