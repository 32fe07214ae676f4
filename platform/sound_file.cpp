#include "platform/sound_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

using Sink = SoundFileWriter::Sink;

// The libsndfile calls this writer makes, resolved when the first file is opened.
struct Sndfile {
  decltype(&sf_open_virtual) open_virtual = nullptr;
  decltype(&sf_command) command = nullptr;
  decltype(&sf_write_raw) write_raw = nullptr;
  decltype(&sf_write_short) write_short = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_strerror) strerror = nullptr;
  decltype(&sf_error_number) error_number = nullptr;
  std::string error;  // why it could not be loaded; empty once it is
};

template <typename F>
bool Resolve(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

Sndfile LoadSndfile() {
  Sndfile api;
  void* lib = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    api.error = std::string("cannot load libsndfile: ") + (why ? why : "unknown error");
    return api;
  }
  // Kept loaded for the life of the process.
  if (!Resolve(lib, "sf_open_virtual", api.open_virtual) || !Resolve(lib, "sf_command", api.command) ||
      !Resolve(lib, "sf_write_raw", api.write_raw) || !Resolve(lib, "sf_write_short", api.write_short) ||
      !Resolve(lib, "sf_close", api.close) || !Resolve(lib, "sf_strerror", api.strerror) ||
      !Resolve(lib, "sf_error_number", api.error_number))
    api.error = "libsndfile lacks a function this program needs";
  return api;
}

// Loaded once, by whichever thread opens the first file.
const Sndfile& Lib() {
  static const Sndfile api = LoadSndfile();
  return api;
}

sf_count_t SinkLength(void* user) { return static_cast<Sink*>(user)->end; }

sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
  Sink* s = static_cast<Sink*>(user);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->end;
  if (base + offset < 0) return -1;
  s->pos = base + offset;
  return s->pos;
}

sf_count_t SinkRead(void* ptr, sf_count_t count, void* user) {
  Sink* s = static_cast<Sink*>(user);
  const ssize_t n = pread(s->fd, ptr, static_cast<size_t>(count), s->pos);
  if (n <= 0) return 0;
  s->pos += n;
  return n;
}

sf_count_t SinkWrite(const void* ptr, sf_count_t count, void* user) {
  Sink* s = static_cast<Sink*>(user);
  const char* p = static_cast<const char*>(ptr);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(s->fd, p + done, static_cast<size_t>(count - done), s->pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s->out->Fail("write failed", n < 0 ? errno : ENOSPC);
      break;
    }
    done += n;
    s->pos += n;
  }
  if (s->pos > s->end) s->end = s->pos;
  return done;
}

sf_count_t SinkTell(void* user) { return static_cast<Sink*>(user)->pos; }

SF_VIRTUAL_IO kSinkIo = {SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};

// A file for the spool, already unlinked, so nothing is left behind however the program ends.
int OpenSpool() {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(dir) + "/velmora-spool.XXXXXX";
  fd = mkstemp(name.data());
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool EndsWith(const std::string& path, const char* ext) {
  const size_t n = std::strlen(ext);
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
  return true;
}

}  // namespace

SoundFileType SoundFileTypeFor(const std::string& path) {
  if (EndsWith(path, ".flac")) return SoundFileType::Flac;
  if (EndsWith(path, ".ogg") || EndsWith(path, ".oga")) return SoundFileType::Vorbis;
  if (EndsWith(path, ".opus")) return SoundFileType::Opus;
  if (EndsWith(path, ".mp3")) return SoundFileType::Mp3;
  return SoundFileType::Wav;
}

const char* SoundFileTypeName(SoundFileType type) {
  switch (type) {
    case SoundFileType::Wav: return "WAV";
    case SoundFileType::Flac: return "FLAC";
    case SoundFileType::Vorbis: return "Ogg Vorbis";
    case SoundFileType::Opus: return "Opus";
    case SoundFileType::Mp3: return "MP3";
  }
  return "WAV";
}

bool SoundFileTakesRate(SoundFileType type, uint32_t rate) {
  return type != SoundFileType::Opus || rate == 8000;
}

SoundFileWriter::~SoundFileWriter() {
  if (file_) Lib().close(file_);
  if (spooled_ && sink_.fd >= 0) close(sink_.fd);
}

