// An OutputFile written on a thread of its own: the producer (a decoder) goes on while the kernel
// copies and files what it has written. The ranges written to a regular file are handed to the
// kernel's writeback as they go, so that the replacing rename finds little left to flush.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/output_file.h"

namespace velmora {

class QueuedOutput {
 public:
  // `out` must be open; it is written only by the writer thread until Finish returns.
  explicit QueuedOutput(OutputFile& out, size_t buffer_bytes = 512 * 1024, size_t buffers = 4);
  ~QueuedOutput();  // finishes, so nothing queued is lost unwritten
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;

  // Copies the bytes into the queue, waiting while every buffer is queued; false once a write
  // has failed (out.error() says why), so that the producer can stop.
  bool Write(const void* data, size_t size);
  // Writes what is queued and ends the thread; false when any write failed. Call before
  // out.Commit().
  bool Finish();

 private:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t used = 0;
  };
  void Run();
  bool Hand(Buffer* buffer);  // queues a filled buffer and takes a free one into filling_

  OutputFile& out_;
  const size_t capacity_;
  std::vector<Buffer> buffers_;
  Buffer* filling_ = nullptr;  // the producer's alone
  // Both lists, done_ and failed_: written by the producer and the writer thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Buffer*> queued_;  // oldest first
  std::vector<Buffer*> free_;
  bool done_ = false;
  bool failed_ = false;
  std::thread writer_;
};

}  // namespace velmora
