// Cores shared by the narrow and the wide module, templated on the module's count type so that
// each module keeps its own widths. Not part of the library's interface.
#pragma once

#include <cstring>

namespace helpers::internal {

inline unsigned char upper_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// exact_only: an abbreviation never sets the result (it still clears spare once one exists).
template <typename Int>
Int list_lookup_core(const char* text, const char* list, bool ignore_case, bool exact_only,
                     Int* spare) {
  const Int length = static_cast<Int>(std::strlen(text));
  Int counter = 0;
  Int result = -1;
  bool exact_seen = false;
  if (spare) *spare = length;
  for (const char* entry = list; *entry; entry += std::strlen(entry) + 1) {
    const bool alias = *entry == '@';
    const Int index = alias ? counter - 1 : counter;
    const char* compared = alias ? entry + 1 : entry;
    Int matched = 0;
    for (;;) {
      const unsigned char t = static_cast<unsigned char>(text[matched]);
      const unsigned char e = static_cast<unsigned char>(compared[matched]);
      if (t == 0) break;
      if (ignore_case ? upper_ascii(t) != upper_ascii(e) : t != e) break;
      ++matched;
    }
    if (text[matched] == '\0') {
      if (compared[matched] == '\0') {
        if (!spare) return index;
        result = index;
        exact_seen = true;
      } else if (!exact_only && result == -1) {
        result = index;
      } else if (result != -1) {
        // A second match, even when it is an alias of the entry already found.
        if (spare) *spare = 0;
        if (!exact_seen && !exact_only) result = -2;
      }
    } else if (spare) {
      const Int left = length - matched - 1;
      if (left < *spare) *spare = left;
    }
    if (!alias) ++counter;
  }
  if (result == -1 && spare) *spare = 0;
  return result;
}

// retry: on a mismatch go back to the most recent asterisk, one text character later.
inline bool wild_match_core(const char* pattern, const char* text, bool retry) {
  const char* p = pattern;
  const char* t = text;
  const char* star = nullptr;
  const char* star_text = nullptr;
  for (;;) {
    if (*t == '\0') return *p == '\0';
    if (*p == '\0') return false;
    if (*p == '*') {
      star = p;
      star_text = t + 1;
      const char d = p[1];
      if (d == '\0') return true;
      while (*t != '\0' && *t != d) ++t;
      if (*t == '\0') return false;
      p += 2;
      ++t;
      continue;
    }
    if (*p == '?' || *p == *t) {
      ++p;
      ++t;
      continue;
    }
    if (!retry || !star) return false;
    p = star;
    t = star_text;
    star = nullptr;
  }
}

}  // namespace helpers::internal