bool SoundFileWriter::Open(OutputFile* out, SoundFileType type, const PcmFormat& format) {
  out_ = out;
  format_ = format;
  const bool eight = format.bitsPerSample == 8;
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.samplesPerSec);
  info.channels = format.channels;
  switch (type) {
    case SoundFileType::Wav: info.format = SF_FORMAT_RF64 | (eight ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16); break;
    case SoundFileType::Flac: info.format = SF_FORMAT_FLAC | (eight ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16); break;
    case SoundFileType::Vorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case SoundFileType::Opus: info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS; break;
    case SoundFileType::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
  }
  raw_ = type == SoundFileType::Wav;
  spooled_ = !out->Seekable();
  sink_ = Sink{out, spooled_ ? OpenSpool() : out->fd(), 0, 0};
  if (sink_.fd < 0) {
    out->Fail("cannot make a spool file", errno);
    return false;
  }
  const Sndfile& lib = Lib();
  if (!lib.error.empty()) {
    out->Fail(std::string("cannot write a ") + SoundFileTypeName(type) + " file: " + lib.error, 0);
    return false;
  }
  file_ = lib.open_virtual(&kSinkIo, SFM_WRITE, &info, &sink_);
  if (!file_) {
    out->Fail(std::string("cannot write a ") + SoundFileTypeName(type) + " file: " + lib.strerror(nullptr), 0);
    return false;
  }
  if (type == SoundFileType::Wav) lib.command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  return out->error().empty();
}

bool SoundFileWriter::Write(const uint8_t* data, size_t bytes) {
  if (!file_) return false;
  if (raw_) {
    if (Lib().write_raw(file_, data, static_cast<sf_count_t>(bytes)) != static_cast<sf_count_t>(bytes)) {
      out_->Fail(std::string("write failed: ") + Lib().strerror(file_), 0);
      return false;
    }
    return true;
  }
  std::vector<short> samples;
  if (format_.bitsPerSample == 8) {
    samples.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) samples[i] = static_cast<short>((data[i] - 128) * 256);
  } else {
    samples.resize(bytes / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<short>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
  }
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  if (Lib().write_short(file_, samples.data(), n) != n) {
    out_->Fail(std::string("write failed: ") + Lib().strerror(file_), 0);
    return false;
  }
  return true;
}

bool SoundFileWriter::Close() {
  if (!file_) return false;
  const int closed = Lib().close(file_);
  file_ = nullptr;
  if (closed != 0) out_->Fail(std::string("write failed: ") + Lib().error_number(closed), 0);
  if (spooled_) {
    // The whole file, header included, goes to the output in one pass.
    std::vector<char> chunk(1 << 16);
    for (int64_t at = 0; at < sink_.end && out_->error().empty();) {
      const ssize_t n = pread(sink_.fd, chunk.data(), chunk.size(), at);
      if (n <= 0) {
        out_->Fail("cannot read the spool file", n < 0 ? errno : EIO);
        break;
      }
      out_->Write(chunk.data(), static_cast<size_t>(n));
      at += n;
    }
    close(sink_.fd);
    sink_.fd = -1;
  }
  return out_->error().empty();
}

namespace {

class SoundFileWaveOut final : public WaveOut {
 public:
  SoundFileWaveOut(OutputFile* out, SoundFileType type, uint32_t formats, std::unique_ptr<OutputFile> owned,
                   std::string path)
      : out_(out), type_(type), formats_(formats), owned_(std::move(owned)), path_(std::move(path)) {}
  ~SoundFileWaveOut() override { Close(); }

  uint32_t Formats() override { return formats_; }

  bool Open(const PcmFormat& format) override {
    format_ = format;
    if (owned_ && !owned_->Open(path_)) return false;
    open_ = writer_.Open(out_, type_, format);
    return open_;
  }

  void Write(WaveHeader& header) override {
    if (open_ && header.bufferLength) {
      if (!writer_.Write(header.data, header.bufferLength)) stats_.writeErrors++;
      stats_.blocksWritten++;
      stats_.framesWritten += header.bufferLength / (format_.blockAlign ? format_.blockAlign : 1);
    }
    header.flags.store(WHDR_DONE, std::memory_order_release);
  }

  void Wait(int) override {}

  void Close() override {
    if (!open_) return;
    open_ = false;
    if (!writer_.Close()) stats_.writeErrors++;
    if (owned_ && !owned_->Commit()) stats_.writeErrors++;
  }

  WaveOutStats Stats() const override { return stats_; }
  const char* Name() const override { return "sound file"; }
  std::string Failure() const override { return out_->error(); }

 private:
  OutputFile* out_;
  SoundFileType type_;
  uint32_t formats_;
  std::unique_ptr<OutputFile> owned_;  // set when this back end opens and commits the output itself
  std::string path_;
  PcmFormat format_;
  SoundFileWriter writer_;
  bool open_ = false;
  WaveOutStats stats_;
};

}  // namespace

std::unique_ptr<WaveOut> MakeSoundFileWaveOut(OutputFile* out, SoundFileType type, uint32_t formats) {
  return std::make_unique<SoundFileWaveOut>(out, type, formats, nullptr, std::string());
}

std::unique_ptr<WaveOut> MakeWavFileWaveOut(const std::string& path, uint32_t formats) {
  auto owned = std::make_unique<OutputFile>();
  OutputFile* out = owned.get();
  return std::make_unique<SoundFileWaveOut>(out, SoundFileTypeFor(path), formats, std::move(owned), path);
}

}  // namespace velmora
