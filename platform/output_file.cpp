#include "platform/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace velmora {
namespace {

// Temporary files to remove on a signal. A slot's name is written by the main thread before
// its flag is set and read by the signal handler only while the flag is set.
constexpr int kCleanupSlots = 8;
char g_cleanupNames[kCleanupSlots][PATH_MAX];
std::atomic<bool> g_cleanupUsed[kCleanupSlots];

int ClaimCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_cleanupUsed[i].load()) continue;
    std::memcpy(g_cleanupNames[i], path.c_str(), path.size() + 1);
    g_cleanupUsed[i].store(true);
    return i;
  }
  return -1;
}

// Outputs making their temporary file, from before the check of g_ending until the file has its
// slot: changed by any thread that opens an output, read by the one that removes them.
std::atomic<int> g_making{0};
// Set once by the thread that removes the temporaries before the program ends (a signal
// handler or the UI thread); read by every opening thread, which then makes no file.
std::atomic<bool> g_ending{false};

void ReleaseCleanup(int slot) {
  if (slot >= 0) g_cleanupUsed[slot].store(false);
}

void OnFatalSignal(int sig) {
  RemoveOutputTemporaries();
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its symbolic links followed, also when the last one names nothing yet.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return path;
    buf[n] = '\0';
    path = buf[0] == '/' ? std::string(buf) : Folder(path) + "/" + buf;
  }
  return path;
}

// The descriptor a path names when it is one of this program's own: "-" and /dev/stdout are 1,
// /dev/stderr 2, /dev/fd/N and /proc/self/fd/N are N; -1 for any other path.
int OwnDescriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 6) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// A name for the temporary file beside target: ".NAME.XXXXXX", or shortened when that would pass
// the longest name a folder holds.
std::string TemporaryName(const std::string& target) {
  std::string base = BaseName(target);
  constexpr size_t kAdded = 8;  // "." and ".XXXXXX"
  if (base.size() + kAdded > NAME_MAX) base.resize(NAME_MAX - kAdded);
  return Folder(target) + "/." + base + ".XXXXXX";
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void RemoveOutputTemporaries() {
  g_ending.store(true);
  // A file another thread is making gets its slot within moments; one made after this ends would
  // outlive the program. Bounded, in case that thread is stopped.
  for (int i = 0; i < 1000 && g_making.load() > 0; ++i) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  for (int i = 0; i < kCleanupSlots; ++i)
    if (g_cleanupUsed[i].load()) unlink(g_cleanupNames[i]);
}

void InstallOutputCleanup() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller's parent has us ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void OutputFile::Fail(const std::string& why, int err) {
  if (!error_.empty()) return;
  error_ = err ? why + ": " + std::strerror(err) : why;
}

bool OutputFile::Open(const std::string& path) { return OpenAs(path, false); }

bool OutputFile::OpenLive(const std::string& path) { return OpenAs(path, true); }

