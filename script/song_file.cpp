#include "script/song_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "helpers/text_path.h"
#include "script/cpz_decoder.h"

namespace velmora {

namespace {

// A last letter Z, or the extension .cpz in any letter case: file names here are case-sensitive,
// and song.cpz is as much a CPZ file. Any other name ending in z (Waltz, Jazz) is a text.
bool IsCpzPath(const char* path) {
  const size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == 'Z') return true;
  return n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'c' && (path[n - 2] | 0x20) == 'p' &&
         (path[n - 1] | 0x20) == 'z';
}

bool IsStandardInput(const char* path) {
  return std::strcmp(path, "/dev/stdin") == 0 || std::strcmp(path, "/dev/fd/0") == 0 ||
         std::strcmp(path, "/proc/self/fd/0") == 0;
}

// Standard input has no name to tell its type by: it holds a CPZ file when it begins with a
// header whose method is one of the three, which puts NUL bytes where a text has none.
bool BeginsWithCpzHeader(const char* image, size_t size) {
  CpzHeader header;
  return ReadCpzHeader(reinterpret_cast<const uint8_t*>(image), size, &header) && header.method <= 2 &&
         header.total_length >= kCpzHeaderSize;
}

}  // namespace

const char* DescribeSongFileError(SongFileError error) {
  switch (error) {
    case SongFileError::None: return "no error";
    case SongFileError::CannotOpen: return "no such file or it cannot be opened";
    case SongFileError::TooLarge: return "file too large";
    case SongFileError::ReadFailed: return "read error";
    case SongFileError::CpzTooShort: return "not a CPZ file: shorter than its 20-byte header";
    case SongFileError::CpzBadMethod: return "unknown CPZ method";
    case SongFileError::CpzDamaged: return "damaged CPZ file";
  }
  return "unknown error";
}

std::string DescribeSongFileError(const SongFileResult& result) {
  switch (result.error) {
    case SongFileError::CpzBadMethod:
      return "unknown CPZ method " + std::to_string(result.cpz_method);
    case SongFileError::CpzDamaged:
      return DescribeCpzStatus(static_cast<CpzStatus>(result.cpz_status));
    case SongFileError::CannotOpen:
    case SongFileError::ReadFailed:
      if (result.os_error) return std::strerror(result.os_error);
      return DescribeSongFileError(result.error);
    default:
      return DescribeSongFileError(result.error);
  }
}

SongFileResult LoadSongFile(const char* path) {
  SongFileResult r;
  std::FILE* f = std::fopen(path, "rb");
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    r.os_error = !f ? errno : S_ISDIR(st.st_mode) ? EISDIR : errno;
    if (f) std::fclose(f);
    r.error = SongFileError::CannotOpen;
    return r;
  }
  SongTextPtr image;
  int32_t size = 0;
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device has no size to measure: read to its end, within the same 32-bit bound.
    size_t used = 0, capacity = 0;
    for (;;) {
      if (used == capacity) {
        const size_t bigger = capacity ? capacity * 2 : 65536;
        char* grown = static_cast<char*>(std::realloc(image.get(), bigger + 1));
        if (!grown) break;
        (void)image.release();
        image.reset(grown);
        capacity = bigger;
      }
      const size_t got = std::fread(image.get() + used, 1, capacity - used, f);
      used += got;
      if (got == 0 || used > size_t(INT32_MAX)) break;
    }
    r.os_error = std::ferror(f) ? errno : 0;
    const bool ended = std::feof(f);
    std::fclose(f);
    if (used > size_t(INT32_MAX) || (!ended && !r.os_error)) {
      r.error = SongFileError::TooLarge;
      return r;
    }
    if (r.os_error) {
      r.error = SongFileError::ReadFailed;
      return r;
    }
    size = int32_t(used);
  } else {
    size = helpers::file_size(f);
    if (size < 0) {
      std::fclose(f);
      r.error = SongFileError::TooLarge;
      return r;
    }
    image.reset(static_cast<char*>(std::malloc(size_t(size) + 1)));
    if (!image) {
      std::fclose(f);
      r.error = SongFileError::TooLarge;
      return r;
    }
    const size_t got = std::fread(image.get(), 1, size_t(size), f);
    r.os_error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (got != size_t(size)) {
      r.error = SongFileError::ReadFailed;
      return r;
    }
  }
  image.get()[size] = 0;

  if (!IsCpzPath(path) && !(IsStandardInput(path) && BeginsWithCpzHeader(image.get(), size_t(size)))) {
    r.text = std::move(image);
    r.length = size_t(size);
    return r;
  }
  CpzDecodeResult cpz =
      DecodeCpzImage(reinterpret_cast<const uint8_t*>(image.get()), size_t(size));
  r.cpz_status = static_cast<int>(cpz.status);
  if (cpz.status != CpzStatus::HeaderTooShort) r.cpz_method = cpz.header.method;
  r.text = std::move(cpz.text);
  r.length = cpz.length;
  switch (cpz.status) {
    case CpzStatus::Ok: break;
    case CpzStatus::HeaderTooShort: r.error = SongFileError::CpzTooShort; break;
    case CpzStatus::UnknownMethod: r.error = SongFileError::CpzBadMethod; break;
    case CpzStatus::OutOfMemory: r.error = SongFileError::TooLarge; break;
    default: r.error = SongFileError::CpzDamaged; break;
  }
  return r;
}

char* ReadSongFile(const char* path, uint32_t* length) {
  SongFileResult r = LoadSongFile(path);
  // A damaged CPZ file still gives the text as far as it could be expanded; the length is what
  // the text holds, never more, so that no caller reads past it.
  if (r.text && length) *length = uint32_t(r.length);
  return r.text.release();
}

}  // namespace velmora
