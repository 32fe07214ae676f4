/*
 * Passes filled buffers from a producer to one writer thread through a free list and a queue, both
 * under one mutex and one condition variable. Write copies into the filling buffer, and Hand swaps
 * it for a free one once full. Run writes the oldest queued buffer and frees it again. A failed
 * write sets a flag that stays set, after which queued buffers are recycled unwritten.
 */
#include "platform/queued_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace velmora {

QueuedOutput::QueuedOutput(OutputFile& out, size_t buffer_bytes, size_t buffers)
    : out_(out), capacity_(std::max<size_t>(buffer_bytes, 1)), buffers_(std::max<size_t>(buffers, 2)) {
  for (Buffer& b : buffers_) {
    b.bytes.reset(new char[capacity_]);
    free_.push_back(&b);
  }
  filling_ = free_.back();
  free_.pop_back();
  // Started last, since Run uses the lists at once.
  writer_ = std::thread([this] { Run(); });
}

QueuedOutput::~QueuedOutput() { Finish(); }

bool QueuedOutput::Hand(Buffer* buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (buffer->used > 0 && !failed_) {
    queued_.push_back(buffer);
    changed_.notify_all();
  } else {
    // After a failure the buffer goes straight back, so the wait below finds a free one.
    buffer->used = 0;
    free_.push_back(buffer);
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  return !failed_;
}

bool QueuedOutput::Write(const void* data, size_t size) {
  // Null once Finish has run.
  if (!filling_) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const size_t n = std::min(size, capacity_ - filling_->used);
    std::memcpy(filling_->bytes.get() + filling_->used, p, n);
    filling_->used += n;
    p += n;
    size -= n;
    if (filling_->used == capacity_ && !Hand(filling_)) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

bool QueuedOutput::Finish() {
  // A second call, such as the destructor's after an explicit Finish, only reports the result.
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (filling_ && filling_->used > 0 && !failed_) queued_.push_back(filling_);
      filling_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
    writer_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void QueuedOutput::Run() {
  struct stat st;
  const bool regular = fstat(out_.fd(), &st) == 0 && S_ISREG(st.st_mode);
  off_t offset = regular ? lseek(out_.fd(), 0, SEEK_CUR) : 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || done_; });
    // done_ ends the loop only with the queue empty, so buffers queued before Finish are still
    // handled.
    if (queued_.empty()) return;
    Buffer* b = queued_.front();
    queued_.erase(queued_.begin());
    const bool skip = failed_;
    // Unlocked while writing so the producer can go on filling; this buffer is in neither list
    // meanwhile.
    lock.unlock();
    const bool ok = skip || out_.Write(b->bytes.get(), b->used);
    // Advice only: the kernel starts writing these pages back now rather than at the rename.
    if (ok && !skip && regular && offset >= 0) {
      sync_file_range(out_.fd(), offset, off_t(b->used), SYNC_FILE_RANGE_WRITE);
      offset += off_t(b->used);
    }
    b->used = 0;
    lock.lock();
    if (!ok) failed_ = true;
    free_.push_back(b);
    changed_.notify_all();
  }
}

}  // namespace velmora
