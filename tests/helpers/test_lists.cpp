/*
 * Runs one shared table of lookups through list_lookup and list_lookup64, then steps through a
 * list with list_entry and list_entry64. The list format is a row of NUL-terminated entries closed
 * by an empty one. An entry that starts with '@' is an alias and shares the index of the entry
 * before it. A row added to kLookups therefore has to hold for both widths, and for a narrow call
 * without a spare pointer too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "helpers/narrow.h"
#include "helpers/wide.h"

using namespace helpers;

namespace {

// Each literal ends with an explicit NUL; the compiler's own NUL makes the empty last entry.
const char kPrintPause[] = "print\0pause\0";
const char kPauseHold[] = "pause\0@hold\0";
const char kOne[] = "print\0";
// The alias @Halt belongs to pAuse, so Print is 0, pAuse and Halt are both 1, and stop is 2.
const char kCase[] = "Print\0pAuse\0@Halt\0stop\0";

struct LookupCase {
  const char* name;
  const char* list;
  const char* text;
  int flags;
  // Aliases are not counted; -1 means no match and -2 an ambiguous abbreviation.
  int index;
  int spare;  // -99: not checked
};

// The exact text "print" has 3 spare characters: without them "pr" still finds entry 0, while "p"
// alone is ambiguous and gives -2.
const LookupCase kLookups[] = {
    {"abbreviation", kPrintPause, "pr", 0, 0, 0},
    {"exact match", kPrintPause, "print", 0, 0, 3},
    {"ambiguous abbreviation", kPrintPause, "p", 0, -2, 0},
    {"no match", kPrintPause, "x", 0, -1, 0},
    {"too long to abbreviate", kPrintPause, "printer", 0, -1, 0},
    {"second entry", kPrintPause, "pa", 0, 1, 0},
    {"alias", kPauseHold, "hold", 0, 0, -99},
    {"alias abbreviated", kPauseHold, "h", 0, 0, 0},
    // An alias abbreviated after its own entry counts as a second match.
    {"an entry and its alias both abbreviated", "pause\0@paws\0", "pa", 0, -2, 0},
    {"entry, its alias, another entry", "pause\0@pausing\0stop\0", "pau", 0, -2, 0},
    {"exact match, then its alias abbreviated", "pa\0@pause\0", "pa", 0, 0, 0},
    {"empty text, one entry", kOne, "", 0, 0, 0},
    {"empty text, longer list", kPrintPause, "", 0, -2, 0},
    {"case differs", kCase, "print", 0, -1, 0},
    {"ignoring case", kCase, "print", kListIgnoreCase, 0, -99},
    {"ignoring case, alias", kCase, "HALT", kListIgnoreCase, 1, -99},
    {"ignoring case, index after alias", kCase, "STO", kListIgnoreCase, 2, -99},
    {"exact wins over an abbreviation", "pause\0pa\0", "pa", 0, 1, -99},
    {"later exact match wins with spare", "ab\0abc\0ab\0", "ab", 0, 2, 0},
};

}  // namespace

TEST(ListLookup, IndexesAndSpareCounts) {
  for (const LookupCase& c : kLookups) {
    int32_t spare = -99;
    EXPECT_EQ(list_lookup(c.text, c.list, c.flags, &spare), c.index) << c.name;
    if (c.spare != -99) {
      EXPECT_EQ(spare, c.spare) << c.name;
    }
  }
}

TEST(ListLookup, WithoutSpareTheFirstExactMatchWins) {
  // With a spare pointer the same search goes on to the last exact match and gives 2, as the
  // table's final row expects.
  EXPECT_EQ(list_lookup("ab", "ab\0abc\0ab\0", 0, nullptr), 0);
  // That one row is skipped by its name, so renaming it in the table means changing the string
  // here as well.
  for (const LookupCase& c : kLookups)
    if (std::strcmp(c.name, "later exact match wins with spare") != 0) {
      EXPECT_EQ(list_lookup(c.text, c.list, c.flags, nullptr), c.index) << c.name;
    }
}

TEST(ListLookup64, AgreesWithTheNarrowLookup) {
  for (const LookupCase& c : kLookups) {
    int64_t spare = -99;
    EXPECT_EQ(list_lookup64(c.text, c.list, static_cast<uint64_t>(c.flags), &spare), c.index)
        << c.name;
    if (c.spare != -99) {
      EXPECT_EQ(spare, c.spare) << c.name;
    }
  }
}

// With this flag an ambiguous abbreviation gives -1 instead of -2. Longer entries still affect
// spare: "pa" is found exactly at 0, but "pause" also begins with it, so nothing can be spared.
TEST(ListLookup64, ExactOnlyIgnoresAbbreviations) {
  struct Case {
    const char* name;
    const char* list;
    const char* text;
    int64_t index;
    int64_t spare;
  } cases[] = {
      {"abbreviation refused", kPrintPause, "pr", -1, 0},
      {"ambiguity refused", kPrintPause, "p", -1, 0},
      {"first exact", kPrintPause, "print", 0, 3},
      {"second exact", kPrintPause, "pause", 1, 3},
      {"abbreviation after a result clears spare", "pa\0pause\0", "pa", 0, 0},
  };
  for (const Case& c : cases) {
    int64_t spare = -99;
    EXPECT_EQ(list_lookup64(c.text, c.list, kList64ExactOnly, &spare), c.index) << c.name;
    EXPECT_EQ(spare, c.spare) << c.name;
  }
}

TEST(ListEntry, StepsOverAliasesAndStopsAtTheEnd) {
  const char list[] = "pause\0@hold\0print\0@pr\0@out\0stop\0";
  struct Case {
    const char* name;
    int n;
    const char* entry;    // nullptr: the list's end
    bool null64;          // list_entry64 gives nullptr
  } cases[] = {
      {"first", 0, "pause", false},
      {"after an alias", 1, "print", false},
      {"after two aliases", 2, "stop", false},
      {"at the end", 3, nullptr, false},
      {"past the end", 4, nullptr, true},
      {"far past the end", 100, nullptr, true},
      {"negative", -1, nullptr, true},
      {"most negative", INT32_MIN, nullptr, true},
  };
  // sizeof counts the compiler's own NUL, so this points at the empty entry that closes the list.
  const char* end = list + sizeof list - 1;
  for (const Case& c : cases) {
    const char* narrow = list_entry(c.n, list);
    const char* wide = list_entry64(c.n, list);
    if (c.entry) {
      EXPECT_STREQ(narrow, c.entry) << c.name;
      // Compares addresses, not text: both functions must return a pointer into the list itself.
      EXPECT_EQ(wide, narrow) << c.name;
    } else {
      EXPECT_EQ(narrow, end) << c.name;
      EXPECT_STREQ(narrow, "") << c.name;
      // The wide version returns the closing entry only for n equal to the entry count, here 3; a
      // larger or negative n gives nullptr.
      EXPECT_EQ(wide, c.null64 ? nullptr : end) << c.name;
    }
  }
}
