// Registry helpers: read or write the default string value named by a backslash-separated key
// path below a root key. Every name but the last is a key, opened or created when missing; the
// last names the subkey whose default value is read or written (empty: the last key itself).
#pragma once

#include <cstdint>

#include "platform/registry.h"

namespace helpers {

// Limits of the path's work areas: temp_key holds at most 259 characters, key_array the root
// and at most 31 keys below it. Longer or deeper paths are refused whole.
constexpr int kRegPathChars = 259;
constexpr int kRegMaxKeyNames = 31;

// Reads the value into value (capacity size bytes; a longer value is cut) and returns value.
// value is made empty first; it stays empty when the path has no backslash, is refused, or a
// key along it cannot be opened.
char* reg_get_value(const char* path, char* value, int32_t size, velmora::RegKey root);

// Writes text as the value named by path; nothing is written when the path has no backslash,
// is refused, or a key along it cannot be opened or created.
void reg_set_value(const char* path, const char* text, velmora::RegKey root);

}  // namespace helpers
