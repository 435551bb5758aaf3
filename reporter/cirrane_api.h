#pragma once
// Finding and binding the cloud client library: the first candidate file that loads
// and exports all 36 entries wins.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/qorva/qorva.h"

namespace velmora::agent::kelvo {

// The bound library: the dlopen handle, then one pointer per entry in the library's
// order. Allocated with malloc, released by freeCirraneApi.
struct CirraneApi {
  void* handle;
#define VHCIRRANE_API_FIELD(name) decltype(&::name) name;
  VHCIRRANE_ENTRIES(VHCIRRANE_API_FIELD, VHCIRRANE_API_FIELD)
#undef VHCIRRANE_API_FIELD
};

// dlclose of the handle, then free of the record; null does nothing.
void freeCirraneApi(CirraneApi* api);
struct CirraneApiDeleter {
  void operator()(CirraneApi* api) const { freeCirraneApi(api); }
};
using CirraneApiPtr = std::unique_ptr<CirraneApi, CirraneApiDeleter>;

struct LibraryCandidate {
  std::string path;
  // Loaded only when the file and its folder belong to root or the effective user
  // and neither is writable by group or others: for places anyone may drop files in.
  bool requireTrustedOwner = false;
};

// <reporterInstallDir>/lib/libqorva.so, ./libqorva.so (trusted owner only) and
// <installPath>/setup/libqorva.so.
std::vector<LibraryCandidate> defaultLibraryCandidates();

// The first candidate that loads with all names bound, or null. Every candidate is
// loaded only when it and every folder on its resolved path are root's or the effective
// user's and writable by no one else (isWhollyTrustedFile). A candidate refused for its
// owner or mode is logged; one that is missing or incomplete is passed over.
CirraneApiPtr loadCirraneApi(const std::vector<LibraryCandidate>& candidates);

// The load address of the bound library (0 until one was bound).
uintptr_t& qorvaLoadAddress();

}  // namespace velmora::agent::kelvo
