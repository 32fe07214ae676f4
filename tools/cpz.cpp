// cpz: packs song texts into CPZ files, unpacks them, and shows their headers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "platform/queued_output.h"
#include "script/cpz_decoder.h"
#include "script/cpz_writer.h"
#include "tools/cli.h"
#include "velmora_version.h"

namespace {

const char kUsage[] =
    "usage: cpz pack [--store] IN OUT   write IN as a CPZ file (LZW, or stored with --store)\n"
    "       cpz unpack IN OUT           expand the CPZ file IN into OUT\n"
    "       cpz info IN                 show the lengths, method and ratio of a CPZ file\n"
    "       cpz --help | --version\n"
    "IN and OUT may be - for standard input and output.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "cpz: %s\n%s", problem, kUsage);
  return 2;
}

// Most bytes a CPZ file can hold: its lengths are 32-bit, the header's total length included.
constexpr uint64_t kMaxImage = UINT32_MAX;
// Most bytes of text that can be packed: the text length is 32-bit, and the image holds it.
constexpr uint64_t kMaxText = UINT32_MAX - velmora::kCpzHeaderSize;

int OpenInput(const char* path, struct stat* st) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, st) != 0 || S_ISDIR(st->st_mode)) {
    const int err = fd < 0 ? errno : S_ISDIR(st->st_mode) ? EISDIR : errno;
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "cpz: cannot read '%s': %s\n", path, std::strerror(err));
    return -1;
  }
  return fd;
}

bool TooLarge(const char* path, uint64_t max) {
  std::fprintf(stderr, "cpz: cannot read '%s': larger than a CPZ file can hold (at most %llu bytes)\n", path,
               static_cast<unsigned long long>(max));
  return false;
}

// Reads fd to its end in chunks, handing each to take, which returns false to stop early.
// False, with the reason printed, when a read fails.
template <typename Take>
bool ReadChunks(int fd, const char* path, Take take) {
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "cpz: cannot read '%s': %s\n", path, std::strerror(errno));
      return false;
    }
    if (n == 0 || !take(buf, static_cast<size_t>(n))) return true;
  }
}

// Reads up to max bytes from fd, opened on path, and closes it: a regular file is measured first,
// a pipe or device read to its end, and either refused once it has more than max.
bool ReadOpened(int fd, const struct stat& st, const char* path, std::vector<uint8_t>& out, uint64_t max) {
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > max) {
      close(fd);
      return TooLarge(path, max);
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  bool tooLarge = false;
  const bool read = ReadChunks(fd, path, [&](const uint8_t* bytes, size_t n) {
    tooLarge = out.size() + n > max;
    if (!tooLarge) out.insert(out.end(), bytes, bytes + n);
    return !tooLarge;
  });
  close(fd);
  if (!read) return false;
  return tooLarge ? TooLarge(path, max) : true;
}

bool ReadWhole(const char* path, std::vector<uint8_t>& out, uint64_t max) {
  struct stat st;
  const int fd = OpenInput(path, &st);
  return fd >= 0 && ReadOpened(fd, st, path, out, max);
}

// Writes the whole output through the one safe path: in place for a device or FIFO, else a
// temporary file renamed over OUT, so OUT is either whole or untouched.
bool WriteWhole(const char* path, const uint8_t* data, size_t size) {
  velmora::OutputFile out;
  if (out.Open(path) && out.Write(data, size) && out.Commit()) return true;
  std::fprintf(stderr, "cpz: cannot write '%s': %s\n", path, out.error().c_str());
  return false;
}

// Refuses an output that is one of the inputs, under whatever name, before anything is read.
bool Distinct(const char* in, const char* out) {
  if (!velmora::SameFile(velmora::IdentifyFile(in), velmora::IdentifyFile(out))) return true;
  std::fprintf(stderr, "cpz: the output '%s' is the input '%s' itself\n", out, in);
  return false;
}

const char* MethodName(unsigned method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "LZW, 7-bit literals";
    case 2: return "LZW, 8-bit literals";
  }
  return "unknown";
}

int Pack(bool store, const char* in, const char* out) {
  if (!Distinct(in, out)) return 2;
  std::vector<uint8_t> text;
  if (!ReadWhole(in, text, kMaxText)) return 1;
  const int method = store ? 0 : velmora::ChooseCpzMethod(text.data(), text.size());
  auto image = velmora::EncodeCpzImage(text.data(), text.size(), method);
  if (!image) {
    std::fprintf(stderr, "cpz: cannot pack '%s': too large for a CPZ file\n", in);
    return 1;
  }
  return WriteWhole(out, image->data(), image->size()) ? 0 : 1;
}

