// Sound files written through libsndfile, for the offline renders and the WAV-file back end.
// libsndfile (and the codec libraries under it) is loaded with the first file written, so that a
// program that writes none, the player in the common case, never loads it.
// The output's extension picks the type (.wav, .flac, .ogg for Vorbis, .opus, .mp3; any other
// name gives WAV). WAV is written by this writer itself: plain RIFF WAV with PCM format 1, which
// becomes RF64 past 4 GiB; libsndfile writes the other types.
// PCM types store the engine's bytes as they are, so a render's WAV bytes are deterministic.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_file.h"
#include "platform/wave_out.h"

// libsndfile's handle of an open file.
struct sf_private_tag;

namespace velmora {

enum class SoundFileType { Wav, Flac, Vorbis, Opus, Mp3 };

SoundFileType SoundFileTypeFor(const std::string& path);
const char* SoundFileTypeName(SoundFileType type);
// Whether the type can hold the engine's rate (Opus takes 8000 Hz and none of the others).
bool SoundFileTakesRate(SoundFileType type, uint32_t rate);

class SoundFileWriter {
 public:
  SoundFileWriter() = default;
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;
  ~SoundFileWriter();

  // Starts a file of the type on out, for PCM in the given layout (8-bit unsigned or 16-bit
  // signed little-endian, interleaved). Errors go to out->error(). An output that cannot seek
  // (a FIFO) gets the file once it is complete, from a spool file that is already unlinked.
  // live: the sound comes as it plays; a WAV file into a pipe is then written as it comes, with
  // its length left unknown, instead of whole at the close.
  bool Open(OutputFile* out, SoundFileType type, const PcmFormat& format, bool live = false);
  // Adds whole frames of PCM.
  bool Write(const uint8_t* data, size_t bytes);
  // Finishes the file: its header and sizes are written. The output is left open for its owner
  // to commit or abort. Live WAV written in place that a write failure cut short (a full disk)
  // is finished at the last whole block, and the failure cleared: what was recorded is kept.
  bool Close();

  // Where sound goes: the output itself or the spool. Written by libsndfile's callbacks only.
  struct Sink {
    OutputFile* out = nullptr;
    int fd = -1;
    int64_t pos = 0, end = 0;
  };

 private:
  OutputFile* out_ = nullptr;
  sf_private_tag* file_ = nullptr;
  Sink sink_;
  bool spooled_ = false;
  bool open_ = false;
  bool wav_ = false;   // written here, as the engine's bytes after the header
  bool streamed_ = false;  // WAV straight to an output that cannot seek, header first
  bool live_ = false;
  bool cut_ = false;  // a write of the PCM failed (WAV): data_ is what lies whole before it
  uint64_t data_ = 0;  // PCM bytes written so far (WAV)
  PcmFormat format_;
};

// The WAV-file back end over an output that its owner opens and commits: writes the device's
// bytes as a sound file of the given type.
std::unique_ptr<WaveOut> MakeSoundFileWaveOut(OutputFile* out, SoundFileType type, uint32_t formats = 0x0FFF);

}  // namespace velmora
