/*
 * Searches and edits NUL-terminated byte strings in memory the caller supplies; nothing is
 * allocated here. List lookup and wildcard matching forward to the templates in internal.h, with
 * int32_t counts and without retry. Cleaning compacts the buffer in one pass, then runs the
 * remaining steps over the shortened text, so their order affects the result.
 */
#include "helpers/narrow.h"

#include <cstring>

#include "helpers/internal.h"

namespace helpers {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The signed cast makes bytes 128 to 255 negative even where plain char is unsigned, so they are
// refused.
bool is_file_name_char(char c) {
  const signed char s = static_cast<signed char>(c);
  return s >= 32 && s <= 126 && std::strchr("/\\:\"*?<>|", c) == nullptr;
}

}  // namespace

const char* list_entry(int32_t n, const char* list) {
  const char* entry = list;
  if (n < 0) n = INT32_MAX;  // no list has that many entries: the walk ends at the list's end
  while (*entry && n != 0) {
    entry += std::strlen(entry) + 1;
    // Reaching the list's end lowers n too. With print, pause and @hold, n = 1 gives pause and n =
    // 2 gives the end.
    if (*entry != '@') --n;
  }
  return entry;
}

int32_t list_lookup(const char* text, const char* list, int32_t flags, int32_t* spare) {
  return internal::list_lookup_core<int32_t>(text, list, (flags & kListIgnoreCase) != 0, false,
                                             spare);
}

char* clean_text(char* buffer, int32_t flags) {
  const char* r = buffer;
  char* w = buffer;
  if (flags & kCleanSkipLeadingBlanks)
    while (is_blank(*r)) ++r;
  while (*r) {
    const char c = *r++;
    if (is_blank(c)) {
      if (flags & kCleanDropBlanks) continue;
      if (flags & kCleanSingleSpaces) {
        *w++ = ' ';
        while (is_blank(*r)) ++r;
        continue;
      }
      *w++ = c;
    } else if ((flags & kCleanDropControls) && static_cast<signed char>(c) < 32) {
      // Tabs are below 32 as well, but the blank branch above has already taken them.
      continue;
    } else {
      *w++ = c;
    }
  }
  *w = '\0';

  // Runs before bit 7 is cleared: byte 0xE1 is dropped here, whereas cleared first it would become
  // 'a' and stay.
  if (flags & kCleanFileNameChars) {
    char* k = buffer;
    for (const char* p = buffer; *p; ++p)
      if (is_file_name_char(*p)) *k++ = *p;
    *k = '\0';
  }
  if (flags & kCleanTrimTrailing) {
    size_t i = std::strlen(buffer);
    while (i > 1 && is_blank(buffer[i - 1])) buffer[--i] = '\0';
  }
  if (flags & kCleanClearTopBit)
    for (char* p = buffer; *p; ++p) *p = static_cast<char>(*p & 0x7F);
  if (flags & kCleanUpperCase)
    for (char* p = buffer; *p; ++p)
      *p = static_cast<char>(internal::upper_ascii(static_cast<unsigned char>(*p)));
  return buffer;
}

char* split_at_first(char* text, char separator, char* head) {
  char* sep = std::strchr(text, separator);
  // strchr finds the terminator when asked for NUL, so that separator is tested apart; sep + 1
  // would lie beyond the text.
  if (separator == '\0' || sep == nullptr) {
    std::memmove(head, text, std::strlen(text) + 1);
    *text = '\0';
    return head;
  }
  const size_t before = static_cast<size_t>(sep - text);
  // head is filled first because closing the gap below overwrites these characters.
  std::memmove(head, text, before);
  head[before] = '\0';
  std::memmove(text, sep + 1, std::strlen(sep + 1) + 1);
  return head;
}

char* split_at_last(char* text, char separator, char* tail) {
  char* sep = nullptr;
  if (separator != '\0')
    for (char* p = text + std::strlen(text); p-- != text;)
      if (*p == separator) {
        sep = p;
        break;
      }
  if (sep) {
    std::memmove(tail, sep + 1, std::strlen(sep + 1) + 1);
    *sep = '\0';
  } else {
    std::memmove(tail, text, std::strlen(text) + 1);
    *text = '\0';
  }
  return tail;
}

bool wild_match(const char* pattern, const char* text) {
  // Without retry, "*ab" fails on "aab": the asterisk stops at the first 'a', and the second does
  // not match 'b'.
  return internal::wild_match_core(pattern, text, false);
}

int32_t count_char(const char* text, char c) {
  int32_t n = 0;
  for (const char* p = text; *p; ++p)
    if (*p == c) ++n;
  return n;
}

// For "ab": 97 * 2 = 194, (194 + 98) * 2 = 584, and adding the high byte 2 gives 586. Sums wrap at
// 16 bits.
uint16_t hash16(const char* text) {
  uint16_t h = 0;
  for (const char* p = text; *p; ++p) {
    h = static_cast<uint16_t>(h + static_cast<signed char>(*p));
    h = static_cast<uint16_t>(h * 2);
  }
  return static_cast<uint16_t>(h + (h >> 8));
}

}  // namespace helpers
