// Discarding back end for offline work: every block is done at once and its bytes are dropped.
#include "platform/wave_out.h"

namespace velmora {
namespace {

class DiscardWaveOut final : public WaveOut {
 public:
  explicit DiscardWaveOut(uint32_t formats) : formats_(formats) {}
  uint32_t Formats() override { return formats_; }
  bool Open(const PcmFormat& format) override {
    blockAlign_ = format.blockAlign ? format.blockAlign : 1;
    return true;
  }
  void Write(WaveHeader& header) override {
    stats_.blocksWritten++;
    stats_.framesWritten += header.bufferLength / blockAlign_;
    header.flags.store(WHDR_DONE, std::memory_order_release);
  }
  void Wait(int) override {}
  void Close() override {}
  WaveOutStats Stats() const override { return stats_; }
  const char* Name() const override { return "discard"; }

 private:
  uint32_t formats_;
  uint32_t blockAlign_ = 1;
  WaveOutStats stats_;
};

}  // namespace

std::unique_ptr<WaveOut> MakeDiscardWaveOut(uint32_t formats) {
  return std::make_unique<DiscardWaveOut>(formats);
}

}  // namespace velmora
