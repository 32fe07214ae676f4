// The phrase composer over scripted draws: the worked examples, the edge cases of its marks, and
// the points at which a changed option takes effect. Every phrase must reach the text as two
// identical Play lines appended under the lock, followed by one refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tanrik/core/composer.h"
#include "tanrik/core/scripted_nibbles.h"
#include "tanrik_test_host.h"

namespace {

using tanrik::GeneratorHost;
using tanrik_test::RecordingHost;

// Each value is one bit, so a row can combine them; kAll is 1 + 2 + 4 + 8. The seeded phrase tests
// read their option sets by the same bits.
enum Options : unsigned { kNone = 0, kSixEight = 1, kChangeWaveforms = 2, kSimpleRhythms = 4,
                          kRests = 8, kAll = 15 };

// Sets an option just before the draw with the given index is made.
struct Flip {
  // Zero-based and counted from the first draw of the run, not of the phrase: with eight quarter
  // steps a phrase takes 2 + 8 * 3 = 26 draws, so the second one begins at 26.
  size_t at_draw;
  // A pointer to member, since the rows are built before the test body creates its host; it is
  // bound to that host at the draw.
  std::atomic<int> GeneratorHost::*option;
  int value;
};

// Changes options from inside the draw, on the composer's own thread. A change therefore falls at
// an exact point between two draws, with no timing involved, and a row can pin down which side of
// it the composer reads an option on.
class FlippingNibbles : public tanrik::NibbleDrawer {
 public:
  // The values and flips are owned copies, but the host is only referenced and must outlive this
  // object.
  FlippingNibbles(GeneratorHost& host, std::vector<int64_t> values, std::vector<Flip> flips)
      : host_(host), list_(std::move(values)), flips_(std::move(flips)) {}
  int64_t DrawNibble() override {
    // The count of draws already made is the index of the one about to be made, so this must run
    // before the list advances. In RestsAtThisNotesRead, draws 0 and 1 are the waveforms, 2 the
    // rhythm, 3 the zero pitch and 4 its accent; ticking Rests before draw 4 still turns that
    // first note into R.
    for (const Flip& f : flips_)
      if (f.at_draw == list_.drawn()) (host_.*f.option) = f.value;
    return list_.DrawNibble();
  }
  const tanrik::ListedNibbles& list() const { return list_; }

