#include "helpers/file_stream.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace helpers {

namespace {

// Bytes between the stream's position and the end of its file, or -1 for a stream that cannot
// seek (a pipe). The position is left where it was.
int64_t remaining_bytes(std::FILE* stream) {
  const off_t here = ftello(stream);
  if (here < 0) return -1;
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(stream);
  fseeko(stream, here, SEEK_SET);
  if (end < here) return 0;
  return static_cast<int64_t>(end - here);
}

// Reads up to length bytes from a stream that cannot be measured, growing the block only as
// the bytes arrive, so a corrupt length cannot ask for a huge block up front.
char* read_growing(uint64_t length, std::FILE* stream) {
  size_t capacity = 4096;
  size_t used = 0;
  char* block = static_cast<char*>(std::malloc(capacity));
  if (!block) return nullptr;
  while (used < length) {
    if (used + 1 >= capacity) {
      char* bigger = static_cast<char*>(std::realloc(block, capacity * 2));
      if (!bigger) break;
      block = bigger;
      capacity *= 2;
    }
    const uint64_t want = length - used;
    const size_t room = capacity - 1 - used;
    const size_t got = std::fread(block + used, 1, want < room ? static_cast<size_t>(want) : room,
                                  stream);
    used += got;
    if (got == 0) break;
  }
  block[used] = '\0';
  return block;
}

}  // namespace

void write_length(uint64_t length, std::FILE* stream) {
  unsigned char bytes[kMaxLengthBytes];
  int n = 0;
  for (;;) {
    bytes[n] = static_cast<unsigned char>(length & 0x7F);
    length >>= 7;
    if (length == 0) break;
    bytes[n++] |= 0x80;
  }
  std::fwrite(bytes, 1, static_cast<size_t>(n + 1), stream);
}

uint64_t read_length(std::FILE* stream) {
  unsigned char bytes[kMaxLengthBytes];
  int n = 0;
  for (;;) {
    if (n == kMaxLengthBytes) return kBadLength;
    const int c = std::fgetc(stream);
    if (c == EOF) return kBadLength;
    bytes[n++] = static_cast<unsigned char>(c);
    if ((c & 0x80) == 0) break;
  }
  uint64_t length = 0;
  while (n > 0) length = (length << 7) | (bytes[--n] & 0x7F);
  return length;
}

const char* write_counted(const char* text, std::FILE* stream) {
  const size_t length = std::strlen(text);
  write_length(length, stream);
  std::fwrite(text, 1, length, stream);
  return text;
}

char* read_counted(char* buffer, std::FILE* stream) {
  const uint64_t length = read_length(stream);
  const int64_t left = remaining_bytes(stream);
  // A bad prefix is refused on a pipe too, where the bytes left cannot be counted.
  if (length == kBadLength || (left >= 0 && length > static_cast<uint64_t>(left))) {
    if (buffer) *buffer = '\0';
    return buffer;
  }
  if (!buffer) {
    if (left < 0) return read_growing(length, stream);
    buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer) return nullptr;
  }
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), stream);
  buffer[got] = '\0';
  return buffer;
}

std::string load_text(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return std::string();
  std::string text;
  const int32_t size = file_size(f);
  if (size > 0) text.reserve(static_cast<size_t>(size));
  // Read to the end rather than trust the measured size: the file may change or exceed 2 GiB.
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    for (size_t i = 0; i < got; ++i)
      if (chunk[i] != '\0') text.push_back(chunk[i]);
  std::fclose(f);
  return text;
}

void save_text(const char* path, const char* text) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(text, 1, std::strlen(text), f);
  std::fclose(f);
}

}  // namespace helpers
