// The wide module of the helper library: 64-bit signed counts, sizes and indexes and 64-bit
// unsigned flag words. Texts are NUL-terminated byte strings; bytes are taken as unsigned.
// find_last_of, split_at_last_of, find_extension and split_extension live in text_path.h.
// Functions that return a new string allocate it with malloc; release it with free_bytes.
#pragma once

#include <cstdint>

#include "helpers/text_path.h"

namespace helpers {

// Thin wrappers over the run-time library.
int print_line(const char* text);  // text and a line feed to standard output
int print_char(int c);
int64_t text_length(const char* text);
char* copy_text(char* destination, const char* source);
char* append_text(char* destination, const char* source);
void* alloc_bytes(int64_t size);   // nullptr for a negative size or when the heap is out
void* alloc_zeroed(int64_t size);
void free_bytes(void* block);      // block may be null
void* copy_memory(void* destination, const void* source, int64_t count);
int64_t upper_char(int64_t c);     // a to z onto A to Z, every other value unchanged
char* dup_text64(const char* text);

// Character classes: 256-bit tables in 32-bit words, bit (c & 31) of word (c >> 5), readable
// with BitTest as well.
// whitespace: HT, LF, FF, CR, 0x1F and space (not VT).
extern const uint32_t kWhitespaceClass[8];
// printable: 0x1F, 32 to 126 except '$', and 128 to 255.
extern const uint32_t kPrintableClass[8];
inline bool in_class(const uint32_t* table, unsigned char c) {
  return (table[c >> 5] >> (c & 31)) & 1u;
}
inline bool is_whitespace(unsigned char c) { return in_class(kWhitespaceClass, c); }
inline bool is_printable(unsigned char c) { return in_class(kPrintableClass, c); }

// Lists (see narrow.h for the format).
constexpr uint64_t kList64IgnoreCase = 0x1;
constexpr uint64_t kList64ExactOnly = 0x2;  // only exact matches select an entry

// Entry n; the list's end when n equals the number of primary entries, nullptr beyond that or
// for a negative n.
const char* list_entry64(int64_t n, const char* list);
int64_t list_lookup64(const char* text, const char* list, uint64_t flags, int64_t* spare);

// Flag bits of clean_text64 and clean_copy, applied in the order listed.
constexpr uint64_t kClean64SkipLeadingWhitespace = 0x4;
constexpr uint64_t kClean64DropWhitespace = 0x1;
constexpr uint64_t kClean64SingleSpaces = 0x8;    // without kClean64DropWhitespace
constexpr uint64_t kClean64DropControls = 0x2;    // values below 31
constexpr uint64_t kClean64JoinWords = 0x80;      // a_word -> AWord
constexpr uint64_t kClean64TrimTrailing = 0x40;   // never the first character
constexpr uint64_t kClean64UpperCase = 0x10;
constexpr uint64_t kClean64LowerCase = 0x20;      // after kClean64UpperCase
constexpr uint64_t kClean64Printable = 0x400;     // others become '.'
constexpr uint64_t kClean64SpacesToTabs = 0x100;
constexpr uint64_t kClean64TabsToSpaces = 0x200;  // clean_copy only, last

char* clean_text64(char* buffer, uint64_t flags);
// A cleaned exact-size copy of text; nullptr when the heap is out.
char* clean_copy(const char* text, uint64_t flags);

// Tab stops every 8 columns, counted from the start of the text by every character written.
// Compresses runs of spaces into tabs; destination may be source itself, else it must hold
// strlen(source) + 1 bytes. Returns the number of characters saved.
int64_t spaces_to_tabs(char* destination, const char* source);
// A new string with every tab expanded into spaces; nullptr when the heap is out.
char* tabs_to_spaces(const char* text);

// Splitting.
char* find_first_of(char* text, const char* separators);
const char* find_first_of(const char* text, const char* separators);
// head (may be null) must hold strlen(text) + 1 bytes.
char* split_at_first_of(char* text, const char* separators, char* head);
int64_t count_char64(const char* text, int64_t c);

// Extensions: new strings of strlen(path) + strlen(extension) + 2 bytes; nullptr when the heap
// is out.
char* replace_extension(const char* path, const char* extension);
char* default_extension(const char* path, const char* extension);

// '?' matches one character, '*' a run; on a mismatch the most recent asterisk is retried one
// text character later. Returns 1 or 0.
int64_t wild_match64(const char* pattern, const char* text);

// Writes the low count nibbles of value as upper-case hex digits, most significant first, with
// no NUL; nibbles above the 16th are zeros. Returns the position after the last digit.
char* hex_digits(char* buffer, uint64_t value, int64_t count);
// Prints at most 16 digits with print_line.
int print_hex(uint64_t value, int64_t count);

}  // namespace helpers
