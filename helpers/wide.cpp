/*
 * Cleans, splits, searches and formats NUL-terminated texts with 64-bit counts, next to thin
 * wrappers over the C library. List lookup and wildcard matching share their cores with the narrow
 * module but switch on exact-only lookup and retry. clean_copy ties the cleaning together: it
 * duplicates the text, cleans the duplicate in place, expands tabs if asked and returns a final
 * copy. Functions that return a new text allocate it with malloc, leave it to the caller to free,
 * and return nullptr when memory runs out.
 */
#include "helpers/wide.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "helpers/internal.h"

namespace helpers {

const uint32_t kWhitespaceClass[8] = {0x80003600u, 0x00000001u, 0, 0, 0, 0, 0, 0};
const uint32_t kPrintableClass[8] = {0x80000000u, 0xFFFFFFEFu, 0xFFFFFFFFu, 0x7FFFFFFFu,
                                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

int print_line(const char* text) { return std::puts(text); }
int print_char(int c) { return std::putchar(c); }
int64_t text_length(const char* text) { return static_cast<int64_t>(std::strlen(text)); }
char* copy_text(char* destination, const char* source) {
  return std::strcpy(destination, source);
}
char* append_text(char* destination, const char* source) {
  return std::strcat(destination, source);
}

// A negative size is refused before the cast, which would turn it into a huge unsigned one.
void* alloc_bytes(int64_t size) {
  return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}

void* alloc_zeroed(int64_t size) {
  return size < 0 ? nullptr : std::calloc(1, static_cast<size_t>(size));
}

void free_bytes(void* block) {
  if (block) std::free(block);
}

void* copy_memory(void* destination, const void* source, int64_t count) {
  // The test also keeps a negative count from becoming a huge size_t.
  if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
  return destination;
}

int64_t upper_char(int64_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

char* dup_text64(const char* text) { return dup_text(text); }

const char* list_entry64(int64_t n, const char* list) {
  if (n < 0) return nullptr;
  const char* entry = list;
  while (n != 0) {
    // Only a step beyond the list's end gives nullptr. In a list with two primary entries, n = 2
    // returns the empty string at the end and n = 3 returns nullptr.
    if (*entry == '\0') return nullptr;
    entry += std::strlen(entry) + 1;
    if (*entry != '@') --n;
  }
  return entry;
}

int64_t list_lookup64(const char* text, const char* list, uint64_t flags, int64_t* spare) {
  return internal::list_lookup_core<int64_t>(text, list, (flags & kList64IgnoreCase) != 0,
                                             (flags & kList64ExactOnly) != 0, spare);
}

char* clean_text64(char* buffer, uint64_t flags) {
  auto ws = [](char c) { return is_whitespace(static_cast<unsigned char>(c)); };
  const char* r = buffer;
  char* w = buffer;
  if (flags & kClean64SkipLeadingWhitespace)
    while (ws(*r)) ++r;
  while (*r) {
    const char c = *r++;
    if (ws(c)) {
      if (flags & kClean64DropWhitespace) continue;
      if (flags & kClean64SingleSpaces) {
        *w++ = ' ';
        while (ws(*r)) ++r;
        continue;
      }
      *w++ = c;
    } else if ((flags & kClean64DropControls) && static_cast<unsigned char>(c) < 31) {
      // The comparison is unsigned, so bytes 128 to 255 stay, unlike in clean_text.
      continue;
    } else {
      *w++ = c;
    }
  }
  *w = '\0';

  // Turns "print_hex" into "PrintHex". Each word keeps or loses characters but gains none, so
  // writing never overtakes reading.
  if (flags & kClean64JoinWords) {
    r = buffer;
    w = buffer;
    while (*r) {
      // The first character of a word, which may itself be an underscore.
      *w++ = static_cast<char>(internal::upper_ascii(static_cast<unsigned char>(*r++)));
      while (*r && *r != '_') *w++ = *r++;
      if (*r == '_') ++r;
    }
    *w = '\0';
  }
  if (flags & kClean64TrimTrailing) {
    size_t i = std::strlen(buffer);
    while (i > 1 && ws(buffer[i - 1])) buffer[--i] = '\0';
  }
  if (flags & (kClean64UpperCase | kClean64LowerCase)) {
    for (char* p = buffer; *p; ++p) {
      // With both case flags, the second test sees the letter just raised and lowers it again, so
      // the result is lower case.
      if ((flags & kClean64UpperCase) && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
      if ((flags & kClean64LowerCase) && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
    }
  }
  if (flags & kClean64Printable)
    for (char* p = buffer; *p; ++p)
      if (!is_printable(static_cast<unsigned char>(*p))) *p = '.';
  // Comes last so that the tabs it writes are not themselves tested by is_printable.
  if (flags & kClean64SpacesToTabs) spaces_to_tabs(buffer, buffer);
  return buffer;
}

char* clean_copy(const char* text, uint64_t flags) {
  char* work = dup_text64(text);
  if (!work) return nullptr;
  clean_text64(work, flags);
  // Expansion can lengthen the text, so it needs a new block and cannot be part of the in-place
  // clean_text64.
  if (flags & kClean64TabsToSpaces) {
    char* expanded = tabs_to_spaces(work);
    free_bytes(work);
    if (!expanded) return nullptr;
    work = expanded;
  }
  // The working block may be larger than the text by now; this copy has the exact size.
  char* result = dup_text64(work);
  free_bytes(work);
  return result;
}

// Returns how many bytes shorter the result is. destination may equal source, because the output
// is never longer than the input read so far.
int64_t spaces_to_tabs(char* destination, const char* source) {
  const char* r = source;
  char* w = destination;
  int64_t column = 0;  // modulo 8
  int64_t saved = 0;
  for (;;) {
    int64_t n = 0;
    while (*r == ' ') {
      ++n;
      ++r;
    }
    const char ch = *r;
    // Each round fills up to the next multiple of 8. After "ab", six spaces give width 6: one tab
    // is written and 5 bytes are saved. A width of 1 stays a space, since a tab would save
    // nothing.
    while (column + n >= 8) {
      const int64_t width = 8 - column;
      if (width == 1) {
        *w++ = ' ';
      } else {
        *w++ = '\t';
        saved += width - 1;
      }
      n -= width;
      column = 0;
    }
    if (ch == '\t') {
      // The leftover spaces end before the next tab stop, and the tab reaches that stop without
      // them, so they are dropped.
      saved += n;
      *w++ = '\t';
      column = 0;
    } else {
      for (int64_t i = 0; i < n; ++i) *w++ = ' ';
      column += n;
      // Leaves only after trailing spaces are written, and before r would step past the
      // terminator.
      if (ch == '\0') break;
      *w++ = ch;
      column = (column + 1) % 8;
    }
    ++r;
  }
  *w = '\0';
  return saved;
}

char* tabs_to_spaces(const char* text) {
  const size_t length = std::strlen(text);
  size_t capacity = length == 0 ? 1 : length * 8;
  char* out = static_cast<char*>(std::malloc(capacity));
  if (!out) return nullptr;
  size_t i = 0;
  auto put = [&](char c) {
    out[i] = c;
    // Grows while there is still room, so that out[i] can take the next character or the final
    // NUL. A lone tab starts with capacity 8 and grows to 16 at its seventh space.
    if (i + 2 >= capacity) {
      char* bigger = static_cast<char*>(std::malloc(capacity * 2));
      // out is still valid here; the loop below frees it.
      if (!bigger) return false;
      std::memcpy(bigger, out, i + 1);
      std::free(out);
      out = bigger;
      capacity *= 2;
    }
    ++i;
    return true;
  };
  for (const char* p = text; *p; ++p) {
    bool ok = true;
    if (*p == '\t') {
      // i serves as both length and column. A tab writes at least one space: 7 after "a", 8 at a
      // multiple of 8.
      do ok = put(' ');
      while (ok && i % 8 != 0);
    } else {
      ok = put(*p);
    }
    if (!ok) {
      std::free(out);
      return nullptr;
    }
  }
  out[i] = '\0';
  return out;
}

const char* find_first_of(const char* text, const char* separators) {
  for (const char* p = text; *p; ++p)
    if (std::strchr(separators, *p)) return p;
  return nullptr;
}

char* find_first_of(char* text, const char* separators) {
  return const_cast<char*>(find_first_of(static_cast<const char*>(text), separators));
}

char* split_at_first_of(char* text, const char* separators, char* head) {
  char* sep = find_first_of(text, separators);
  if (!sep) {
    if (head) std::memmove(head, text, std::strlen(text) + 1);
    *text = '\0';
    return head;
  }
  // The head must be saved before the move below overwrites it.
  if (head) {
    const size_t before = static_cast<size_t>(sep - text);
    std::memmove(head, text, before);
    head[before] = '\0';
  }
  std::memmove(text, sep + 1, std::strlen(sep + 1) + 1);
  return head;
}

int64_t count_char64(const char* text, int64_t c) {
  // Bytes are compared unsigned, so 200 is a usable value, while -56 counts nothing.
  if (c < 1 || c > 255) return 0;
  int64_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p == c) ++n;
  return n;
}

namespace {

char* alloc_for_extension(const char* path, const char* extension) {
  // The 2 covers the dot and the NUL; the callers' strcat calls rely on it.
  return static_cast<char*>(std::malloc(std::strlen(path) + std::strlen(extension) + 2));
}

}  // namespace

char* replace_extension(const char* path, const char* extension) {
  char* out = alloc_for_extension(path, extension);
  if (!out) return nullptr;
  std::strcpy(out, path);
  // Cuts "a.txt" to "a", so adding "png" gives "a.png". The extension is passed without its dot.
  split_extension(out, nullptr);
  std::strcat(out, ".");
  std::strcat(out, extension);
  return out;
}

char* default_extension(const char* path, const char* extension) {
  char* out = alloc_for_extension(path, extension);
  if (!out) return nullptr;
  std::strcpy(out, path);
  if (!find_extension(out)) {
    std::strcat(out, ".");
    std::strcat(out, extension);
  }
  return out;
}

int64_t wild_match64(const char* pattern, const char* text) {
  // With retry, "*ab" matches "aab": after the first attempt fails, the asterisk is tried again
  // from the second character.
  return internal::wild_match_core(pattern, text, true) ? 1 : 0;
}

// Writes the lowest count digits, highest first, without a NUL, and returns the position after
// them. 0x2F with count 4 gives "002F". Positions from 16 up are plain zeros, since shifting by 64
// bits or more is undefined.
char* hex_digits(char* buffer, uint64_t value, int64_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int64_t i = count - 1; i >= 0; --i)
    *buffer++ = i >= 16 ? '0' : kDigits[(value >> (4 * i)) & 0xF];
  return buffer;
}

int print_hex(uint64_t value, int64_t count) {
  char text[17];
  // A negative count becomes a huge unsigned value and is limited to 16 too, so text always has
  // room for the NUL.
  const uint64_t digits = static_cast<uint64_t>(count) > 16 ? 16 : static_cast<uint64_t>(count);
  *hex_digits(text, value, static_cast<int64_t>(digits)) = '\0';
  return print_line(text);
}

}  // namespace helpers
