// The player's shared state: the control flags, the dialog's settings that the engine reads while
// a song plays, the musical parameters, and the one way the song thread puts text into the pane.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

// ---- Bit strings ---------------------------------------------------------------------------
// A bit string is an array of 32-bit words; bit n is bit (n mod 32) of word (n / 32).

// Reads bit n as 0 or 1. Used on the flag word and on the character classes of the scanner.
inline int BitTest(const uint32_t* bits, uint32_t n) {
  return static_cast<int>((__atomic_load_n(&bits[n / 32], __ATOMIC_ACQUIRE) >> (n % 32)) & 1u);
}
// Sets bit n in one atomic read-modify-write of its word; returns the bit's previous value.
inline int BitTestAndSet(uint32_t* bits, uint32_t n) {
  const uint32_t mask = 1u << (n % 32);
  return (__atomic_fetch_or(&bits[n / 32], mask, __ATOMIC_SEQ_CST) & mask) ? 1 : 0;
}
// Clears bit n in one atomic read-modify-write of its word; returns the bit's previous value.
inline int BitTestAndReset(uint32_t* bits, uint32_t n) {
  const uint32_t mask = 1u << (n % 32);
  return (__atomic_fetch_and(&bits[n / 32], ~mask, __ATOMIC_SEQ_CST) & mask) ? 1 : 0;
}

// ---- PlayFlags -------------------------------------------------------------------------------
enum PlayFlagBit : uint32_t {
  SongStopRequest = 0,  // set by the UI thread; cleared by the song thread to acknowledge
  SongStarted = 1,      // set by the UI thread once a song thread has been started
  CommandBusy = 2,      // the Play command runs, or the window is closing (UI thread only)
  RingLock = 3,         // taken by a Voice for one call and by the output thread for one pass
  OutputQuit = 4,       // set by the close sequence; read by the output thread
};

// Written only through BitTestAndSet / BitTestAndReset, from any thread; read with BitTest.
extern uint32_t PlayFlags;

inline int FlagTest(PlayFlagBit bit) { return BitTest(&PlayFlags, bit); }
inline int FlagSet(PlayFlagBit bit) { return BitTestAndSet(&PlayFlags, bit); }
inline int FlagReset(PlayFlagBit bit) { return BitTestAndReset(&PlayFlags, bit); }

// Takes the RingLock, yielding the processor between tries; the holders keep it only briefly.
void AcquireRingLock();
void ReleaseRingLock();

// The stop handshake: asks the running song thread (if one was ever started) to stop and waits,
// sleeping briefly between polls, until it acknowledges.
void StopSongThread();

// ---- PlayerSettings --------------------------------------------------------------------------
// The dialog's setting fields. Written by the UI thread; read without a lock by the song thread
// and the output thread each time they need them. Every access is one whole 32-bit load or store.
struct PlayerSettings {
  std::atomic<int32_t> m_bChords1{0};
  std::atomic<int32_t> m_bChords2{0};
  std::atomic<int32_t> m_bChords3{0};
  std::atomic<int32_t> m_nDelay{25};
  std::atomic<int32_t> m_nIntensity{35};
  std::atomic<int32_t> m_nStaccato{50};
  std::atomic<int32_t> m_nTempo{50};
  std::atomic<int32_t> m_nVolume{65};
};

// The one settings record; the player window binds its controls to these fields.
extern PlayerSettings g_Settings;

inline int32_t Setting(const std::atomic<int32_t>& field) {
  return field.load(std::memory_order_relaxed);
}

// Sets every field to its default; the Delay default is 30 snapped to the echo span of the
// format that OpenAudio chose (25 at a span of 12, 23 at 13).
void ResetPlayerSettings(int echoSpan);

// Snaps a Delay position to whole blocks of the echo span: trunc(trunc(span * p / 100) * 100 / span).
int32_t SnapDelay(int32_t position, int echoSpan);
// The Delay's default at that echo span: 30 snapped.
int32_t DefaultDelay(int echoSpan);

// ---- MusicState ------------------------------------------------------------------------------
// Changed only on the song thread (interpreter and sequencer), and by ResetMusicState before any
// song thread runs or at the start of one. Needs no lock.
struct MusicState {
  double music_tempo = 2.5;
  double music_stacatto_factor = 0.9;
  int Octave = 3;
  double NoteLength = 1.0;
  double AccentLevel = 0.3 / (1.5 * 1.5);
};

extern MusicState g_Music;

void ResetMusicState();

// ---- Text output -----------------------------------------------------------------------------
// Where the pane's text goes. The window provides one; the renderer writes a file; tests collect.
// Append must keep the order of the text and must never wait for the window.
class OutputTextSink {
 public:
  virtual ~OutputTextSink() = default;
  virtual void Append(std::string_view text) = 0;  // text already has CR in front of every LF
  virtual void PostRefresh() = 0;                  // the WM_USER refresh: posted, never sent
};

// Installs the sink (nullptr discards text). Set before any song thread starts.
void SetOutputTextSink(OutputTextSink* sink);

// Appends text to the pane: a CR is put in front of every LF (so CR LF becomes CR CR LF), then the
// refresh is posted, also for an empty text.
void AppendOutputText(const char* text);

}  // namespace velmora
