// A small wave-output device layer: the engine queues fixed blocks of PCM and learns, through the
// block's header, when each one has finished playing. Back ends: ALSA, a WAV-file writer and a
// null device that plays nothing in real time. The engine never knows which one it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// Capability bits: rate (1 = 11025, 2 = 22050, 4 = 44100 Hz), mono/stereo, 8/16 bits.
enum WaveFormatBits : uint32_t {
  WAVE_FORMAT_1M08 = 0x0001, WAVE_FORMAT_1S08 = 0x0002, WAVE_FORMAT_1M16 = 0x0004,
  WAVE_FORMAT_1S16 = 0x0008, WAVE_FORMAT_2M08 = 0x0010, WAVE_FORMAT_2S08 = 0x0020,
  WAVE_FORMAT_2M16 = 0x0040, WAVE_FORMAT_2S16 = 0x0080, WAVE_FORMAT_4M08 = 0x0100,
  WAVE_FORMAT_4S08 = 0x0200, WAVE_FORMAT_4M16 = 0x0400, WAVE_FORMAT_4S16 = 0x0800,
};

struct PcmFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 2;
  uint32_t samplesPerSec = 11025;
  uint32_t avgBytesPerSec = 44100;
  uint16_t blockAlign = 4;  // bytes per frame
  uint16_t bitsPerSample = 16;
};

PcmFormat MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits);

constexpr uint32_t WHDR_DONE = 0x1;

// One queued block. The engine owns the header and its buffer. flags is written by the engine
// (cleared before Write) and by the back end (WHDR_DONE once played, possibly from another of its
// own threads); it is read by the engine's output thread.
struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  std::atomic<uint32_t> flags{WHDR_DONE};
  uint32_t loops = 1;
  uint64_t endFrame = 0;  // back end's bookkeeping: stream frame just after this block
};

struct WaveOutStats {
  uint64_t blocksWritten = 0;
  uint64_t framesWritten = 0;
  uint64_t underruns = 0;  // recovered, never fatal
  uint64_t reopened = 0;  // times the device was lost and found again
  uint64_t writeErrors = 0;  // blocks the back end could not store or play
};

class WaveOut {
 public:
  virtual ~WaveOut() = default;
  // WAVE_FORMAT_* bits of the formats the device can play.
  virtual uint32_t Formats() = 0;
  // Opens the stream; false when the device cannot be opened in that format.
  virtual bool Open(const PcmFormat& format) = 0;
  // Queues the block without blocking; WHDR_DONE is set in its flags once the device has played
  // its last frame. The header and its buffer stay valid until then.
  virtual void Write(WaveHeader& header) = 0;
  // Waits at most maxMs milliseconds for queued blocks to make progress, updating their flags.
  // Never spins: it sleeps or waits on the device.
  virtual void Wait(int maxMs) = 0;
  // Stops the stream and releases the device. Blocks not yet done are marked done.
  virtual void Close() = 0;
  virtual WaveOutStats Stats() const = 0;
  virtual const char* Name() const = 0;
  // Why the device failed after it was opened (the stream was lost, a write failed), for the
  // user; empty while it works, and again once a lost device was found again (ALSA looks for it
  // every 2 s and plays on it when it is back).
  virtual std::string Failure() const { return std::string(); }
};

// ALSA PCM (default: "default", which reaches PipeWire or PulseAudio on desktops).
std::unique_ptr<WaveOut> MakeAlsaWaveOut(const std::string& pcmName = "default");
// Why the ALSA PCM cannot be played on, in ALSA's words ("No such file or directory"), or that it
// opens and refuses every format this program writes.
std::string AlsaOpenFailure(const std::string& pcmName);
// Plays nothing; a block counts as played one block duration after the previous one, in real time.
std::unique_ptr<WaveOut> MakeNullWaveOut();
// Writes exactly the bytes the device would be given to a sound file (by the path's extension,
// WAV for most; platform/sound_file.h), put in place when it is closed; blocks are done at once.
// formats: the capability bits it reports (all twelve by default). live: the sound comes as it
// plays (OutputFile::OpenLive): a FIFO without a reader fails the open, a stopped reader fails a
// write, and a WAV file into a pipe goes out as it comes.
std::unique_ptr<WaveOut> MakeWavFileWaveOut(const std::string& path, uint32_t formats = 0x0FFF, bool live = false);
// Hands every block to device at once and counts it played in real time, as the null device does:
// for a device whose blocks are done at once (a sound file) behind a program that plays at the
// pace of sound, so that the file fills at that pace and holds what would have been heard.
std::unique_ptr<WaveOut> MakeRealTimeWaveOut(std::unique_ptr<WaveOut> device);
// Drops every block and counts it done at once: for offline renders whose sound is not wanted.
std::unique_ptr<WaveOut> MakeDiscardWaveOut(uint32_t formats = 0x0FFF);

}  // namespace velmora
