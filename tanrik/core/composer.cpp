/*
 * Composes random phrases and appends them to the host's text. ComposePhrase builds a phrase in a
 * local buffer, where EmitNote adds each note at the shared index j, and GeneratorThread repeats
 * this until a stop request or a failed draw. Every choice takes the next nibble, so the order of
 * the draws decides the melody. The text is locked only once the phrase is complete.
 */
#include "tanrik/core/composer.h"

namespace tanrik {

// Indexed by r % 5: the nibbles 0, 5, 10 and 15 give code 1, two notes, and the other twelve give
// code 0, one note.
const uint8_t SimpleRhythmTable[5] = {1, 0, 0, 0, 0};
const uint8_t FullRhythmTable[6] = {1, 2, 3, 0, 0, 0};

namespace {

const char* const kDurationMarks[4] = {"q", "e", "et", "s"};

// The longest phrase is 179 characters; the bound only guards the terminating NUL.
void Put(char (&buf)[kPhraseBufferSize], int64_t& j, char c) {
  // The longest phrase has a first waveform, one "s" and eight steps of a waveform change and four
  // five-character notes: 2 + 1 + 8 * (2 + 20) = 179.
  if (j < kPhraseBufferSize - 1) buf[j++] = c;
}

void PutText(char (&buf)[kPhraseBufferSize], int64_t& j, const char* text) {
  while (*text) Put(buf, j, *text++);
}

}  // namespace

bool EmitNote(GeneratorHost& host, NibbleDrawer& draws, char (&buf)[kPhraseBufferSize],
              uint64_t p, int64_t& j) {
  // Drawn before the rest test, so a rest also uses up a nibble and can carry accents: 0 writes
  // two marks, 1 to 3 one, higher values none.
  const int64_t a = draws.DrawNibble();
  if (a == kNoNibble) return false;
  if (a == 0) Put(buf, j, '!');
  if (a < 4) Put(buf, j, '!');
  if (p == 0 && host.m_bRests.load()) {
    Put(buf, j, 'R');
    return true;
  }
  // Pitches go in pairs: 2 and 3 give 'A', 14 and 15 give 'G'. With rests on, only 1 still reaches
  // the low G.
  const uint64_t h = p / 2;
  if (h == 0) {
    // The G below octave 3, then back to octave 3 for the notes after it.
    Put(buf, j, static_cast<char>('0' + BaseOctave - 1));
    Put(buf, j, 'G');
    Put(buf, j, static_cast<char>('0' + BaseOctave));
  } else {
    Put(buf, j, static_cast<char>(64 + h));
  }
  return true;
}

bool ComposePhrase(GeneratorHost& host, NibbleDrawer& draws) {
  char buf[kPhraseBufferSize];
  int64_t j = 0;
  int64_t previousCode = -1;
  int64_t toggle = 0;
  int64_t wf[2];

  int64_t n = draws.DrawNibble();
  if (n == kNoNibble) return false;
  int64_t h = n / 2;
  wf[0] = (h >= 1 && h <= 4) ? h : 1;
  n = draws.DrawNibble();
  if (n == kNoNibble) return false;
  h = n / 2;
  wf[1] = (h >= 1 && h <= 4) ? h : wf[0];

  int64_t steps = 8;
  if (host.m_bSixEight.load()) {
    PutText(buf, j, "M6/8");
    steps = 6;
  }
  if (host.m_bChangeWaveforms.load()) {
    Put(buf, j, 'W');
    Put(buf, j, static_cast<char>('0' + wf[0]));
    // wf[0] is already written, so the first change inside the bar must take wf[1].
    toggle = 1;
  }

  for (int64_t step = 0; step < steps; ++step) {
    if (host.m_bChangeWaveforms.load()) {
      n = draws.DrawNibble();
      if (n == kNoNibble) return false;
      if (n < 6) {
        Put(buf, j, 'W');
        Put(buf, j, static_cast<char>('0' + wf[toggle & 1]));
        ++toggle;
      }
    }
    const int64_t r = draws.DrawNibble();
    if (r == kNoNibble) return false;
    int64_t p = draws.DrawNibble();
    if (p == kNoNibble) return false;
    const int64_t code =
        host.m_bSimpleRhythms.load() ? SimpleRhythmTable[r % 5] : FullRhythmTable[r % 6];
    if (code != previousCode) PutText(buf, j, kDurationMarks[code]);

    const int notes = code == 0 ? 1 : code == 1 ? 2 : 3;
    if (code == 3) {
      // Four sixteenths on the pitches p, q, p, q, each with an accent of its own.
      if (!EmitNote(host, draws, buf, static_cast<uint64_t>(p), j)) return false;
      const int64_t q = draws.DrawNibble();
      if (q == kNoNibble) return false;
      if (!EmitNote(host, draws, buf, static_cast<uint64_t>(q), j)) return false;
      if (!EmitNote(host, draws, buf, static_cast<uint64_t>(p), j)) return false;
      if (!EmitNote(host, draws, buf, static_cast<uint64_t>(q), j)) return false;
    } else {
      for (int k = 0; k < notes; ++k) {
        if (k > 0) {
          p = draws.DrawNibble();
          if (p == kNoNibble) return false;
        }
        if (!EmitNote(host, draws, buf, static_cast<uint64_t>(p), j)) return false;
      }
    }
    previousCode = code;
  }
  buf[j] = '\0';

  const char* const pieces[3] = {"Play(\"", buf, "\");\r\n"};
  host.LockText();
  for (int line = 0; line < 2; ++line)
    for (const char* piece : pieces) host.AppendText(piece);
  host.UnlockText();
  host.PostRefresh();
  return true;
}

void GeneratorThread(GeneratorHost& host, NibbleDrawer& draws) {
  while (!host.StopRequested())
    if (!ComposePhrase(host, draws)) break;
}

void GeneratorThread(GeneratorHost& host) {
  // Lives as long as the loop, so nibbles left over from one phrase start the next.
  NibbleSource source(host);
  GeneratorThread(host, source);
}

}  // namespace tanrik
