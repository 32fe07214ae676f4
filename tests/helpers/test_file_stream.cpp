/*
 * Pins down the byte format and the failure behaviour of length prefixes, counted strings and
 * whole-file text helpers. The cases write to or read from temporary streams and files, compare
 * the bytes, and then try cut or oversized prefixes. Counted strings are read into memory the
 * reader allocates and into a buffer the caller gives, from a seekable stream and from a pipe,
 * because a length beyond the end is answered differently on each.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/file_stream.h"
#include "tests/helpers/temp_dir.h"

using namespace helpers;

namespace {

using Bytes = std::vector<unsigned char>;

// A temporary stream holding bytes, positioned at its start.
std::FILE* stream_of(const Bytes& bytes) {
  // A failed tmpfile is passed on as null for the caller to assert on. The rewind does more than
  // set the position: C requires a reposition or flush between writing and reading one stream.
  std::FILE* f = std::tmpfile();
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  if (f) std::rewind(f);
  return f;
}

// Reads from the start whatever the position was, and leaves the stream at its end, so a caller
// that reads on must rewind. The int keeps byte 0xFF apart from EOF.
Bytes contents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The read end of a pipe that holds bytes and is then closed: a stream that cannot seek.
std::FILE* pipe_of(const Bytes& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // All bytes are written before anyone reads, so they must fit the pipe's buffer; the cases here
  // need at most 111.
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return nullptr;
  // With the write end closed, the reader meets end of file after the last byte instead of
  // blocking.
  close(fds[1]);
  return fdopen(fds[0], "rb");
}

struct LengthCase {
  const char* name;
  uint64_t length;
  Bytes bytes;
};

// Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 is 2 x 128
// + 44, so 0x2C | 0x80 = 0xAC, then 0x02. A 64-bit value needs nine such groups and one more bit
// in a tenth byte.
const LengthCase kLengths[] = {
    {"zero", 0, {0x00}},
    {"largest one byte", 127, {0x7F}},
    {"smallest two bytes", 128, {0x80, 0x01}},
    {"three hundred", 300, {0xAC, 0x02}},
    {"largest two bytes", 16383, {0xFF, 0x7F}},
    {"smallest three bytes", 16384, {0x80, 0x80, 0x01}},
    {"64-bit maximum", ~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
};

}  // namespace

TEST(LengthPrefix, WritesLeb128) {
  for (const LengthCase& c : kLengths) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    write_length(c.length, f);
    EXPECT_EQ(contents(f), c.bytes) << c.name;
    std::fclose(f);
  }
}

TEST(LengthPrefix, ReadsBackAndStopsAfterTheLastByte) {
  for (const LengthCase& c : kLengths) {
    Bytes bytes = c.bytes;
    // A byte after the prefix shows that the reader takes nothing beyond it.
    bytes.push_back('z');
    std::FILE* f = stream_of(bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_length(f), c.length) << c.name;
    EXPECT_EQ(std::fgetc(f), 'z') << c.name;
    std::fclose(f);
  }
}

TEST(LengthPrefix, StopsAtTheEndOfTheStreamAndAfterTenBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t length;
    long consumed;
  } cases[] = {
      {"empty stream", {}, kBadLength, 0},
      {"cut after one byte", {0x01 | 0x80}, kBadLength, 1},
      {"cut after two bytes", {0x81, 0x82}, kBadLength, 2},
      {"eleven continuation bytes", Bytes(11, 0x80), kBadLength, 10},
      {"ten bytes, bits beyond 64 dropped", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x7F}, 1ull << 63, 10},
  };
  // Nine groups fill bits 0 to 62, so only the lowest bit of the tenth byte fits, as bit 63: 0x7F
  // there gives 1 << 63. With eleven continuation bytes the reader gives up after ten and leaves
  // the last unread.
  for (const Case& c : cases) {
    std::FILE* f = stream_of(c.bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_length(f), c.length) << c.name;
    EXPECT_EQ(std::ftell(f), c.consumed) << c.name;
    std::fclose(f);
  }
}

TEST(CountedString, EmptyTextIsOneZeroByte) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const char* text = "";
  EXPECT_EQ(write_counted(text, f), text);
  EXPECT_EQ(contents(f), Bytes{0x00});
  std::fclose(f);
}

TEST(CountedString, RoundTripsIntoNewAndGivenBuffers) {
  const std::string texts[] = {"", "a", "Play(\"C4 D4\");\r\n", std::string(127, 'x'),
                               std::string(128, 'y'), std::string(300, 'z')};
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Two copies of the set: the first is read back into allocated memory, the second into given
  // buffers.
  for (const std::string& t : texts) write_counted(t.c_str(), f);
  for (const std::string& t : texts) write_counted(t.c_str(), f);
  // 572 bytes of text; one-byte prefixes for the first four, two-byte ones for the last two.
  EXPECT_EQ(contents(f).size(), 2u * (572 + 4 + 4));
  std::rewind(f);
  for (const std::string& t : texts) {
    // A null buffer makes the reader allocate the text, which the caller then releases with
    // std::free.
    char* read = read_counted(nullptr, f);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read), t);
    std::free(read);
  }
  for (const std::string& t : texts) {
    // One byte more than the text, for the terminator; the '#' filling shows that the reader
    // writes it.
    std::vector<char> buffer(t.size() + 1, '#');
    EXPECT_EQ(read_counted(buffer.data(), f), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), t);
  }
  std::fclose(f);
}

TEST(CountedString, RefusesLengthsBeyondTheStream) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"length larger than the rest", {0x05, 'a', 'b'}},
      {"64-bit maximum", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'}},
      {"cut prefix", {0x80}},
      {"empty stream", {}},
  };
  for (const Case& c : cases) {
    std::FILE* f = stream_of(c.bytes);
    ASSERT_NE(f, nullptr);
    // A refusal takes two forms: null when the reader would have allocated, an empty string when a
    // buffer was given. The buffer starts as junk to show that it is really emptied.
    EXPECT_EQ(read_counted(nullptr, f), nullptr) << c.name;
    std::rewind(f);
    char buffer[8] = "junk";
    EXPECT_EQ(read_counted(buffer, f), buffer) << c.name;
    EXPECT_STREQ(buffer, "") << c.name;
    std::fclose(f);
  }
}

// A pipe cannot tell how much is left, so the length cannot be checked beforehand: a prefix of 5
// with two bytes behind it yields "ab", where the seekable stream above yields null.
TEST(CountedString, OnAPipeEndsWhatWasReadWhenTheStreamEndsEarly) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"whole", {0x03, 'a', 'b', 'c', 'd'}, "abc"},
      {"cut short", {0x05, 'a', 'b'}, "ab"},
  };
  for (const Case& c : cases) {
    std::FILE* f = pipe_of(c.bytes);
    ASSERT_NE(f, nullptr);
    char* read = read_counted(nullptr, f);
    ASSERT_NE(read, nullptr) << c.name;
    EXPECT_STREQ(read, c.text) << c.name;
    std::free(read);
    std::fclose(f);
  }
}

TEST(CountedString, OnAPipeRefusesABadPrefix) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t text;  // bytes after the prefix, more than the given buffer holds
  } cases[] = {
      {"64-bit maximum", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 100},
      {"eleven continuation bytes", Bytes(11, 0x80), 100},
      {"cut prefix", {0x80}, 0},
  };
  for (const Case& c : cases) {
    for (const bool given : {false, true}) {
      Bytes bytes = c.bytes;
      bytes.insert(bytes.end(), c.text, 'y');
      // A pipe cannot be rewound, so each run gets a new one.
      std::FILE* f = pipe_of(bytes);
      ASSERT_NE(f, nullptr);
      char buffer[16] = "junk";
      char* read = read_counted(given ? buffer : nullptr, f);
      if (given) {
        EXPECT_EQ(read, buffer) << c.name;
        EXPECT_STREQ(buffer, "") << c.name;
      } else {
        EXPECT_EQ(read, nullptr) << c.name;
      }
      std::fclose(f);
    }
  }
}

TEST(LoadText, DropsNulBytesAndGivesEmptyForAMissingFile) {
  test::TempDir dir;
  // TempDir leaves its path empty when the folder could not be made.
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"nul dropped", std::string("a\0b", 3), "ab"},
      {"only nuls", std::string(5, '\0'), ""},
      {"line ends kept", "x\r\ny\n", "x\r\ny\n"},
      {"empty file", "", ""},
      {"high bytes kept", "\xC3\xA9", "\xC3\xA9"},
  };
  const std::string path = dir.file("t.txt");
  for (const Case& c : cases) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    EXPECT_EQ(load_text(path.c_str()), c.text) << c.name;
  }
  // A missing file gives the same result as an empty one, so the text alone does not tell them
  // apart.
  EXPECT_EQ(load_text(dir.file("missing").c_str()), "");
}

TEST(SaveText, WritesTheBytesAndIgnoresAFileThatCannotBeOpened) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("s.txt");
  save_text(path.c_str(), "first, longer text");
  // Shorter than the first text, so leftovers of it would show up in the comparison below.
  save_text(path.c_str(), "Play(\"C4\");\r\n");
  EXPECT_EQ(load_text(path.c_str()), "Play(\"C4\");\r\n");
  save_text(dir.path().c_str(), "x");  // a folder
  save_text(dir.file("no/such/folder").c_str(), "x");
  EXPECT_EQ(load_text(dir.file("no/such/folder").c_str()), "");
}
