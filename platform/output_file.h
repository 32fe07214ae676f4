// Where every tool's output goes, written as careful Unix tools write it.
// - Standard output ("-", /dev/stdout) and the program's other descriptors (/dev/fd/N) are
//   written through the descriptor, from where it stands, as the shell set it up (>> appends).
// - What exists and is not a regular file (a device such as /dev/null, a FIFO) is written in
//   place: it is never replaced by a file.
// - A symbolic link is followed; the file it names is replaced, not the link.
// - A regular file is written to a temporary file beside it (a unique mkstemp name, the old
//   file's mode, or the umask's for a new one), renamed over it only when complete, and removed
//   on every failure and on SIGINT, SIGTERM and SIGHUP once InstallOutputCleanup has run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velmora {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abort(); }

  // Opens path for writing; false with error() set. "-" and /dev/stdout are standard output,
  // /dev/stderr, /dev/fd/N and /proc/self/fd/N that descriptor, each written where it stands.
  bool Open(const std::string& path);
  // The same for sound that comes as it plays: a FIFO that no program reads fails at once instead
  // of waiting for a reader, and a write into a pipe or FIFO that is not taken within
  // kLiveWriteWaitMs fails instead of blocking (the reader has stopped).
  bool OpenLive(const std::string& path);
  static constexpr int kLiveWriteWaitMs = 1000;
  // Writes all of it; false with error() set (the first error is kept).
  bool Write(const void* data, size_t size);
  // Finishes the output: closes it and puts the temporary file in place. False with error().
  bool Commit();
  // Gives up: the temporary file is removed and a target is left as it was.
  void Abort();

  int fd() const { return fd_; }
  // Whether a writer may write anywhere from offset 0 (a file of its own, or a device such as
  // /dev/null it opened); a borrowed descriptor is written only in order.
  bool Seekable() const { return seekable_; }
  const std::string& path() const { return path_; }
  // Why the last step failed, in words for the user, e.g. "write failed: No space left on device".
  const std::string& error() const { return error_; }
  // Records a failure found by a writer that works on fd() directly (keeps the first).
  void Fail(const std::string& why, int err);
  // Forgets a failure, so that Commit puts in place what was written before it: a recording cut
  // short by a full disk keeps what it holds (the failure was told when it came).
  void ClearFailure() { error_.clear(); }

 private:
  bool OpenAs(const std::string& path, bool live);

  std::string path_;    // as given
  std::string target_;  // the file written or replaced, links followed
  std::string temp_;    // the temporary file, empty when written in place
  int fd_ = -1;
  int slot_ = -1;       // the temporary file's slot in the signal cleanup
  bool seekable_ = false;
  bool live_ = false;     // opened by OpenLive (left set by a failed open; Abort clears it)
  bool pipe_ = false;     // fd_ is a pipe or FIFO
  bool borrowed_ = false;  // fd_ is the program's own descriptor (standard output...): never closed
  std::string error_;
};

// Removes the temporary files of open outputs on SIGINT, SIGTERM and SIGHUP, then ends the
// program by the same signal. Call once at start.
void InstallOutputCleanup();

// Removes the temporary files of open outputs, for a program about to end without closing them
// (by _exit); safe in a signal handler. From then on no output makes a temporary file, and one
// being made on another thread is waited for (at most a second) and removed.
void RemoveOutputTemporaries();

// What a path names for comparing outputs with inputs: device and inode of the file (links
// followed), or for a file not yet there, of its folder with its name.
struct FileIdentity {
  bool known = false;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // only for a file not yet there
};
FileIdentity IdentifyFile(const std::string& path);
// True when the two paths name the same file (not only the same text). "-" names standard
// input or output and is compared by what that descriptor is.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace velmora