// A whole regular file mapped at once, its pages filled in one go rather than one fault each.
struct MappedFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data) munmap(const_cast<uint8_t*>(data), size);
  }
};

// False when the open file is no regular file that can be mapped (empty, a pipe, larger than a
// CPZ file can be): it is then read from the same descriptor, which stays open either way, since
// a FIFO opened a second time loses what its writer sent in between.
bool MapWhole(int fd, const struct stat& st, MappedFile& m) {
  if (S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= kMaxImage) {
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const uint8_t*>(p);
      m.size = size_t(st.st_size);
    }
  }
  return m.data != nullptr;
}

// Set while the decoder reads a mapped file. Another program that cuts the file short meanwhile
// takes away the pages past its new end, and reading one raises SIGBUS: that comes back to the
// unpack as a read error, so that the output is abandoned as for any other.
sigjmp_buf g_mappedPageGone;
volatile sig_atomic_t g_readingMapped = 0;

void OnBusError(int sig) {
  if (g_readingMapped) siglongjmp(g_mappedPageGone, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool QueuePiece(void* context, const uint8_t* bytes, size_t count) {
  return static_cast<velmora::QueuedOutput*>(context)->Write(bytes, count);
}

// StreamCpzImage into queued; false when the image is a mapped file that lost pages meanwhile.
// The fault comes from a read of the image: in the decoder, or in the queue's copy of stored text,
// which holds no lock while it copies; so the jump out leaves no lock held.
bool StreamMapped(const uint8_t* image, size_t size, bool mapped, velmora::QueuedOutput& queued,
                  velmora::CpzStreamResult* r) {
  struct sigaction on_bus {}, before {};
  on_bus.sa_handler = OnBusError;
  sigemptyset(&on_bus.sa_mask);
  sigaction(SIGBUS, &on_bus, &before);
  volatile bool whole = true;
  if (sigsetjmp(g_mappedPageGone, 1) == 0) {
    g_readingMapped = mapped;
    *r = velmora::StreamCpzImage(image, size, QueuePiece, &queued);
  } else {
    whole = false;
  }
  g_readingMapped = 0;
  sigaction(SIGBUS, &before, nullptr);
  return whole;
}

// The text goes from the decoder's small window into the one safe output path, so OUT is either
// whole or untouched (a device or FIFO is written in place); a thread of its own writes it while
// the decoder goes on.
int Unpack(const char* in, const char* out) {
  if (!Distinct(in, out)) return 2;
  MappedFile mapped;
  std::vector<uint8_t> read;
  struct stat st;
  const int fd = OpenInput(in, &st);
  if (fd < 0) return 1;
  if (MapWhole(fd, st, mapped))
    close(fd);
  else if (!ReadOpened(fd, st, in, read, kMaxImage))
    return 1;
  const uint8_t* const image = mapped.data ? mapped.data : read.data();
  const size_t image_size = mapped.data ? mapped.size : read.size();
  velmora::OutputFile target;
  if (!target.Open(out)) {
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", out, target.error().c_str());
    return 1;
  }
  velmora::QueuedOutput queued(target);
  velmora::CpzStreamResult r;
  const bool cut_short = !StreamMapped(image, image_size, mapped.data != nullptr, queued, &r);
  if (cut_short) {
    queued.Finish();
    target.Abort();
    std::fprintf(stderr, "cpz: cannot read '%s': it was cut short while it was read\n", in);
    // The decoder's memory stays where the fault left it: end here rather than unwind past it.
    std::fflush(nullptr);
    _exit(1);
  }
  const bool written = queued.Finish() && !r.write_failed;
  if (written && r.status != velmora::CpzStatus::Ok) {
    target.Abort();
    if (r.status == velmora::CpzStatus::UnknownMethod)
      std::fprintf(stderr, "cpz: cannot read '%s': unknown CPZ method %u\n", in, r.header.method);
    else
      std::fprintf(stderr, "cpz: cannot read '%s': %s\n", in, velmora::DescribeCpzStatus(r.status));
    return 1;
  }
  if (!written || !target.Commit()) {
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", out, target.error().c_str());
    return 1;
  }
  return 0;
}

// Reads the header and measures the file: a regular file by its size, anything else by reading
// it to its end (within what a CPZ file can hold) without keeping it.
int Info(const char* in) {
  struct stat st;
  const int fd = OpenInput(in, &st);
  if (fd < 0) return 1;
  uint8_t head[velmora::kCpzHeaderSize];
  uint64_t got = 0, length = 0;
  bool tooLarge = false;
  const bool read = ReadChunks(fd, in, [&](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && got < sizeof head; ++i) head[got++] = bytes[i];
    length += n;
    if (S_ISREG(st.st_mode) && got == sizeof head) {
      length = static_cast<uint64_t>(st.st_size);
      return false;
    }
    tooLarge = length > kMaxImage;
    return !tooLarge;
  });
  close(fd);
  if (!read) return 1;
  if (tooLarge) {
    TooLarge(in, kMaxImage);
    return 1;
  }
  velmora::CpzHeader h;
  if (!velmora::ReadCpzHeader(head, got, &h)) {
    std::fprintf(stderr, "cpz: cannot read '%s': %s\n", in, velmora::DescribeCpzStatus(velmora::CpzStatus::HeaderTooShort));
    return 1;
  }
  std::printf("file:         %s\n", in);
  std::printf("file length:  %llu\n", static_cast<unsigned long long>(length));
  std::printf("total length: %u\n", h.total_length);
  std::printf("text length:  %u\n", h.text_length);
  std::printf("method:       %u (%s)\n", h.method, MethodName(h.method));
  if (h.text_length > 0)
    std::printf("ratio:        %.1f%% of the text\n", 100.0 * double(h.total_length) / h.text_length);
  if (!velmora::tools::FinishStandardOutput("cpz")) return 1;
  // What the header and the length can tell of damage, without expanding the text.
  velmora::CpzStatus status = velmora::CpzStatus::Ok;
  // As the reader judges them: stored text is bounded by the file alone, whatever the header's
  // total length says; only a code stream ends there.
  if (h.method > 2) status = velmora::CpzStatus::UnknownMethod;
  else if (h.method == 0)
    status = length - velmora::kCpzHeaderSize >= h.text_length ? velmora::CpzStatus::Ok
             : h.total_length > length                           ? velmora::CpzStatus::TotalLengthBeyondImage
                                                                 : velmora::CpzStatus::StoredDataShort;
  else if (h.total_length < velmora::kCpzHeaderSize) status = velmora::CpzStatus::TotalLengthTooSmall;
  else if (h.total_length > length) status = velmora::CpzStatus::TotalLengthBeyondImage;
  if (status == velmora::CpzStatus::UnknownMethod) {
    std::fprintf(stderr, "cpz: '%s': unknown CPZ method %u\n", in, h.method);
    return 1;
  }
  if (status != velmora::CpzStatus::Ok) {
    std::fprintf(stderr, "cpz: '%s': %s\n", in, velmora::DescribeCpzStatus(status));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (args[0] == "--help" || args[0] == "-h") return velmora::tools::Answer("cpz", kUsage);
  if (args[0] == "--version") return velmora::tools::Answer("cpz", "cpz (Velmora) " VELMORA_VERSION "\n");
  const std::string cmd = args[0];
  args.erase(args.begin());
  bool store = false;
  // "--" ends the options, so that a file whose name starts with '-' can be named.
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& a : args) {
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && cmd == "pack" && a == "--store") {
      store = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option '" + a + "'").c_str());
    } else {
      operands.push_back(a);
    }
  }
  args = operands;
  if (!args.empty() && args[0] == "-") args[0] = "/dev/stdin";
  velmora::InstallOutputCleanup();
  // A closed pipe on standard output is a write error like any other, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  if (cmd == "pack") {
    if (args.size() != 2) return Usage("pack takes IN and OUT");
    return Pack(store, args[0].c_str(), args[1].c_str());
  }
  if (cmd == "unpack") {
    if (args.size() != 2) return Usage("unpack takes IN and OUT");
    return Unpack(args[0].c_str(), args[1].c_str());
  }
  if (cmd == "info") {
    if (args.size() != 1) return Usage("info takes IN");
    return Info(args[0].c_str());
  }
  return Usage(("unknown command '" + cmd + "'").c_str());
}
