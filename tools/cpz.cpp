// cpz: packs song texts into CPZ files, unpacks them, and shows their headers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"
#include "script/cpz_writer.h"
#include "velmora_version.h"

namespace {

const char kUsage[] =
    "usage: cpz pack [--store] IN OUT   write IN as a CPZ file (LZW, or stored with --store)\n"
    "       cpz unpack IN OUT           expand the CPZ file IN into OUT\n"
    "       cpz info IN                 show the lengths, method and ratio of a CPZ file\n"
    "       cpz --help | --version\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "cpz: %s\n%s", problem, kUsage);
  return 2;
}

bool ReadWhole(const char* path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cpz: cannot read '%s': %s\n", path, std::strerror(errno));
    return false;
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) std::fprintf(stderr, "cpz: cannot read '%s': %s\n", path, std::strerror(err));
  return !failed;
}

// Writes a temporary file beside OUT and renames it, so OUT is either whole or untouched.
bool WriteWhole(const char* path, const uint8_t* data, size_t size) {
  std::string tmp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", path, std::strerror(errno));
    return false;
  }
  fchmod(fd, 0644);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const int err = errno;
  const bool ok = done == size && close(fd) == 0 && std::rename(tmp.c_str(), path) == 0;
  if (!ok) {
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", path, std::strerror(done == size ? errno : err));
    unlink(tmp.c_str());
  }
  return ok;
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
  std::vector<uint8_t> text;
  if (!ReadWhole(in, text)) return 1;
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

// False when the file is no regular file that can be mapped (empty, a pipe): read it instead.
bool MapWhole(const char* path, MappedFile& m) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const uint8_t*>(p);
      m.size = size_t(st.st_size);
    }
  }
  close(fd);
  return m.data != nullptr;
}

// Where unpacking writes: a temporary file beside OUT, and the first error met.
struct UnpackTarget {
  int fd;
  int error;
};

bool WritePiece(void* context, const uint8_t* bytes, size_t count) {
  auto* t = static_cast<UnpackTarget*>(context);
  while (count > 0) {
    const ssize_t n = write(t->fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->error = n < 0 ? errno : EIO;
      return false;
    }
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

// The text goes from the decoder's small window straight into a temporary file beside OUT, which
// becomes OUT only once the whole text is there: OUT is either whole or untouched.
int Unpack(const char* in, const char* out) {
  MappedFile mapped;
  std::vector<uint8_t> read;
  if (!MapWhole(in, mapped) && !ReadWhole(in, read)) return 1;
  const uint8_t* const image = mapped.data ? mapped.data : read.data();
  const size_t image_size = mapped.data ? mapped.size : read.size();
  std::string tmp = std::string(out) + ".XXXXXX";
  UnpackTarget target{mkstemp(tmp.data()), 0};
  if (target.fd < 0) {
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", out, std::strerror(errno));
    return 1;
  }
  fchmod(target.fd, 0644);
  const velmora::CpzStreamResult r =
      velmora::StreamCpzImage(image, image_size, WritePiece, &target);
  if (close(target.fd) != 0 && target.error == 0) target.error = errno;
  if (!r.write_failed && r.status != velmora::CpzStatus::Ok) {
    unlink(tmp.c_str());
    if (r.status == velmora::CpzStatus::UnknownMethod)
      std::fprintf(stderr, "cpz: cannot read '%s': unknown CPZ method %u\n", in, r.header.method);
    else
      std::fprintf(stderr, "cpz: cannot read '%s': %s\n", in, velmora::DescribeCpzStatus(r.status));
    return 1;
  }
  if (target.error == 0 && std::rename(tmp.c_str(), out) != 0) target.error = errno;
  if (target.error != 0) {
    unlink(tmp.c_str());
    std::fprintf(stderr, "cpz: cannot write '%s': %s\n", out, std::strerror(target.error));
    return 1;
  }
  return 0;
}

int Info(const char* in) {
  std::vector<uint8_t> image;
  if (!ReadWhole(in, image)) return 1;
  velmora::CpzDecodeResult r = velmora::DecodeCpzImage(image.data(), image.size());
  if (r.status == velmora::CpzStatus::HeaderTooShort) {
    std::fprintf(stderr, "cpz: cannot read '%s': %s\n", in, velmora::DescribeCpzStatus(r.status));
    return 1;
  }
  const velmora::CpzHeader& h = r.header;
  std::printf("file:         %s\n", in);
  std::printf("file length:  %zu\n", image.size());
  std::printf("total length: %u\n", h.total_length);
  std::printf("text length:  %u\n", h.text_length);
  std::printf("method:       %u (%s)\n", h.method, MethodName(h.method));
  if (h.text_length > 0)
    std::printf("ratio:        %.1f%% of the text\n", 100.0 * double(h.total_length) / h.text_length);
  if (r.status != velmora::CpzStatus::Ok) {
    if (r.status == velmora::CpzStatus::UnknownMethod)
      std::fprintf(stderr, "cpz: '%s': unknown CPZ method %u\n", in, h.method);
    else
      std::fprintf(stderr, "cpz: '%s': %s (%zu of %u text bytes expand)\n", in,
                   velmora::DescribeCpzStatus(r.status), r.length, h.text_length);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("cpz (Velmora) %s\n", VELMORA_VERSION);
    return 0;
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  bool store = false;
  if (cmd == "pack" && !args.empty() && args[0] == "--store") {
    store = true;
    args.erase(args.begin());
  }
  for (const std::string& a : args)
    if (a.size() > 1 && a[0] == '-') return Usage(("unknown option '" + a + "'").c_str());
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
