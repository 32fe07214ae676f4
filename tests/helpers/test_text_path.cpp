/*
 * Checks the helpers that cut paths at their last separator or extension, copy text and measure
 * open files. The split functions shorten the caller's text in place and copy the cut part to a
 * second buffer, or skip that copy when the buffer is null. The tests therefore look at both
 * halves and at the returned pointer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/text_path.h"
#include "tests/helpers/temp_dir.h"

using namespace helpers;

// The separator itself is dropped from both halves. Without one the whole text becomes the tail
// and the head is left empty.
TEST(SplitAtLastOf, CutsAtTheLastSeparator) {
  struct Case {
    const char* name;
    const char* text;
    const char* separators;
    const char* head;
    const char* tail;
  } cases[] = {
      {"backslash path", "C:\\music\\evening", "\\", "C:\\music", "evening"},
      {"no separator", "evening", "\\", "", "evening"},
      {"separator last", "C:\\music\\", "\\", "C:\\music", ""},
      {"either of a set", "a/b\\c/d", "\\/", "a/b\\c", "d"},
      {"empty text", "", "\\", "", ""},
  };
  for (const Case& c : cases) {
    char text[64];
    // Starts with other text, so an empty tail must really be written.
    char tail[64] = "junk";
    std::strcpy(text, c.text);
    EXPECT_EQ(split_at_last_of(text, c.separators, tail), tail) << c.name;
    EXPECT_STREQ(text, c.head) << c.name;
    EXPECT_STREQ(tail, c.tail) << c.name;
  }
}

TEST(SplitAtLastOf, WithoutTailOnlyCutsTheText) {
  char text[] = "C:\\music\\evening";
  EXPECT_EQ(split_at_last_of(text, "\\", nullptr), nullptr);
  EXPECT_STREQ(text, "C:\\music");
}

TEST(FindLastOf, ReturnsNullWithoutSeparator) {
  EXPECT_EQ(find_last_of("evening", "\\/"), nullptr);
  const char* text = "a\\b\\c";
  // The result points at the separator, index 3 here, not at the character after it.
  EXPECT_EQ(find_last_of(text, "\\"), text + 3);
}

// A full stop followed by a slash or another full stop is passed over, which leaves "../song"
// whole. A backslash further on does not end the search, so "my.folder\song" is cut inside the
// folder name.
TEST(SplitExtension, CutsTheLastFullStopNotBeforeSlashOrFullStop) {
  struct Case {
    const char* name;
    const char* path;
    const char* rest;
    const char* extension;
  } cases[] = {
      {"song file", "C:\\music\\evening.CPZ", "C:\\music\\evening", "CPZ"},
      {"two extensions", "song.tar.gz", "song.tar", "gz"},
      {"dot slash", "./song", "./song", ""},
      {"dot dot slash", "../song", "../song", ""},
      {"folder full stop counts", "C:\\my.folder\\song", "C:\\my", "folder\\song"},
      {"full stop at the end", "song.", "song", ""},
      {"no full stop", "song", "song", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    char path[64];
    char extension[64] = "junk";
    std::strcpy(path, c.path);
    EXPECT_EQ(split_extension(path, extension), extension) << c.name;
    EXPECT_STREQ(path, c.rest) << c.name;
    EXPECT_STREQ(extension, c.extension) << c.name;
  }
}

TEST(SplitExtension, WithoutExtensionBufferOnlyCutsThePath) {
  char path[] = "C:\\music\\evening.CPZ";
  EXPECT_EQ(split_extension(path, nullptr), nullptr);
  EXPECT_STREQ(path, "C:\\music\\evening");
  EXPECT_EQ(find_extension("../song"), nullptr);
}

TEST(DupText, CopiesExactlyWithTheNul) {
  for (const char* text : {"", "a", "Play(\"C4\");"}) {
    char* copy = dup_text(text);
    ASSERT_NE(copy, nullptr);
    // The result must be a separate block even for an empty text, and it is released with
    // std::free.
    EXPECT_NE(copy, text);
    EXPECT_EQ(std::memcmp(copy, text, std::strlen(text) + 1), 0) << text;
    std::free(copy);
  }
}

TEST(FileSize, MeasuresWithoutMovingThePosition) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    // Needs an explicit length where the data contains a NUL, which would otherwise end it after
    // "ab".
    std::string bytes;
    long position;
  } cases[] = {
      {"empty file", "", 0},
      {"from the start", "hello", 0},
      {"from the middle", std::string("ab\0cd\r\n", 7), 3},
      {"from the end", "xyz", 3},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("f.bin");
    // Mode "w" empties the file, so the rows can share one name, and "b" keeps "\r\n" at two
    // bytes.
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    // Moves away from the end, where the write left the position, so that file_size has a position
    // of its own to restore.
    std::fseek(f, c.position, SEEK_SET);
    EXPECT_EQ(file_size(f), static_cast<int32_t>(c.bytes.size())) << c.name;
    EXPECT_EQ(std::ftell(f), c.position) << c.name;
    std::fclose(f);
  }
}
