// What the generator needs of its window: the press counter, the four options, a stop request and
// the text pane. The dialog derives from GeneratorHost; tests and tanrik-compose provide their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tanrik {

class GeneratorHost {
 public:
  virtual ~GeneratorHost() = default;

  // Written by the UI thread (one more per "Rand" press); read by the generator thread in
  // DrawNibble, which only compares it with an earlier value of itself.
  std::atomic<int32_t> m_nRandPresses{0};

  // The options, nonzero meaning on. Written by the UI thread when a check box is clicked; read
  // whole by the generator thread at each point where the composer uses one.
  std::atomic<int> m_bChangeWaveforms{0};
  std::atomic<int> m_bRests{0};
  std::atomic<int> m_bSimpleRhythms{0};
  std::atomic<int> m_bSixEight{0};

  // Written by the UI thread to end the generator thread; read by the generator thread between
  // polls of its wait and between phrases.
  std::atomic<bool> m_bStopGenerator{false};

  void OnRand() { m_nRandPresses.fetch_add(1); }
  void RequestStop() { m_bStopGenerator.store(true); }
  bool StopRequested() const { return m_bStopGenerator.load(); }

  // The text sink, called on the generator thread: LockText, the six AppendText calls of one
  // phrase, UnlockText, then PostRefresh. PostRefresh must never wait for the UI thread.
  virtual void LockText() { m_textLock.lock(); }
  virtual void UnlockText() { m_textLock.unlock(); }
  virtual void AppendText(std::string_view piece) { m_strText.append(piece); }
  virtual void PostRefresh() = 0;

  // For the UI thread's refresh: the whole text, copied under its lock.
  std::string CopyText() {
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_strText;
  }

 protected:
  std::mutex m_textLock;
  // Appended to by the generator thread and copied by the UI thread, both under m_textLock.
  std::string m_strText;
};

}  // namespace tanrik
