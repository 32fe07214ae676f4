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

// The WAV header: RIFF, a JUNK chunk that holds the place of RF64's ds64 chunk, a plain PCM fmt
// chunk (format 1, which every WAV reader takes) and the data chunk's head.
constexpr size_t kWavHeaderSize = 80;
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// A data length for a stream whose end is not known when its header goes out.
constexpr uint64_t kUnknownLength = ~uint64_t(0);

// The header for data bytes of PCM; past what 32-bit sizes hold, the RF64 form with the sizes in
// its ds64 chunk. kUnknownLength gives the largest sizes, which readers of a pipe take as "to the
// end".
void MakeWavHeader(uint8_t* h, const PcmFormat& f, uint64_t data) {
  std::memset(h, 0, kWavHeaderSize);
  if (data == kUnknownLength) {
    MakeWavHeader(h, f, 0);
    Put32(h + 4, uint32_t(kRiffLimit));
    Put32(h + 76, uint32_t(kRiffLimit));
    return;
  }
  const uint64_t riff = kWavHeaderSize - 8 + data + (data & 1);
  const bool rf64 = riff > kRiffLimit;
  std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
  Put32(h + 4, rf64 ? uint32_t(kRiffLimit) : uint32_t(riff));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, rf64 ? "ds64" : "JUNK", 4);
  Put32(h + 16, 28);
  if (rf64) {
    Put64(h + 20, riff);
    Put64(h + 28, data);
    Put64(h + 36, f.blockAlign ? data / f.blockAlign : 0);
  }
  std::memcpy(h + 48, "fmt ", 4);
  Put32(h + 52, 16);
  Put16(h + 56, 1);
  Put16(h + 58, f.channels);
  Put32(h + 60, f.samplesPerSec);
  Put32(h + 64, f.samplesPerSec * f.blockAlign);
  Put16(h + 68, f.blockAlign);
  Put16(h + 70, f.bitsPerSample);
  std::memcpy(h + 72, "data", 4);
  Put32(h + 76, rf64 ? uint32_t(kRiffLimit) : uint32_t(data));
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

bool SoundFileWriter::Open(OutputFile* out, SoundFileType type, const PcmFormat& format, bool live) {
  out_ = out;
  format_ = format;
  live_ = live;
  cut_ = false;
  streamed_ = live && type == SoundFileType::Wav && !out->Seekable();
  if (streamed_) {
    // Sound that comes as it plays reaches a pipe as it comes, not all at the close, when a slow
    // reader could not take it in time: the header says its length is unknown.
    uint8_t header[kWavHeaderSize];
    MakeWavHeader(header, format, kUnknownLength);
    spooled_ = false;
    open_ = true;
    return out->Write(header, kWavHeaderSize);
  }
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
  wav_ = type == SoundFileType::Wav;
  data_ = 0;
  spooled_ = !out->Seekable();
  sink_ = Sink{out, spooled_ ? OpenSpool() : out->fd(), 0, 0};
  if (sink_.fd < 0) {
    out->Fail("cannot make a spool file", errno);
    return false;
  }
  if (wav_) {
    // Written here, not by libsndfile, whose RF64 files are always in the extensible layout
    // that many WAV readers refuse. The header's sizes are filled in by Close.
    uint8_t header[kWavHeaderSize];
    MakeWavHeader(header, format, 0);
    open_ = SinkWrite(header, kWavHeaderSize, &sink_) == sf_count_t(kWavHeaderSize);
    return open_ && out->error().empty();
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
  open_ = true;
  return out->error().empty();
}

bool SoundFileWriter::Write(const uint8_t* data, size_t bytes) {
  if (!open_) return false;
  if (streamed_) return out_->Write(data, bytes);
  if (wav_) {
    // The engine's bytes as they are: 8-bit unsigned or 16-bit signed little-endian, as WAV.
    if (cut_) return false;
    const bool whole = SinkWrite(data, static_cast<sf_count_t>(bytes), &sink_) == static_cast<sf_count_t>(bytes);
    if (whole) data_ += bytes;
    cut_ = !whole;
    return whole;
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
  if (!open_) return false;
  open_ = false;
  if (streamed_) return out_->error().empty();
  if (wav_) {
    uint8_t header[kWavHeaderSize];
    MakeWavHeader(header, format_, data_);
    if (cut_ && live_ && !spooled_) {
      // The header's place is on the disk already, so it can be filled in even when full.
      const int64_t keep = static_cast<int64_t>(kWavHeaderSize + data_);
      if (pwrite(sink_.fd, header, kWavHeaderSize, 0) == static_cast<ssize_t>(kWavHeaderSize) &&
          ftruncate(sink_.fd, keep) == 0)
        out_->ClearFailure();
      return out_->error().empty();
    }
    if (data_ & 1) SinkWrite("", 1, &sink_);  // chunks keep an even length
    sink_.pos = 0;
    SinkWrite(header, kWavHeaderSize, &sink_);
  } else {
    const int closed = Lib().close(file_);
    file_ = nullptr;
    if (closed != 0) out_->Fail(std::string("write failed: ") + Lib().error_number(closed), 0);
  }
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
                   std::string path, bool live)
      : out_(out), type_(type), formats_(formats), owned_(std::move(owned)), path_(std::move(path)), live_(live) {}
  ~SoundFileWaveOut() override { Close(); }

  uint32_t Formats() override { return formats_; }

  bool Open(const PcmFormat& format) override {
    format_ = format;
    if (owned_ && !(live_ ? owned_->OpenLive(path_) : owned_->Open(path_))) return false;
    open_ = writer_.Open(out_, type_, format, live_);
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
  bool live_;  // the sound comes as it plays (the player's recording)
  PcmFormat format_;
  SoundFileWriter writer_;
  bool open_ = false;
  WaveOutStats stats_;
};

}  // namespace

std::unique_ptr<WaveOut> MakeSoundFileWaveOut(OutputFile* out, SoundFileType type, uint32_t formats) {
  return std::make_unique<SoundFileWaveOut>(out, type, formats, nullptr, std::string(), false);
}

std::unique_ptr<WaveOut> MakeWavFileWaveOut(const std::string& path, uint32_t formats, bool live) {
  auto owned = std::make_unique<OutputFile>();
  OutputFile* out = owned.get();
  return std::make_unique<SoundFileWaveOut>(out, SoundFileTypeFor(path), formats, std::move(owned), path, live);
}

}  // namespace velmora