 private:
  GeneratorHost& host_;
  tanrik::ListedNibbles list_;
  std::vector<Flip> flips_;
};

// The draws of one quarter-note step with no accent: rhythm 3, the pitch, accent 15.
std::vector<int64_t> Quarters(std::vector<int64_t> pitches) {
  std::vector<int64_t> draws;
  // Rhythm 3 is one quarter note with simple rhythms on or off, and accent 15 adds no mark.
  // Quarters({2, 4}) gives 3, 2, 15, 3, 4, 15, which reads as A then B.
  for (int64_t p : pitches) draws.insert(draws.end(), {3, p, 15});
  return draws;
}

std::vector<int64_t> Concat(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<int64_t> Repeat(const std::vector<int64_t>& part, int times) {
  std::vector<int64_t> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string RepeatText(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}

struct ComposeCase {
  const char* name;
  unsigned options;
  // Each phrase begins with two waveform draws, even when waveforms are off and leave no mark;
  // hence the leading {2, 2} in many rows.
  std::vector<int64_t> nibbles;
  std::vector<Flip> flips;
  std::vector<std::string> phrases;  // complete phrases; a phrase cut short by the list is dropped
};

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, Phrases) {
  const ComposeCase& c = GetParam();
  RecordingHost host;
  host.SetOptions(c.options);
  FlippingNibbles draws(host, c.nibbles, c.flips);
  // Only the end of the list stops this loop, so a row may hold several phrases, and a last one
  // that lacks a draw must leave nothing behind.
  while (tanrik::ComposePhrase(host, draws)) {
  }

  std::string text;
  std::vector<std::string> events;
  for (const std::string& phrase : c.phrases) {
    text += "Play(\"" + phrase + "\");\r\n";
    text += "Play(\"" + phrase + "\");\r\n";
    // The order is checked as well as the text: all six appends for the two lines share one lock,
    // and the refresh comes after the unlock. A row with no complete phrase expects no events at
    // all, not even a lock.
    events.insert(events.end(), {"lock", "append", "append", "append", "append", "append",
                                 "append", "unlock", "refresh"});
  }
  EXPECT_EQ(host.text, text);
  EXPECT_EQ(host.events, events);
  EXPECT_FALSE(host.appended_unlocked);
  // Surplus nibbles would just start another phrase and be dropped with it, so this does not catch
  // a row that is too long. It catches a composer that gives up before the list is used up.
  EXPECT_EQ(draws.list().drawn(), c.nibbles.size());
}

// To check a row by hand, halve the pitch nibble: 0 is the low G, written 2G3, and 1 to 7 are A to
// G. Accent 0 writes "!!", 1 to 3 write "!", and 4 or more nothing. In AllOptionsOff, 5 and 9 are
// the waveforms; 3, 8, 2 then give "q!D", and 0, 1, 7, 14, 0 give "e2G3!!G". A length letter
// appears only when the rhythm changes.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Compose,
    ::testing::Values(
        ComposeCase{"AllOptionsOff", kNone,
                    {5, 9, 3, 8, 2, 0, 1, 7, 14, 0, 6, 9, 4, 4, 9, 2, 15, 5, 3, 12, 8,
                     11, 9, 0, 4, 4, 4, 4, 13, 10, 1, 12, 2, 6, 15, 1, 2, 15, 5, 3, 11, 10},
                    {},
                    {"q!De2G3!!GDBsGAGAq2G3Bet!E!FCA!BE"}},
        ComposeCase{"AllOptionsOn", kAll,
                    {7, 8, 9, 5, 0, 6, 3, 0, 2, 7, 13, 4, 14, 10, 1, 9,
                     6, 3, 0, 15, 8, 5, 0, 12, 7, 4, 11, 1, 5, 3, 15, 13},
                    {},
                    {"M6/8W3eR!!AW4qFe2G3!CW3DRq!EW4G"}},
        ComposeCase{"LastDrawMissingDropsThePhrase", kNone,
                    {5, 9, 3, 8, 2, 0, 1, 7, 14, 0, 6, 9, 4, 4, 9, 2, 15, 5, 3, 12, 8,
                     11, 9, 0, 4, 4, 4, 4, 13, 10, 1, 12, 2, 6, 15, 1, 2, 15, 5, 3, 11},
                    {},
                    {}},
        ComposeCase{"PoolCarriesIntoTheNextPhrase", kNone,
                    Concat({{2, 2}, Quarters({2, 4, 6, 8, 10, 12, 14, 2}), {4, 6},
                            Quarters({14, 12, 10, 8, 6, 4, 2, 0})}),
                    {},
                    {"qABCDEFGA", "qGFEDCBA2G3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With waveforms on, each step first draws whether to mark one: 0 repeats the phrase's first
// waveform, 1 takes the second, and 9 writes none. In EqualWaveformsStillMarked, 6 and 6 both mean
// W3; the phrase opens with W3 and the first step's 0 writes it again, though nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Marks, Compose,
    ::testing::Values(
        ComposeCase{"AccentBeforeARest", kRests,
                    Concat({{2, 2, 3, 0, 0}, Quarters({2, 2, 2, 2, 2, 2, 2})}),
                    {},
                    {"q!!RAAAAAAA"}},
        ComposeCase{"EqualWaveformsStillMarked", kChangeWaveforms,
                    Concat({{6, 6, 0, 3, 2, 15}, Repeat({9, 3, 2, 15}, 7)}),
                    {},
                    {"W3W3qAAAAAAAA"}},
        ComposeCase{"OutOfRangeWaveformsFallBack", kChangeWaveforms,
                    Concat({{10, 0, 0, 3, 2, 15, 1, 3, 2, 15}, Repeat({9, 3, 2, 15}, 6)}),
                    {},
                    {"W1W1qAW1AAAAAAA"}},
        // Eight steps of four sixteenths, a waveform mark at every step and "!!2G3" for each note.
        ComposeCase{"LongestPhrase", kChangeWaveforms,
                    Concat({{2, 2}, Repeat({0, 2, 1, 0, 1, 0, 0, 0}, 8)}),
                    {},
                    {"W1W1s" + RepeatText("!!2G3", 4) + RepeatText("W1" + RepeatText("!!2G3", 4), 7)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each flip names the draw before which the box is ticked (0-based, counted over the whole run).
INSTANTIATE_TEST_SUITE_P(
    OptionChanges, Compose,
    ::testing::Values(
        ComposeCase{"SixEightBeforeItsRead", kNone, Concat({{2, 2}, Quarters({2, 4, 6, 8, 10, 12})}),
                    {{1, &GeneratorHost::m_bSixEight, 1}},
                    {"M6/8qABCDEF"}},
        ComposeCase{"SixEightFromTheNextPhrase", kNone,
                    Concat({{2, 2}, Quarters({2, 4, 6, 8, 10, 12, 14, 2}), {2, 2},
                            Quarters({2, 4, 6, 8, 10, 12})}),
                    {{2, &GeneratorHost::m_bSixEight, 1}},
                    {"qABCDEFGA", "M6/8qABCDEF"}},
        ComposeCase{"ChangeWaveformsFromTheNextStep", kNone,
                    Concat({{4, 6, 3, 2, 15, 0, 3, 4, 15, 1, 3, 6, 15}, {9, 3, 8, 15},
                            {9, 3, 10, 15}, {9, 3, 12, 15}, {9, 3, 14, 15}, {9, 3, 2, 15}}),
                    {{2, &GeneratorHost::m_bChangeWaveforms, 1}},
                    {"qAW2BW3CDEFGA"}},
        ComposeCase{"SimpleRhythmsAtTheStepsRead", kNone,
                    Concat({{2, 2, 1, 2, 15}, {1, 4, 15, 1, 6, 15, 1, 8, 15, 1, 10, 15},
                            {1, 12, 15, 1, 14, 15, 1, 2, 15}}),
                    {{3, &GeneratorHost::m_bSimpleRhythms, 1}},
                    {"qABCDEFGA"}},
        ComposeCase{"SimpleRhythmsFromTheNextStep", kNone,
                    Concat({{2, 2, 1, 2, 15, 4, 15, 6, 15}, {1, 8, 15, 1, 10, 15, 1, 12, 15},
                            {1, 14, 15, 1, 2, 15, 1, 4, 15, 1, 6, 15}}),
                    {{4, &GeneratorHost::m_bSimpleRhythms, 1}},
                    {"etABCqDEFGABC"}},
        ComposeCase{"RestsAtThisNotesRead", kNone,
                    Concat({{2, 2}, Quarters({0, 0, 2, 4, 6, 8, 10, 12})}),
                    {{4, &GeneratorHost::m_bRests, 1}},
                    {"qRRABCDEF"}},
        ComposeCase{"RestsAtTheNextZeroPitch", kNone,
                    Concat({{2, 2}, Quarters({0, 0, 2, 4, 6, 8, 10, 12})}),
                    {{6, &GeneratorHost::m_bRests, 1}},
                    {"q2G3RABCDEF"}},
        ComposeCase{"RestsOffAgain", kNone, Concat({{2, 2}, Quarters({0, 0, 2, 4, 6, 8, 10, 12})}),
                    {{0, &GeneratorHost::m_bRests, 1}, {6, &GeneratorHost::m_bRests, 0}},
                    {"qR2G3ABCDEF"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Compose, LongestPhraseFitsItsBuffer) {
  RecordingHost host;
  host.SetOptions(kChangeWaveforms);
  // 2 + 8 * 8 = 66 draws: each step takes a waveform, a rhythm, two pitches and four accents, as
  // four sixteenths alternate between just two pitches.
  tanrik::ListedNibbles draws(Concat({{2, 2}, Repeat({0, 2, 1, 0, 1, 0, 0, 0}, 8)}));
  ASSERT_TRUE(tanrik::ComposePhrase(host, draws));
  bool well_formed = false;
  const auto phrases = tanrik_test::PhrasesOf(host.text, &well_formed);
  ASSERT_TRUE(well_formed);
  // Must hold before phrases[0] is read below, hence ASSERT and not EXPECT.
  ASSERT_EQ(phrases.size(), 1u);
  // "W1W1s" is 5 characters and four "!!2G3" are 20, so the first step ends at 25; the other seven
  // add 2 + 20 each, and 25 + 154 = 179.
  EXPECT_EQ(phrases[0].size(), 179u);
}

}  // namespace
