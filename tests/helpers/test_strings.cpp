/*
 * Pins down the exact bytes that the narrow and wide string helpers produce, from wildcard
 * matching and tab conversion to cleaning, hashing, hex output, splitting and file extensions.
 * Tables hold the inputs and expected results, and a failed check prints its row's name or value.
 * Helpers that edit in place work on a local copy, since literals must not be written to, so a
 * longer row may need a larger buffer. Strings allocated by the library are handed to Owned, which
 * gives them back through free_bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "helpers/narrow.h"
#include "helpers/wide.h"

using namespace helpers;

namespace {

// Owns a string returned by the library.
struct Owned {
  char* p;
  explicit Owned(char* q) : p(q) {}
  ~Owned() { free_bytes(p); }
  // Two copies would free the same block twice.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

}  // namespace

TEST(WildMatch, WideRetriesTheAsteriskNarrowDoesNot) {
  // For "*ab" on "aab" the first a is followed by another a. The wide version tries again from the
  // second a and matches, while the narrow one gives up. An asterisk may stand for nothing when a
  // character follows it, but a trailing one needs at least one character. The character right
  // after an asterisk is compared literally, so "*?" needs a real question mark.
  struct Case {
    const char* name;
    const char* pattern;
    const char* text;
    int64_t wide;
    bool narrow;
  } cases[] = {
      {"asterisk needs a retry", "*ab", "aab", 1, false},
      {"retry twice", "*abc", "ababc", 1, false},
      {"asterisk without retry", "*ab", "ab", 1, true},
      {"text left after the pattern", "*a", "aba", 0, false},
      {"text left after a middle asterisk", "a*c", "abcbc", 0, false},
      {"trailing asterisk needs a character", "a*", "a", 0, false},
      {"trailing asterisk takes the rest", "a*", "abc", 1, true},
      {"lone asterisk on empty text", "*", "", 0, false},
      {"lone asterisk", "*", "x", 1, true},
      {"empty pattern, empty text", "", "", 1, true},
      {"empty pattern, some text", "", "a", 0, false},
      {"pattern left on empty text", "a", "", 0, false},
      {"question mark", "?b", "ab", 1, true},
      {"question mark needs a character", "a?c", "ac", 0, false},
      {"two asterisks", "*b*d", "abcd", 1, true},
      {"character after asterisk is literal", "*?", "ab", 0, false},
      {"literal question mark after asterisk", "*?", "a?", 1, true},
      {"mismatch", "abc", "abd", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wild_match64(c.pattern, c.text), c.wide) << c.name;
    EXPECT_EQ(wild_match(c.pattern, c.text), c.narrow) << c.name;
  }
}

// Stops lie every 8 columns, and the return value is the number of characters saved. Ten spaces
// become a tab and two spaces, which saves 7. A line break does not reset the column: in "a\n
// x" it is the second column, so six spaces reach the stop and become one tab.
TEST(SpacesToTabs, CompressesToTabStops) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    int64_t saved;
  } cases[] = {
      {"eight spaces", "        ", "\t", 7},
      {"letter and seven spaces", "a       ", "a\t", 6},
      {"one space reaching a stop stays", "abcdefg x", "abcdefg x", 0},
      {"spaces vanish into a tab", "ab  \tc", "ab\tc", 2},
      {"ten spaces", "          x", "\t  x", 7},
      {"second stop", "abcdefgh        x", "abcdefgh\tx", 7},
      {"line break counts as a column", "a\n      x", "a\n\tx", 5},
      {"short run stays", "a  b", "a  b", 0},
      {"empty", "", "", 0},
  };
  for (const Case& c : cases) {
    char in_place[64];
    std::strcpy(in_place, c.in);
    // Source and destination are the same here, which works because the result is never longer
    // than the input.
    EXPECT_EQ(spaces_to_tabs(in_place, in_place), c.saved) << c.name;
    EXPECT_STREQ(in_place, c.out) << c.name;
    char other[64];
    EXPECT_EQ(spaces_to_tabs(other, c.in), c.saved) << c.name;
    EXPECT_STREQ(other, c.out) << c.name;
    // Checks the table itself: the saving must equal the difference between the two lengths.
    EXPECT_EQ(static_cast<int64_t>(std::strlen(c.in) - std::strlen(c.out)), c.saved) << c.name;
  }
}

TEST(TabsToSpaces, ExpandsToTheNextStop) {
  // Must outlive the table, which keeps only its c_str() pointer.
  const std::string many_tabs(100, '\t');
  // A tab always moves on, so at a stop it gives a full 8 spaces. In "ab\n\tc" the line break
  // fills the third column and the tab adds the remaining 5.
  struct Case {
    const char* name;
    const char* in;
    std::string out;
  } cases[] = {
      {"letter tab letter", "a\tb", "a       b"},
      {"empty", "", ""},
      {"lone tab", "\t", std::string(8, ' ')},
      {"tab at a stop", "abcdefgh\tx", "abcdefgh" + std::string(8, ' ') + "x"},
      {"line break counts as a column", "ab\n\tc", "ab\n     c"},
      {"many tabs outgrow the first block", many_tabs.c_str(), std::string(800, ' ')},
  };
  for (const Case& c : cases) {
    Owned out(tabs_to_spaces(c.in));
    ASSERT_NE(out.p, nullptr) << c.name;
    EXPECT_EQ(std::string(out.p), c.out) << c.name;
  }
}

TEST(CleanText64, EachFlagBit) {
  struct Case {
    const char* name;
    // A hex escape swallows all hex digits after it, so a literal is split where the next
    // character would be taken for one, as in "\x7f" "b".
    const char* in;
    uint64_t flags;
    const char* out;
  } cases[] = {
      {"none", " a\tb ", 0, " a\tb "},
      {"bit 2 skips leading whitespace", " \t\n\f\r\x1f" "a b ", 0x4, "a b "},
      {"vertical tab is no whitespace", "\va", 0x4, "\va"},
      {"bit 0 drops whitespace", " a \t b\n", 0x1, "ab"},
      {"bit 3 single spaces", "a \t\n b", 0x8, "a b"},
      {"bit 0 wins over bit 3", "a  b", 0x9, "ab"},
      {"bit 1 drops controls below 31", "a\x01\x1e\x1f\x7f" "b", 0x2, "a\x1f\x7f" "b"},
      {"bit 7 joins words", "hello_big_world", 0x80, "HelloBigWorld"},
      {"bit 7 keeps a doubled underscore", "a__b", 0x80, "A_b"},
      {"bit 7 drops a final underscore", "a_", 0x80, "A"},
      {"bit 6 keeps the first space", "   ", 0x40, " "},
      {"bit 6 trims trailing whitespace", "ab \t\n", 0x40, "ab"},
      {"bit 4 upper case", "abZ1", 0x10, "ABZ1"},
      {"bit 5 lower case", "AbZ1", 0x20, "abz1"},
      {"bits 4 and 5 give lower case", "aB", 0x30, "ab"},
      {"bit 10 printable", "a$b\tc\x7f\x80\x1f", 0x400, "a.b.c.\x80\x1f"},
      {"bit 8 spaces to tabs", "a       b", 0x100, "a\tb"},
      {"bit 9 only in the copy", "a\tb", 0x200, "a\tb"},
      {"skip, single, trim", "  a   b  ", 0x4 | 0x8 | 0x40, "a b"},
      {"join before lower case", "my_file", 0x80 | 0x20, "myfile"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(clean_text64(buffer, c.flags), buffer) << c.name;
    EXPECT_STREQ(buffer, c.out) << c.name;
  }
}

TEST(CleanCopy, LeavesTheTextAndExpandsTabsLast) {
  const char text[] = "a       b";
  Owned compressed(clean_copy(text, kClean64SpacesToTabs));
  EXPECT_STREQ(compressed.p, "a\tb");
  // Seven spaces become a tab and then seven spaces again. Expanding before compressing would
  // leave "a\tb".
  Owned round_trip(clean_copy(text, kClean64SpacesToTabs | kClean64TabsToSpaces));
  EXPECT_STREQ(round_trip.p, "a       b");
  // The leading spaces go first, so a stands in the first column and the tab fills 7. Expanding
  // first would give only 5 spaces between the letters.
  Owned expanded(clean_copy("  a\tb", kClean64SkipLeadingWhitespace | kClean64TabsToSpaces));
  EXPECT_STREQ(expanded.p, "a       b");
  EXPECT_STREQ(text, "a       b");
}

// The bit numbers differ from those of clean_text64: skipping leading blanks is bit 3 here and bit
// 2 there. Blanks are only spaces and tabs, so line feeds stay.
TEST(CleanText, EachFlagBit) {
  struct Case {
    const char* name;
    const char* in;
    int32_t flags;
    const char* out;
  } cases[] = {
      {"none", " a\tb ", 0, " a\tb "},
      {"bit 3 skips leading blanks", " \t a", 0x8, "a"},
      {"bit 3 stops at a line feed", "\n a", 0x8, "\n a"},
      {"bit 1 drops blanks", "a \tb\n", 0x2, "ab\n"},
      {"bit 4 single spaces", "a \t b", 0x10, "a b"},
      {"bit 4 leaves line feeds", "a\n\nb", 0x10, "a\n\nb"},
      {"bit 2 drops controls and high bytes", "a\x01" "b\xC3\xA9" "c\x7f", 0x4, "abc\x7f"},
      {"bit 7 keeps file name characters", "a/b\\c:d\"e*f?g<h>i|j k\t\x7f\xE9", 0x80,
       "abcdefghij k"},
      {"bit 6 trims trailing blanks", "ab \t ", 0x40, "ab"},
      {"bit 6 keeps the first blank", "   ", 0x40, " "},
      {"bit 0 clears the top bit", "\xC1\xE2", 0x1, "Ab"},
      {"bit 5 upper case", "abZ1", 0x20, "ABZ1"},
      {"bit 0 before bit 5", "\xE1", 0x21, "A"},
      {"bit 2 before bit 0", "\xC1" "b", 0x5, "b"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(clean_text(buffer, c.flags), buffer) << c.name;
    EXPECT_STREQ(buffer, c.out) << c.name;
  }
}

// Bytes count as signed values and the sum wraps at 16 bits, so reading characters as unsigned
// would break the last example.
TEST(Hash16, WorkedExamples) {
  EXPECT_EQ(hash16(""), 0);
  EXPECT_EQ(hash16("A"), 130);
  EXPECT_EQ(hash16("abc"), 1371);
  // 0xFF is -1: h = 0xFFFF, doubled 0xFFFE, plus 0xFF is 0xFD modulo 65536.
  EXPECT_EQ(hash16("\xFF"), 0xFD);
}

// Digits are taken from the low end, so a small count drops the high ones: 0xABCDEF with 2 gives
// "EF". A count above 16 is padded with zeros on the left.
TEST(HexDigits, WritesTheLowNibblesWithoutNul) {
  struct Case {
    uint64_t value;
    int64_t count;
    const char* out;
  } cases[] = {
      {0x1234, 4, "1234"},
      {0xAB, 4, "00AB"},
      {0xABCDEF, 2, "EF"},
      {0x5, 0, ""},
      {~0ull, 16, "FFFFFFFFFFFFFFFF"},
      {0x1F, 18, "00000000000000001F"},
      {0xFEDCBA9876543210ull, 16, "FEDCBA9876543210"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    char* end = hex_digits(buffer, c.value, c.count);
    EXPECT_EQ(end, buffer + std::strlen(c.out)) << c.out;
    EXPECT_EQ(std::string(buffer, end), c.out);
    // The fill byte must survive right after the last digit, which shows that no NUL was added.
    EXPECT_EQ(*end, 'x') << c.out;
  }
}

TEST(PrintHex, PrintsAtMostSixteenDigits) {
  testing::internal::CaptureStdout();
  print_hex(0xBEEF, 4);
  print_hex(0x1, -1);
  // The low 32 bits of this count are 2, yet 16 digits are expected, so the count must not be cut
  // to 32 bits before it is limited. The count of -1 above also gives 16.
  print_hex(0x12, 0x100000002ll);
  print_line("ok");
  print_char('!');
  // Pushes out text still held in the stdio buffer before the capture is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BEEF\n0000000000000001\n0000000000000012\nok\n!");
}

// The head goes to the buffer and the text keeps what follows the separator. Without a separator
// the whole text moves to the head and the text becomes empty.
TEST(SplitAtFirst, SplitsAtTheFirstSeparator) {
  struct Case {
    const char* name;
    const char* text;
    const char* head;
    const char* rest;
  } cases[] = {
      {"key path", "a\\b\\c", "a", "b\\c"},
      {"no separator", "abc", "abc", ""},
      {"separator first", "\\x", "", "x"},
      {"separator last", "a\\", "a", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    char text[32], head[32] = "junk";
    std::strcpy(text, c.text);
    EXPECT_EQ(split_at_first(text, '\\', head), head) << c.name;
    EXPECT_STREQ(head, c.head) << c.name;
    EXPECT_STREQ(text, c.rest) << c.name;

    // The first split has already cut the text, so the second function needs a fresh copy.
    std::strcpy(text, c.text);
    char head_of[32] = "junk";
    EXPECT_EQ(split_at_first_of(text, "/\\", head_of), head_of) << c.name;
    EXPECT_STREQ(head_of, c.head) << c.name;
    EXPECT_STREQ(text, c.rest) << c.name;
  }
  char text[] = "x/y\\z";
  // The earliest separator in the text wins, whatever the order of the set. A null head is
  // allowed: the text is still cut and the result is nullptr.
  EXPECT_EQ(split_at_first_of(text, "\\/", nullptr), nullptr);
  EXPECT_STREQ(text, "y\\z");
  EXPECT_EQ(find_first_of("abc", "/\\"), nullptr);
}

// Without a separator everything goes to the tail, the opposite of split_at_first, which gives it
// to the head.
TEST(SplitAtLast, ScansBackToTheFirstCharacter) {
  struct Case {
    const char* name;
    const char* text;
    const char* head;
    const char* tail;
  } cases[] = {
      {"path", "a\\b\\c", "a\\b", "c"},
      {"separator first", "\\abc", "", "abc"},
      {"no separator", "abc", "", "abc"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    char text[32], tail[32] = "junk";
    std::strcpy(text, c.text);
    EXPECT_EQ(split_at_last(text, '\\', tail), tail) << c.name;
    EXPECT_STREQ(text, c.head) << c.name;
    EXPECT_STREQ(tail, c.tail) << c.name;
  }
}

TEST(CountChar, CountsWholeBytes) {
  EXPECT_EQ(count_char("a\\b\\c", '\\'), 2);
  EXPECT_EQ(count_char("\xFF\xFF", '\xFF'), 2);
  EXPECT_EQ(count_char("", 'a'), 0);
  EXPECT_EQ(count_char64("aXa", 'a'), 2);
  EXPECT_EQ(count_char64("\xFF\xFF", 255), 2);
  // The wide version compares the whole number, not its low byte: 255 finds 0xFF, but 'a' + 256
  // and -1 find nothing.
  EXPECT_EQ(count_char64("aXa", 'a' + 256), 0);
  EXPECT_EQ(count_char64("\xFF", -1), 0);
}

// An existing extension is kept by default_extension, and a full stop at the end already counts as
// one. When an extension is added, the full stop is written even if the extension is empty. The
// full stop in "./song" does not start an extension.
TEST(Extensions, ReplaceAndDefault) {
  struct Case {
    const char* name;
    const char* path;
    const char* extension;
    const char* replaced;
    const char* defaulted;
  } cases[] = {
      {"no extension, empty new one", "song", "", "song.", "song."},
      {"song file", "C:\\a\\song.CPP", "CPZ", "C:\\a\\song.CPZ", "C:\\a\\song.CPP"},
      {"no extension", "song", "CPZ", "song.CPZ", "song.CPZ"},
      {"relative path", "./song", "CPZ", "./song.CPZ", "./song.CPZ"},
      {"full stop at the end", "song.", "CPZ", "song.CPZ", "song."},
  };
  for (const Case& c : cases) {
    Owned replaced(replace_extension(c.path, c.extension));
    Owned defaulted(default_extension(c.path, c.extension));
    EXPECT_STREQ(replaced.p, c.replaced) << c.name;
    EXPECT_STREQ(defaulted.p, c.defaulted) << c.name;
  }
}

TEST(Wrappers, BehaveLikeTheRunTime) {
  char buffer[16];
  EXPECT_EQ(copy_text(buffer, "ab"), buffer);
  EXPECT_EQ(append_text(buffer, "cd"), buffer);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(text_length(buffer), 4);
  EXPECT_EQ(upper_char('a'), 'A');
  EXPECT_EQ(upper_char('z'), 'Z');
  EXPECT_EQ(upper_char('{'), '{');
  // Values outside the byte range come back unchanged instead of being cut to a byte first.
  EXPECT_EQ(upper_char('a' + 256), 'a' + 256);
  EXPECT_EQ(upper_char(-1), -1);

  auto* zeros = static_cast<unsigned char*>(alloc_zeroed(64));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeros[i], 0);
  EXPECT_EQ(copy_memory(zeros, "xyz", 3), zeros);
  // Compares a fourth byte to show that the copy stopped after three and left the zero in place.
  EXPECT_EQ(std::memcmp(zeros, "xyz\0", 4), 0);
  free_bytes(zeros);
  free_bytes(nullptr);
  EXPECT_EQ(alloc_bytes(-1), nullptr);
  void* block = alloc_bytes(8);
  EXPECT_NE(block, nullptr);
  free_bytes(block);

  // An empty text still gets its own block, holding just the NUL.
  Owned empty(dup_text64(""));
  ASSERT_NE(empty.p, nullptr);
  EXPECT_EQ(empty.p[0], '\0');
}

// Covers all 256 byte values. 0x1F belongs to both classes, vertical tab (11) and 127 to neither,
// and '$' is not printable. This is why bit 10 of clean_text64 turns '$' into a full stop but
// leaves 0x1F alone.
TEST(CharacterClasses, MatchTheirDefinitions) {
  for (int c = 0; c < 256; ++c) {
    const bool whitespace = c == 9 || c == 10 || c == 12 || c == 13 || c == 0x1F || c == 32;
    const bool printable = c == 0x1F || (c >= 32 && c <= 126 && c != '$') || c >= 128;
    EXPECT_EQ(is_whitespace(static_cast<unsigned char>(c)), whitespace) << c;
    EXPECT_EQ(is_printable(static_cast<unsigned char>(c)), printable) << c;
  }
}