bool OutputFile::OpenAs(const std::string& path, bool live) {
  Abort();
  live_ = live;
  error_.clear();
  path_ = path;
  const int own = OwnDescriptor(path);
  if (own >= 0) {
    // Written through the descriptor itself, from where it stands: opening the path again would
    // start at the beginning of a file the shell opened with >> or after earlier output, or
    // replace it. Never seekable, so that a sound file is made whole and written in order.
    if (fcntl(own, F_GETFD) < 0) {
      error_ = std::strerror(EBADF);
      return false;
    }
    borrowed_ = true;
    fd_ = own;
    seekable_ = false;
    struct stat own_st;
    pipe_ = fstat(own, &own_st) == 0 && S_ISFIFO(own_st.st_mode);
    return true;
  }
  struct stat st;
  // The system follows the links first: /dev/stdout leads through /proc to "pipe:[N]", which
  // names nothing as a path, yet opens the pipe.
  bool exists = stat(path.c_str(), &st) == 0;
  target_ = exists && !S_ISREG(st.st_mode) ? path : FollowLinks(path);
  if (target_ != path) exists = stat(target_.c_str(), &st) == 0;
  struct stat link_st;
  if (!exists && lstat(target_.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    // Still a link after every hop: a loop, which names no file to write or replace.
    error_ = std::strerror(ELOOP);
    return false;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = std::strerror(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written where it is, as the shell's > would.
    pipe_ = S_ISFIFO(st.st_mode);
    const bool noWait = live_ && pipe_;
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (noWait ? O_NONBLOCK : 0));
    if (fd_ < 0) {
      error_ = noWait && errno == ENXIO ? "no program is reading the FIFO" : std::strerror(errno);
      return false;
    }
    // Opened without waiting; its writes wait in Write, within their bound.
    if (noWait) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
    return true;
  }
  std::string temp = TemporaryName(target_);
  // No signal between making the file and noting it for removal.
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&fatal, sig);
  sigprocmask(SIG_BLOCK, &fatal, &old);
  // Either the program's end sees this file being made and waits for its slot, or this sees the
  // end and makes none.
  g_making.fetch_add(1);
  const bool ending = g_ending.load();
  fd_ = ending ? -1 : mkstemp(temp.data());
  const int err = errno;
  // Nothing here may allocate: a signal handled on a thread that holds the allocator's lock
  // waits for this section, which would then wait for that thread.
  if (fd_ >= 0) slot_ = ClaimCleanup(temp);
  g_making.fetch_sub(1);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ >= 0) temp_ = std::move(temp);
  if (ending) {
    error_ = "the program is ending";
    return false;
  }
  if (fd_ < 0) {
    error_ = std::string("cannot create a file in its folder: ") + std::strerror(err);
    return false;
  }
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  if (exists) {
    // The replacement keeps the old file's owner (where we may set it) and permissions.
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
    }
    fchmod(fd_, st.st_mode & 0777);
  } else {
    fchmod(fd_, NewFileMode());
  }
  seekable_ = true;
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "not open";
    return false;
  }
  if (!error_.empty()) return false;
  const char* p = static_cast<const char*>(data);
  const bool bounded = live_ && pipe_;
  while (size > 0) {
    size_t piece = size;
    if (bounded) {
      // A piece no larger than PIPE_BUF goes into a pipe that has room without blocking.
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = poll(&pfd, 1, kLiveWriteWaitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        Fail("the program reading the sound stopped taking it", 0);
        return false;
      }
      if (piece > PIPE_BUF) piece = PIPE_BUF;
    }
    const ssize_t n = write(fd_, p, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("write failed", n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "not open";
    return false;
  }
  if (!error_.empty()) {
    Abort();
    return false;
  }
  if (borrowed_) {
    fd_ = -1;
    borrowed_ = false;
    return true;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    Fail("write failed", errno);
    Abort();
    return false;
  }
  if (!temp_.empty()) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      Fail("cannot put the file in place", errno);
      Abort();
      return false;
    }
    ReleaseCleanup(slot_);
    slot_ = -1;
    temp_.clear();
  }
  return true;
}

void OutputFile::Abort() {
  if (fd_ >= 0 && !borrowed_) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  ReleaseCleanup(slot_);
  slot_ = -1;
  temp_.clear();
  borrowed_ = false;
  live_ = false;
  pipe_ = false;
}

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity id;
  struct stat st;
  const int own = OwnDescriptor(path);
  if (own >= 0 ? fstat(own, &st) == 0 : stat(path.c_str(), &st) == 0) {
    id.known = id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    // A regular file is replaced or emptied, and two outputs into one pipe or FIFO would run into
    // each other; a device such as /dev/null may take anything any number of times.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) id.known = false;
    return id;
  }
  const std::string target = FollowLinks(path);
  if (stat(Folder(target).c_str(), &st) != 0) return id;
  id.known = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.name = BaseName(target);
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace velmora
