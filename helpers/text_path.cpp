/*
 * Copies texts, finds and cuts at separators or extensions, and measures open files. The splitting
 * functions search first, copy the tail out if the caller wants it, and only then shorten the text
 * in place.
 */
#include "helpers/text_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace helpers {

char* dup_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

const char* find_last_of(const char* text, const char* separators) {
  const char* last = nullptr;
  for (const char* p = text; *p; ++p)
    if (std::strchr(separators, *p)) last = p;
  return last;
}

char* find_last_of(char* text, const char* separators) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever.
  return const_cast<char*>(find_last_of(static_cast<const char*>(text), separators));
}

char* split_at_last_of(char* text, const char* separators, char* tail) {
  if (char* sep = find_last_of(text, separators)) {
    if (tail) std::memmove(tail, sep + 1, std::strlen(sep + 1) + 1);
    *sep = '\0';
  } else {
    if (tail) std::memmove(tail, text, std::strlen(text) + 1);
    *text = '\0';
  }
  return tail;
}

const char* find_extension(const char* path) {
  const char* dot = nullptr;
  // Both dots of "../name" are skipped, while "a.tar.gz" yields the last dot and "name." its final
  // one, with an empty extension.
  for (const char* p = path; *p; ++p)
    if (*p == '.' && p[1] != '/' && p[1] != '.') dot = p;
  return dot;
}

char* find_extension(char* path) {
  return const_cast<char*>(find_extension(static_cast<const char*>(path)));
}

char* split_extension(char* path, char* extension) {
  if (char* dot = find_extension(path)) {
    if (extension) std::memmove(extension, dot + 1, std::strlen(dot + 1) + 1);
    *dot = '\0';
  } else if (extension) {
    *extension = '\0';
  }
  return extension;
}

int32_t file_size(std::FILE* stream) {
  const long here = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  const long size = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  // A failed ftell is negative, so it also ends up as -1.
  if (size < 0 || size > INT32_MAX) return -1;
  return static_cast<int32_t>(size);
}

}  // namespace helpers
