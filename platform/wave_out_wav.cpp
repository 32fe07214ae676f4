// WAV-file back end: the bytes the device would have been given, in a RIFF container.
#include <cstdio>
#include <cstring>

#include "platform/wave_out.h"

namespace velmora {
namespace {

// Stores the low 16 bits of v, low byte first, whatever the host's byte order, as RIFF needs:
// 0x1234 becomes 34 12.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so the four bytes also run from lowest to highest.
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

class WavFileWaveOut final : public WaveOut {
 public:
  WavFileWaveOut(std::string path, uint32_t formats) : path_(std::move(path)), formats_(formats) {}
  ~WavFileWaveOut() override { Close(); }

  uint32_t Formats() override { return formats_; }

  // An existing file at the path is emptied. Writing the header now reserves the first 44 bytes,
  // so sound data starts right behind it.
  bool Open(const PcmFormat& format) override {
    format_ = format;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return false;
    WriteHeader();  // sizes filled in at Close
    return !std::ferror(file_);
  }

  void Write(WaveHeader& header) override {
    // With no file or an empty block nothing is written or counted, but the header is still marked
    // done below so its owner can get it back.
    if (file_ && header.bufferLength) {
      if (std::fwrite(header.data, 1, header.bufferLength, file_) != header.bufferLength) stats_.writeErrors++;
      dataBytes_ += header.bufferLength;
      stats_.blocksWritten++;
      stats_.framesWritten += header.bufferLength / format_.blockAlign;
    }
    // Comes after fwrite, which has finished with the buffer by the time it returns; once the flag
    // is set the owner may refill it.
    header.flags.store(WHDR_DONE, std::memory_order_release);
  }

  void Wait(int) override {}

  void Close() override {
    // Makes a second call harmless, which the destructor relies on after an explicit Close.
    if (!file_) return;
    // Back to the start: the second header has the same length as the first, so it replaces it and
    // leaves the sound data alone.
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    if (std::fclose(file_) != 0) stats_.writeErrors++;
    file_ = nullptr;
  }

  WaveOutStats Stats() const override { return stats_; }
  const char* Name() const override { return "wav"; }

 private:
  void WriteHeader() {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. With 1000
    // data bytes this holds 1036 and the field at offset 40 holds 1000.
    Put32(h + 4, static_cast<uint32_t>(36 + dataBytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, format_.formatTag);
    Put16(h + 22, format_.channels);
    Put32(h + 24, format_.samplesPerSec);
    Put32(h + 28, format_.avgBytesPerSec);
    Put16(h + 32, format_.blockAlign);
    Put16(h + 34, format_.bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, static_cast<uint32_t>(dataBytes_));
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) stats_.writeErrors++;
  }

  std::string path_;
  uint32_t formats_;
  PcmFormat format_;
  std::FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
  WaveOutStats stats_;
};

}  // namespace

std::unique_ptr<WaveOut> MakeWavFileWaveOut(const std::string& path, uint32_t formats) {
  return std::make_unique<WavFileWaveOut>(path, formats);
}

}  // namespace velmora
