// The narrow module of the helper library: string lists, cleaning, splitting at one character,
// wildcard matching and a 16-bit hash, with 32-bit signed counts and indexes. Texts are
// NUL-terminated byte strings compared as whole bytes. The file and stream members live in
// file_stream.h; dup_text and file_size in text_path.h.
#pragma once

#include <cstdint>

#include "helpers/text_path.h"

namespace helpers {

// String lists: NUL-terminated entries ended by an empty one ("print\0pause\0@hold\0\0"). An entry
// starting with '@' is an alias of the nearest primary entry before it.

// Flag bit of list_lookup: compare ignoring the case of a to z.
constexpr int32_t kListIgnoreCase = 0x1;

// Entry n (primary entries counted from 0, aliases skipped); the list's end (an empty string)
// when the list ends first or n is negative.
const char* list_entry(int32_t n, const char* list);

// Index of the entry equal to text, else of the one entry that text abbreviates; -1 for none,
// -2 when text abbreviates several entries and equals none. When spare is given it receives how
// many characters could be cut from the end of text while it still differs from every entry it
// does not match (then the last exact match wins).
int32_t list_lookup(const char* text, const char* list, int32_t flags, int32_t* spare);

// Flag bits of clean_text; a blank is a space or a tab. Applied in the order listed.
constexpr int32_t kCleanSkipLeadingBlanks = 0x8;
constexpr int32_t kCleanDropBlanks = 0x2;
constexpr int32_t kCleanSingleSpaces = 0x10;    // without kCleanDropBlanks
constexpr int32_t kCleanDropControls = 0x4;     // signed value below 32: also bytes 128 to 255
constexpr int32_t kCleanFileNameChars = 0x80;   // keep 32..126 except / \ : " * ? < > |
constexpr int32_t kCleanTrimTrailing = 0x40;    // never the first character
constexpr int32_t kCleanClearTopBit = 0x1;
constexpr int32_t kCleanUpperCase = 0x20;

// Cleans buffer in place under flags; never makes it longer. Returns buffer.
char* clean_text(char* buffer, int32_t flags);

// Copies the characters before the first separator into head, then moves what follows the
// separator to the start of text; without one, head receives all of text and text becomes empty.
// head must hold strlen(text) + 1 bytes. Returns head.
char* split_at_first(char* text, char separator, char* head);

// Copies what follows the last separator into tail and ends text there; without one, tail
// receives all of text and text becomes empty. tail must hold strlen(text) + 1 bytes.
char* split_at_last(char* text, char separator, char* tail);

// '?' matches one character, '*' a run up to the next pattern character; no backtracking.
// A pattern ending in '*' needs at least one text character for it.
bool wild_match(const char* pattern, const char* text);

// How many bytes of text equal c.
int32_t count_char(const char* text, char c);

// 16-bit hash over the bytes taken as signed values.
uint16_t hash16(const char* text);

}  // namespace helpers
