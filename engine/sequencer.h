// The note-string sequencer: plays one note string through the Voices, in steps of at most 1 ms
// of song time, printing one lyric syllable per note, paced against the output thread's clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Song time up to which the sequencer has rendered, in ms; 0 at start and after a stop request.
// Written and read only on the song thread.
extern double SongPosition;

// Plays notes to its end, or until SongStopRequest is seen. lyrics, where given, is a run of
// syllables each ended by a NUL, lyricsLength bytes in all; the syllables end at the first empty
// one or at lyricsLength, whichever comes first. Both texts stay the caller's.
void PlayNoteString(const char* notes, const char* lyrics = nullptr, size_t lyricsLength = 0);

// What the sequencer does when it is lead ms ahead of the clock (lead >= 128): real time sleeps
// lead - 64 ms; an offline render runs output passes instead. nullptr restores the real-time pause.
using PaceHook = void (*)(int64_t lead);
void SetPaceHook(PaceHook hook);

}  // namespace velmora
