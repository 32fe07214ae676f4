// Null back end: plays nothing, but each block takes its true duration, so a clock paced by the
// finished blocks runs at the real rate when no sound device is there. The same pacing in front of
// a device whose blocks are done at once (a sound file) makes it take sound at the rate it plays.
#include <time.h>

#include <deque>
#include <mutex>

#include "platform/wave_out.h"

namespace velmora {
namespace {

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

class NullWaveOut final : public WaveOut {
 public:
  // inner: null for the null device, else the device every block is handed to first.
  explicit NullWaveOut(std::unique_ptr<WaveOut> inner = nullptr) : inner_(std::move(inner)) {}
  ~NullWaveOut() override { Close(); }

  uint32_t Formats() override { return inner_ ? inner_->Formats() : 0x0FFF; }

  bool Open(const PcmFormat& format) override {
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = format;
    open_ = format.blockAlign != 0 && format.samplesPerSec != 0 && (!inner_ || inner_->Open(format));
    lastDueNs_ = 0;
    return open_;
  }

  void Write(WaveHeader& header) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t frames = open_ ? header.bufferLength / format_.blockAlign : 0;
    if (!open_) stats_.writeErrors++;
    if (!open_ || frames == 0) {
      header.flags.store(WHDR_DONE, std::memory_order_release);
      return;
    }
    if (inner_) {
      // The inner device is done with its own header at once; the engine's waits for the pace.
      WaveHeader copy;
      copy.data = header.data;
      copy.bufferLength = header.bufferLength;
      copy.flags.store(0, std::memory_order_relaxed);
      inner_->Write(copy);
    }
    stats_.blocksWritten++;
    stats_.framesWritten += frames;
    header.endFrame = stats_.framesWritten;
    // Starts after the previous block, or now when the queue has run dry.
    const int64_t now = NowNs();
    const int64_t start = lastDueNs_ > now ? lastDueNs_ : now;
    lastDueNs_ = start + static_cast<int64_t>(frames * 1000000000ull / format_.samplesPerSec);
    pending_.push_back({&header, lastDueNs_});
    RetireLocked(now);
  }

  void Wait(int maxMs) override {
    int64_t wakeNs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = NowNs();
      RetireLocked(now);
      if (maxMs <= 0) return;
      wakeNs = now + static_cast<int64_t>(maxMs) * 1000000;
      if (!pending_.empty() && pending_.front().dueNs < wakeNs) wakeNs = pending_.front().dueNs;
    }
    SleepUntilNs(wakeNs);
    std::lock_guard<std::mutex> lock(mutex_);
    RetireLocked(NowNs());
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Pending& p : pending_) p.header->flags.store(WHDR_DONE, std::memory_order_release);
    pending_.clear();
    open_ = false;
    if (inner_) inner_->Close();
  }

  WaveOutStats Stats() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    WaveOutStats s = stats_;
    if (inner_) s.writeErrors += inner_->Stats().writeErrors;
    return s;
  }
  const char* Name() const override { return inner_ ? inner_->Name() : "null"; }
  std::string Failure() const override { return inner_ ? inner_->Failure() : std::string(); }

 private:
  struct Pending {
    WaveHeader* header;
    int64_t dueNs;
  };

  void RetireLocked(int64_t now) {
    while (!pending_.empty() && pending_.front().dueNs <= now) {
      pending_.front().header->flags.store(WHDR_DONE, std::memory_order_release);
      pending_.pop_front();
    }
  }

  // All fields: written by the engine's output thread (Write, Wait) and by Close once that thread
  // has ended; Stats may read from any thread. Every access holds mutex_. inner_ itself is set at
  // construction and never changes.
  std::unique_ptr<WaveOut> inner_;
  mutable std::mutex mutex_;
  PcmFormat format_;
  bool open_ = false;
  int64_t lastDueNs_ = 0;
  std::deque<Pending> pending_;
  WaveOutStats stats_;
};

}  // namespace

std::unique_ptr<WaveOut> MakeNullWaveOut() { return std::make_unique<NullWaveOut>(); }

std::unique_ptr<WaveOut> MakeRealTimeWaveOut(std::unique_ptr<WaveOut> device) {
  return std::make_unique<NullWaveOut>(std::move(device));
}

}  // namespace velmora
