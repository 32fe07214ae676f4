// The note-string language: a prefix of accent, legato, waveform, meter, octave and length
// elements before each note character. The reader is pure: it keeps the sticky Octave and
// NoteLength in the MusicState it is given and tells the caller one note at a time.
#pragma once

#include "engine/play_state.h"

namespace velmora {

// Semitone offset of each note letter above A: A 0, B 2, C 3, D 5, E 7, F 8, G 10.
extern const int NoteOffsets[7];

// 440 * 2^((octave - 3) + semitone / 12) Hz.
double NotePitch(int semitone, int octave);

struct Note {
  bool pitched = false;    // false: a rest of the current length
  int semitone = 0;        // offset above A, -1 to 11, when pitched
  int octave = 3;
  double frequency = 0.0;  // 0 for a rest
  double accent = 0.0;     // AccentLevel * 1.5 per '!'
  bool legato = false;
  double length = 1.0;     // NoteLength in quarter notes when the note was read
};

class NoteReader {
 public:
  explicit NoteReader(const char* notes) : p_(notes) {}
  // Reads the next note's prefix into music and, when a note character follows, the note itself.
  // Returns false at the end of the string (also after a prefix with nothing behind it).
  bool Next(MusicState& music, Note* note);
  const char* position() const { return p_; }

 private:
  const char* p_;
};

}  // namespace velmora
