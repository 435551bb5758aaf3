#pragma once
// The compact JSON text that a store's values are saved as.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/settings/store/settings_store.h"

namespace velmora::agent {

// An array is padded with at most this many nulls: an index far beyond the elements
// held would grow the store without bound.
inline constexpr std::size_t kMaxArrayPadding = 1024;

// The document of a store, written compactly with object members in ascending byte
// order of their names: each entry (except those at or below /userconfig) at its
// path, then the schema (/schema/version 1, /schema/timestamp the given seconds)
// replacing whatever the entries put there. Names are used as they stand. A node
// whose children are all array indices (decimal, no leading zero) or "-" is an
// array: the indexed elements in order, padded with nulls, then one appended
// element per entry through "-"; any other node, the top level included, is an
// object, which the loader reads back as the same paths. An entry without value is
// written as null, or gives way to the settings below it. Throws, before writing
// anything, for a store that has no document form the loader reads back: a path
// below an entry that holds a value, an empty component, a value at "/", a path
// deeper than the loader's depth limit, an array that would be padded with more than
// kMaxArrayPadding nulls; and the JSON library's errors for a name or text that is
// not UTF-8 and for a /schema entry that cannot hold the schema members.
std::string settingsDocumentText(const SettingsMap& store, int64_t timestamp);

}  // namespace velmora::agent
