// Text copy, path splitting and file size: the members of the helper library that the player
// itself calls. Texts are NUL-terminated byte strings; characters compare as whole bytes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace helpers {

// Exact-size heap copy (length + 1 bytes, allocated with malloc); the caller frees it with free().
// Returns nullptr only when the allocation fails.
char* dup_text(const char* text);

// The last character of text that occurs in separators, or nullptr.
char* find_last_of(char* text, const char* separators);
const char* find_last_of(const char* text, const char* separators);

// Copies what follows the last separator into tail (when given) and ends text at that separator;
// without a separator, tail receives all of text and text becomes empty. Returns tail.
// tail must hold strlen(text) + 1 bytes.
char* split_at_last_of(char* text, const char* separators, char* tail);

// The last '.' of path that is followed by neither '/' nor another '.', or nullptr.
// A backslash is not a separator here.
char* find_extension(char* path);
const char* find_extension(const char* path);

// Copies the extension (without its dot) into extension when given, and ends path at the dot;
// when there is none, extension becomes empty and path stays whole. Returns extension.
char* split_extension(char* path, char* extension);

// Size of an open file in bytes; the stream's position is left where it was.
// Sizes of 2 GiB or more do not fit and are reported as -1.
int32_t file_size(std::FILE* stream);

}  // namespace helpers
