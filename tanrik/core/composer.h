// The phrase composer: one random bar in the note-string language per call, appended twice as
// Play("..."); lines to the host's text. Runs on the generator thread only.
#pragma once

#include <cstdint>

#include "tanrik/core/generator_host.h"
#include "tanrik/core/nibble_source.h"

namespace tanrik {

inline constexpr int kPhraseBufferSize = 256;
inline constexpr int BaseOctave = 3;
extern const uint8_t SimpleRhythmTable[5];
extern const uint8_t FullRhythmTable[6];

// Writes one note for the pitch nibble p (0..15) at buf[j], advancing j: the accent marks from a
// fresh draw, then "R", "2G3" or a letter A..G. Returns false, with buf[j] left unterminated, when
// the draw brings no nibble.
bool EmitNote(GeneratorHost& host, NibbleDrawer& draws, char (&buf)[kPhraseBufferSize],
              uint64_t p, int64_t& j);

// Composes one phrase, appends it twice to the host's text as one unit under the text's lock and
// posts a refresh. Returns false, appending nothing, when a draw brings no nibble.
bool ComposePhrase(GeneratorHost& host, NibbleDrawer& draws);

// The generator thread's body: composes phrases until the host asks it to stop.
void GeneratorThread(GeneratorHost& host, NibbleDrawer& draws);
// The same, drawing from the press timing with the system's counter.
void GeneratorThread(GeneratorHost& host);

}  // namespace tanrik
