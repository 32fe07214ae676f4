/*
 * Parses a NUL-terminated note string one note at a time. Next repeats ReadPrefixPass until a pass
 * consumes nothing, then takes the following character as the note. Octave and length changes go
 * into the caller's MusicState and outlast the note, while accent and legato start afresh with it.
 */
#include "engine/note_reader.h"

#include <cmath>

namespace velmora {

const int NoteOffsets[7] = {0, 2, 3, 5, 7, 8, 10};

double NotePitch(int semitone, int octave) {
  return 440.0 * std::pow(2.0, (octave - 3) + semitone / 12.0);
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One pass over the prefix elements; returns whether it consumed anything.
bool ReadPrefixPass(const char*& p, MusicState& music, Note* note) {
  const char* start = p;
  // Takes one mark per pass, but Next repeats the passes, so "!!" raises an accent of 0.2 to 0.45.
  if (*p == '!') {
    note->accent *= 1.5;
    ++p;
  }
  if (*p == '(') {
    note->legato = true;
    ++p;
    return true;
  }
  while (*p == 'W') {
    ++p;
    if (*p >= '0' && *p <= '5') ++p;
  }
  while (*p == 'M') {
    ++p;
    if (IsDigit(*p)) ++p;
    if (*p == '/') ++p;
    if (IsDigit(*p)) ++p;
  }
  while (IsDigit(*p)) music.Octave = *p++ - '0';
  for (;; ++p) {
    switch (*p) {
      case 'w': music.NoteLength = 4.0; continue;
      case 'h': music.NoteLength = 2.0; continue;
      case 'q': music.NoteLength = 1.0; continue;
      case 'e': music.NoteLength = 0.5; continue;
      case 's': music.NoteLength = 0.25; continue;
      case 't': music.NoteLength = music.NoteLength * 2.0 / 3.0; continue;
      // Scales the length in force, which persists: after "q.A", another '.' before the next note
      // gives 2.25 quarters.
      case '.': music.NoteLength *= 1.5; continue;
      default: break;
    }
    break;
  }
  return p != start;
}
}  // namespace

bool NoteReader::Next(MusicState& music, Note* note) {
  if (*p_ == '\0') return false;
  *note = Note{};
  note->accent = music.AccentLevel;
  const char* prefix = p_;
  while (ReadPrefixPass(p_, music, note)) {
  }
  // Prefix changes to music remain even though no note is returned.
  if (*p_ == '\0') {
    if (observer_) observer_->PrefixAtEnd(prefix);
    return false;
  }
  note->octave = music.Octave;
  if (observer_) observer_->NoteCharacter(p_, *p_ >= 'A' && *p_ <= 'G');
  const char c = *p_++;
  if (c >= 'A' && c <= 'G') {
    int s = NoteOffsets[c - 'A'];
    if (*p_ == 'b') {
      --s;
      ++p_;
    } else if (*p_ == '#') {
      ++s;
      ++p_;
    }
    // The character before p_ differs from the letter only when an accidental was consumed.
    if (observer_ && p_[-1] != c && (*p_ == 'b' || *p_ == '#')) observer_->SecondAccidental(p_);
    note->pitched = true;
    note->semitone = s;
    note->frequency = NotePitch(s, music.Octave);
  }
  note->length = music.NoteLength;
  return true;
}

}  // namespace velmora
