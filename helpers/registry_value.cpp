#include "helpers/registry_value.h"

#include <cstring>

#include "helpers/narrow.h"

namespace helpers {

namespace {

// Walks path below root, opening or creating each key before the last name, and hands the
// deepest key and the last name to act. Keys opened here are closed, deepest first.
template <typename Act>
void walk_key_path(const char* path, velmora::RegKey root, Act act) {
  if (std::strlen(path) > static_cast<size_t>(kRegPathChars)) return;
  char temp_key[kRegPathChars + 1];
  std::strcpy(temp_key, path);
  if (count_char(temp_key, '\\') > kRegMaxKeyNames) return;
  char next_key[kRegPathChars + 1];
  velmora::RegKey key_array[kRegMaxKeyNames + 1] = {root};
  int level = 1;
  while (count_char(temp_key, '\\') > 0) {
    split_at_first(temp_key, '\\', next_key);
    if (velmora::RegCreateKey(key_array[level - 1], next_key, &key_array[level]) != velmora::kRegOk)
      break;
    ++level;
    if (count_char(temp_key, '\\') == 0) act(key_array[level - 1], temp_key);
  }
  while (level > 1) velmora::RegCloseKey(key_array[--level]);
}

}  // namespace

char* reg_get_value(const char* path, char* value, int32_t size, velmora::RegKey root) {
  if (size <= 0) return value;
  *value = '\0';
  walk_key_path(path, root, [&](velmora::RegKey key, const char* name) {
    int32_t capacity = size;
    velmora::RegQueryValue(key, name, value, &capacity);
  });
  return value;
}

void reg_set_value(const char* path, const char* text, velmora::RegKey root) {
  walk_key_path(path, root, [&](velmora::RegKey key, const char* name) {
    velmora::RegSetValue(key, name, text);
  });
}

}  // namespace helpers
