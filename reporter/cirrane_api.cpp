#include "reporter/cirrane_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"
#include "agent/fs/unique_fd.h"
#include "agent/host/install_dir.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/reporter_globals.h"

namespace velmora::agent::kelvo {
namespace {

constexpr const char* kLibraryName = "libqorva.so";

// The order in which the entries are looked up: the library's, with the two generic
// upload entries right after the memory uploads.
// clang-format off
#define CIRRANE_LOOKUP_ORDER(X)                                                                            \
  X(vhcirrane_init) X(vhcirrane_uninit) X(vhcirrane_push_info) X(vhcirrane_push_json) X(vhcirrane_push_bin) \
  X(vhcirrane_ask) X(vhcirrane_ask_json) X(vhcirrane_ask_bin) X(vhcirrane_ask_async)                      \
  X(vhcirrane_ask_json_async) X(vhcirrane_ask_bin_async) X(vhcirrane_free_response) X(vhcirrane_text)     \
  X(vhcirrane_set_option) X(vhcirrane_set_optionv) X(vhcirrane_get_option) X(vhcirrane_dup_option)        \
  X(vhcirrane_free_option) X(vhcirrane_file_upload) X(vhcirrane_file_upload_async) X(vhcirrane_mem_upload) \
  X(vhcirrane_mem_upload_async) X(vhcirrane_gen_upload) X(vhcirrane_gen_upload_async)                     \
  X(vhcirrane_json_alloc) X(vhcirrane_json_free) X(vhcirrane_json_object) X(vhcirrane_json_path)          \
  X(vhcirrane_json_foreach) X(vhcirrane_json_array_at) X(vhcirrane_json_array_size)                       \
  X(vhcirrane_json_string) X(vhcirrane_json_long) X(vhcirrane_json_real) X(vhcirrane_json_type_of)        \
  X(connect_register)
// clang-format on

template <typename Function>
bool bind(void* handle, const char* name, Function& slot) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

bool bindAll(CirraneApi& api) {
#define CIRRANE_BIND(name) \
  if (!bind(api.handle, #name, api.name)) return false;
  CIRRANE_LOOKUP_ORDER(CIRRANE_BIND)
#undef CIRRANE_BIND
  return true;
}

constexpr const char* kUntrustedCandidate =
    " skipped: it or its folder is not owned by root or this user, or others can write it";

// Opens a candidate that must belong to a trusted owner; the library is then loaded
// through this descriptor, so the checked file is the one mapped. The folder is
// checked first and the file opened without blocking, so that nothing planted in a
// folder others can write (a FIFO above all) is ever opened or waited on. Returns no
// descriptor, logging why, when the file exists but fails a check.
UniqueFd openTrusted(const std::string& path) {
  // The folder is reached by the walk: no link planted above it is followed.
  WalkedEntry walked;
  if (!walkToEntry(path, walked)) {
    if (errno == ELOOP)
      VH_WARNING(kMessageSendTag << path << " skipped: a link on its path is in a folder others can write");
    return {};
  }
  const int dir = walked.folder.get();
  const char* name = walked.name.c_str();
  if (!isTrustedFolder(walked.folderStat)) {
    struct stat entry {};
    if (::fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      VH_WARNING(kMessageSendTag << path << kUntrustedCandidate);
    }
    return {};
  }
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) VH_WARNING(kMessageSendTag << path << " skipped: a symbolic link");
    return {};
  }
  // The file passes the folder's test too: no account but root or this user can change it.
  struct stat fileStat {};
  if (::fstat(fd.get(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || !isTrustedFolder(fileStat)) {
    VH_WARNING(kMessageSendTag << path << kUntrustedCandidate);
    return {};
  }
  return fd;
}

// Whether a candidate may be loaded: the file and every folder on its resolved path are
// root's or this user's and writable by no one else, so nothing another account plants
// (a folder of its own on the way, a link into one) is ever mapped. resolved is the path
// to load then. A refused candidate that is there is logged; a missing one is not.
bool isLoadable(const std::string& path, std::filesystem::path& resolved) {
  std::string why;
  errno = 0;
  if (isWhollyTrustedFile(path, resolved, why)) return true;
  if (errno != ENOENT && errno != ENOTDIR) VH_WARNING(kMessageSendTag << path << " skipped: " << why);
  return false;
}

CirraneApiPtr loadCandidate(const LibraryCandidate& candidate) {
  UniqueFd trusted;
  if (candidate.requireTrustedOwner) {
    trusted = openTrusted(candidate.path);
    if (!trusted) return nullptr;
  }
  std::filesystem::path resolved;
  if (!isLoadable(candidate.path, resolved)) return nullptr;
  const std::string loadPath = trusted ? "/proc/self/fd/" + std::to_string(trusted.get()) : resolved.string();
  CirraneApiPtr api(static_cast<CirraneApi*>(std::calloc(1, sizeof(CirraneApi))));
  if (!api) return nullptr;
  api->handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (api->handle == nullptr || !bindAll(*api)) return nullptr;
  return api;
}

}  // namespace

void freeCirraneApi(CirraneApi* api) {
  if (api == nullptr) return;
  if (api->handle != nullptr) ::dlclose(api->handle);
  std::free(api);
}

std::vector<LibraryCandidate> defaultLibraryCandidates() {
  return {{reporterInstallDir() + "/lib/" + kLibraryName, false},
          {std::string("./") + kLibraryName, true},
          {installPath() + "/setup/" + kLibraryName, false}};
}

CirraneApiPtr loadCirraneApi(const std::vector<LibraryCandidate>& candidates) {
  for (const LibraryCandidate& candidate : candidates) {
    CirraneApiPtr api = loadCandidate(candidate);
    if (!api) continue;
    link_map* map = nullptr;
    if (::dlinfo(api->handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
      qorvaLoadAddress() = static_cast<uintptr_t>(map->l_addr);
    }
    return api;
  }
  return nullptr;
}

uintptr_t& qorvaLoadAddress() {
  static uintptr_t address = 0;
  return address;
}

}  // namespace velmora::agent::kelvo
