// Reads the input as a note string with NoteReader; a short string whose notes add up to a few
// seconds is also played with the offline engine, lyrics taken from the same bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/audio_output.h"
#include "engine/note_reader.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/wave_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string notes(reinterpret_cast<const char*>(data), size);
  velmora::MusicState music;
  velmora::NoteReader reader(notes.c_str());
  velmora::Note note;
  double quarters = 0;
  size_t count = 0;
  while (reader.Next(music, &note)) {
    if (++count > notes.size() + 1) __builtin_trap();  // every note takes a character
    quarters += note.length;
  }
  if (reader.position() < notes.c_str() || reader.position() > notes.c_str() + notes.size())
    __builtin_trap();

  // At the fastest tempo a quarter note lasts 200 ms.
  if (size > 16 || quarters > 2) return 0;
  velmora::SetOutputTextSink(nullptr);
  velmora::BeginOfflineRender(velmora::MakeDiscardWaveOut(), 1, 0);
  velmora::ResetPlayerSettings(velmora::g_Audio.EchoSpan);
  velmora::g_Settings.m_nTempo = 100;
  velmora::g_Settings.m_bChords1 = size % 2;
  velmora::PlayNoteString(notes.c_str(), notes.data(), notes.size());
  velmora::FinishOfflineRender(0);
  velmora::EndOfflineRender();
  return 0;
}
