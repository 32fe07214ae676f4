// The song script interpreter: one pass over a script shows its text lines, applies its
// music_tempo and music_stacatto_factor assignments and plays its Play statements.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// One pass over text, which stays the caller's and is normalised in place. Returns early once
// SongStopRequest is set.
void PlaySongScript(char* text);

// In place: LF becomes CR, byte 31 a space, byte 5 is removed. Idempotent.
void NormaliseSongText(char* text);

// Display text or a syllable list from a string of the script: "$" sections are hidden, "\0"
// writes a NUL (a syllable end), "\n" a line break, and an 80-column wrap is applied. The result
// may hold NULs; its size() is where the syllable list ends. column, when given, is where the
// line starts and receives where it ends; without it the text starts at column 0.
std::string FormatSongText(const char* text, int32_t* column = nullptr);

}  // namespace velmora
