// The song script interpreter, run against the offline engine: what a pass shows, what it plays
// and what it leaves in MusicState; and the two text operations it is built on.
#include "script/song_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/play_state.h"
#include "tests/engine/sound.h"

namespace velmora {
namespace {

// Runs song scripts through the real interpreter and compares what came out with tables of
// expected results. The interpreter works on global state, so RunPass installs a text sink and a
// capturing wave output, resets the settings, plays the script, and copies the results into a Pass
// before it takes everything down again. The script table and two single tests check such passes;
// one more test drives PlaySongScript by hand to look at the buffer afterwards. NormaliseSongText,
// FormatSongText and SongEncodingOf are called directly, with no engine set up.
struct Pass {
  std::string shown;   // the bytes the pane received
  double playedMs;     // song time the pass rendered
  double tempo, staccato;
  test::Sound sound;
};

// One pass with the default settings (a quarter note lasts 400 ms, sounding 360 of them).
Pass RunPass(const std::string& script, bool stopFirst = false, bool echo = true) {
  Pass pass;
  test::CollectSink sink;
  SetOutputTextSink(&sink);
  // The wave output writes through a pointer into pass, so pass has to exist until the render has
  // ended.
  BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&pass.sound.bytes), 1, 0);
  ResetPlayerSettings(g_Audio.EchoSpan);
  // Must follow ResetPlayerSettings, which would otherwise be free to put the setting back.
  if (!echo) g_Settings.m_nIntensity = 0;
  if (stopFirst) FlagSet(SongStopRequest);
  // PlaySongScript rewrites its text in place and stops at a zero byte, so it gets a writable copy
  // with a terminator added.
  std::vector<char> text(script.begin(), script.end());
  text.push_back('\0');
  PlaySongScript(text.data());
  // Position, tempo and staccato are globals, copied here before the render is finished and
  // closed, so they show what the script itself left.
  pass.playedMs = SongPosition;
  pass.tempo = g_Music.music_tempo;
  pass.staccato = g_Music.music_stacatto_factor;
  // The flag is global too: left set, it would stop the script of the next test before it began.
  FlagReset(SongStopRequest);
  FinishOfflineRender(100);
  EndOfflineRender();
  // The sink is a local variable, so the global pointer to it has to be cleared before this
  // function returns.
  SetOutputTextSink(nullptr);
  pass.shown = sink.text;
  return pass;
}

struct ScriptCase {
  const char* name;
  std::string script;
  std::string shown;
  double playedMs;
  // The defaults are the values a reset leaves, so a row that omits them checks that the script
  // did not change them. They give the usual note: 1000 / 2.5 = 400 ms long, 0.9 of that, 360 ms,
  // sounding.
  double tempo = 2.5;
  double staccato = 0.9;
};

// These strings must stay above the tables that use them, because globals in one source file are
// initialised from top to bottom.
const std::string k80(80, 'x');
const std::string k85 = std::string(80, 'a') + "bcdef";

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A tempo takes the token after the equals sign; if that is no integer, the latest integer read
// counts, or 0 if there was none. Integers wrap to 32 signed bits, so 4294967295 becomes -1. A
// line break from the formatter reaches the pane as two carriage returns and a line feed.
// WrapCountsAcrossLines: 85 letters leave column 5, so 75 of the next 76 fill the line and one
// wraps. LengthsAndRests at 400 ms a quarter: half 800, quarter rest 400, dotted eighth 300, then
// a sixteenth of 100.
const ScriptCase kScriptCases[] = {
    {"Empty", "", "", 0},
    {"TempoInteger", "music_tempo = 3;", "", 0, 3.0},
    {"TempoDouble", "music_tempo = 1; music_tempo = 2.5;", "", 0, 2.5},
    {"TempoCharLiteral", "music_tempo = 'A';", "", 0, 65.0},
    {"TempoWithoutEqualsConsumesNext", "music_tempo 3 music_tempo \"eaten\"", "", 0},
    {"TempoFromLatestInteger", "x = 7; music_tempo = y;", "", 0, 7.0},
    {"TempoWithNoIntegerYet", "music_tempo = y;", "", 0, 0.0},
    {"TempoMinusTakesLatestInteger", "4 music_tempo = -3;", "", 0, 4.0},
    {"TempoTwoToThe31", "music_tempo = 2147483648;", "", 0, -2147483648.0},
    {"TempoLargest", "music_tempo = 4294967295;", "", 0, -1.0},
    {"TempoAtEndOfInput", "6 music_tempo =", "", 0, 6.0},
    {"Staccato", "music_stacatto_factor = 0.5;", "", 0, 2.5, 0.5},
    {"StaccatoInteger", "music_stacatto_factor = 2;", "", 0, 2.5, 2.0},
    {"CaseMatters", "music_Tempo = 3; play(\"C\"); PLAY(\"D\");", "CD", 0},
    {"TextLinesContinueOneLine", "\"Hello,\" \" world\"", "Hello, world", 0},
    {"LineBreakEscape", "\"one\\ntwo\"", "one\r\r\ntwo", 0},
    {"LineBreakInsideLiteral", "\"one\r\ntwo\"", "one\r\rtwo", 0},
    {"Wrap85", "\"" + k85 + "\"", std::string(80, 'a') + "\r\r\nbcdef", 0},
    {"WrapCountsAcrossLines", "\"" + k85 + "\" \"" + std::string(76, 'y') + "\"",
     std::string(80, 'a') + "\r\r\nbcdef" + std::string(75, 'y') + "\r\r\ny", 0},
    {"WrapStartsOverAfterPlay", "\"" + std::string(70, 'a') + "\" Play(\"\") \"" + std::string(70, 'b') + "\"",
     std::string(70, 'a') + std::string(70, 'b'), 0},
    {"Remark", "\"$remark$Hello\"", "Hello", 0},
    {"DoubleDollarRemark", "\"$$remark$$Hello\"", "Hello", 0},
    {"UnclosedRemark", "\"$unclosed\" \"!\"", "!", 0},
    {"EscapedDollar", "\"A\\$B\"", "A$B", 0},
    {"NulEndsWhatIsShown", "\"ab\\0cd\" \"ef\"", "abef", 0},
    {"AngleLiteralHidden", "\"<hidden>\" \"x\"", "x", 0},
    {"AngleLiteralNotCounted", "\"<" + k80 + "\" \"" + std::string(79, 'z') + "\"", std::string(79, 'z'), 0},
    {"CommentsSkipped", "// \"no\"\r\n/* \"no\" */ \"yes\"", "yes", 0},
    {"PlayThreeQuarters", "Play(\"CDE\");", "", 1200},
    {"PlayWithLyrics", "Play(\"CDE\", \"Twin\\0kle \\0star\\0\");", "Twinkle star", 1200},
    {"LyricsWithoutFinalNul", "Play(\"CD\", \"la\\0li\")", "lali", 800},
    {"LyricsHideRemarks", "Play(\"CD\", \"$one$la\\0$$two$$li\\0\")", "lali", 800},
    {"SecondLiteralWithoutComma", "Play(\"CD\" \"eaten\"); \"shown\"", "shown", 800},
    {"PlayWithoutString", "Play(x) \"y\"", "y", 0},
    {"PlayWithoutParenthesis", "Play \"eaten\" \"y\"", "y", 0},
    {"CommaWithoutLyrics", "Play(\"C\", 5) \"z\"", "z", 400},
    {"NoteStringKeepsBackslashes", "Play(\"C\\D\")", "", 1200},
    {"NoLineEndAtTheEnd", "\"a\"\r\nPlay(\"C\")", "a", 400},
    {"TempoChangesPlaying", "music_tempo = 5; Play(\"C\"); music_tempo = 1.25; Play(\"C\")", "", 1000, 1.25},
    {"LengthsAndRests", "Play(\"hCqRe.D\"); Play(\"sE\")", "", 800 + 400 + 300 + 100},
    {"PrefixCarriesIntoNextPlay", "Play(\"qC.\"); Play(\"D\")", "", 400 + 600},
    {"CrLfScript",
     "\"Title\\n\"\r\nmusic_tempo = 2.5;\r\nPlay(\"CD\",\r\n     \"do\\0re\\0\");\r\n\"\\n\";\r\n",
     "Title\r\r\ndore\r\r\n", 800},
};

class ScriptTable : public testing::TestWithParam<ScriptCase> {};

// The times are sums of note lengths and get a small tolerance; tempo and staccato are plain
// stored values and must match exactly.
TEST_P(ScriptTable, ShowsPlaysAndSets) {
  const ScriptCase& c = GetParam();
  const Pass pass = RunPass(c.script);
  EXPECT_EQ(pass.shown, c.shown);
  EXPECT_NEAR(pass.playedMs, c.playedMs, 1e-6);
  EXPECT_EQ(pass.tempo, c.tempo);
  EXPECT_EQ(pass.staccato, c.staccato);
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Interpreter, ScriptTable, testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interpreter, PlaysTheNotesItReads) {
  // The last argument sets m_nIntensity to 0 for this pass, which measures how long and how high
  // the notes sound. The string holds a quarter C, an eighth E and a rest that keeps the eighth
  // length.
  const Pass pass = RunPass("\"la\" Play(\"q3CeER\", \"a\\0b\\0c\\0\")", false, false);
  EXPECT_EQ(pass.shown, "laabc");
  // C then E, each sounding for 90% of its length: 360 ms and 180 ms.
  const std::vector<test::Span> spans = test::SoundingSpans(pass.sound);
  // Stops the test here if the count is wrong, since the lines below index both spans.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[0].length(), 360, 6);
  EXPECT_NEAR(spans[1].length(), 180, 6);
  // The pitch is measured well inside each note, away from its start and end: 50 to 300 ms of the
  // first 360, and 20 ms in from both ends of the second. The two frequencies are four semitones
  // apart.
  EXPECT_NEAR(test::PitchHz(pass.sound, 50, 300), 523.2511306011972, 3);
  EXPECT_NEAR(test::PitchHz(pass.sound, spans[1].startMs + 20, spans[1].endMs - 20), 659.2551138257398, 4);
}

// The assignment counts as well as the sound: the script sets the tempo to 3, yet it stays at 2.5.
TEST(Interpreter, StopRequestBeforeThePassDoesNothing) {
  const Pass pass = RunPass("\"x\" Play(\"CDE\", \"a\\0\") music_tempo = 3;", true);
  EXPECT_TRUE(test::SoundingSpans(pass.sound).empty());
  EXPECT_EQ(pass.shown, "");
  EXPECT_EQ(pass.playedMs, 0.0);
  EXPECT_EQ(pass.tempo, 2.5);
}

TEST(Interpreter, PassLeavesTextNormalised) {
  // An array, not a pointer to a literal, because the interpreter changes the caller's own buffer.
  // Byte 5 disappears, byte 31 turns into a space and the line feeds into carriage returns.
  char text[] = "\"a\"\n\x05Play(\"C\x1f\")\n";
  test::CollectSink sink;
  SetOutputTextSink(&sink);
  std::vector<uint8_t> bytes;
  BeginOfflineRender(std::make_unique<test::CaptureWaveOut>(&bytes), 1, 0);
  ResetPlayerSettings(g_Audio.EchoSpan);
  PlaySongScript(text);
  // The space that byte 31 became is a rest: two quarter notes.
  EXPECT_NEAR(SongPosition, 800, 1e-6);
  EndOfflineRender();
  SetOutputTextSink(nullptr);
  EXPECT_STREQ(text, "\"a\"\rPlay(\"C \")\r");
  EXPECT_EQ(sink.text, "a");
}

struct NormaliseCase {
  const char* name;
  std::string in, out;
};

// Some literals are split, as in "a\x1f" "b", because a hex escape takes in all hex digits after
// it and would swallow the b. A line feed is replaced on its own, so CR LF becomes two carriage
// returns.
const NormaliseCase kNormaliseCases[] = {
    {"Empty", "", ""},
    {"LineFeedToCarriageReturn", "a\nb\n", "a\rb\r"},
    {"CrLfGivesTwoCarriageReturns", "a\r\nb", "a\r\rb"},
    {"Byte31ToSpace", "a\x1f" "b", "a b"},
    {"Byte5Removed", "\x05" "a\x05\x05" "b\x05", "ab"},
    {"OthersKept", "\t\x01\x7f\xff\xe9", "\t\x01\x7f\xff\xe9"},
};

class NormaliseTable : public testing::TestWithParam<NormaliseCase> {};

// The second call must change nothing: the carriage returns and spaces written by the first are
// not characters that get rewritten. The text can shrink but not grow, so it fits its own buffer.
TEST_P(NormaliseTable, RewritesInPlaceAndIsIdempotent) {
  std::vector<char> text(GetParam().in.begin(), GetParam().in.end());
  text.push_back('\0');
  NormaliseSongText(text.data());
  EXPECT_EQ(std::string(text.data()), GetParam().out);
  NormaliseSongText(text.data());
  EXPECT_EQ(std::string(text.data()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, NormaliseTable, testing::ValuesIn(kNormaliseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
  const char* name;
  std::string in;
  // The column is both input and output: formatting starts at this value and leaves the new one in
  // the same variable, which lets a line continue from one literal to the next.
  std::optional<int32_t> column;  // none: formatted without a column
  std::string out;
  int32_t columnAfter;
  SongEncoding encoding = SongEncoding::Utf8;
};

using namespace std::string_literals;

// A line breaks right after its 80th column, without waiting for another character: "abc" from
// column 78 puts a and b on the line, breaks, and leaves c at column 1. The escapes for line break
// and zero byte set the column back to 0, so "ab\0cd" ends at 2, while raw CR and LF bytes count
// as a column each. Remarks add nothing. In "$$a$b$$c" a single dollar closes the first remark, b
// is shown, and the last remark is never closed and hides the rest.
const FormatCase kFormatCases[] = {
    {"Plain", "abc", 0, "abc", 3},
    {"NoColumn", "abc", std::nullopt, "abc", 0},
    {"Remark", "$remark$Hello", 0, "Hello", 5},
    {"DoubleRemark", "$$remark$$Hello", 0, "Hello", 5},
    {"DoubleRemarkOneClosingDollar", "$$a$b$$c", 0, "b", 1},
    {"TwoRemarks", "$one$$two$x", 0, "x", 1},
    {"Unclosed", "ab$unclosed", 0, "ab", 2},
    {"EscapedDollar", "A\\$B", 0, "A$B", 2},
    {"EscapedBackslash", "a\\\\b", 0, "a\\b", 2},
    {"EscapedQuote", "\\\"q\\\"", 0, "\"q\"", 1},
    {"TrailingBackslash", "ab\\", 0, "ab", 2},
    {"LineBreak", "ab\\ncd", 0, "ab\r\ncd", 2},
    {"Nul", "ab\\0cd", 0, "ab\0cd"s, 2},
    {"NulAtEnd", "la\\0li\\0", std::nullopt, "la\0li\0"s, 0},
    {"OtherEscapeKeepsByte", "\\x\\n", 5, "x\r\n", 0},
    {"Wrap85", k85, 0, std::string(80, 'a') + "\r\nbcdef", 5},
    {"WrapFromColumn", "abc", 78, "ab\r\nc", 1},
    {"WrapAtEnd", std::string(80, 'w'), 0, std::string(80, 'w') + "\r\n", 0},
    {"HiddenTextDoesNotCount", "$" + k80 + "$ab", 79, "a\r\nb", 1},
    {"LineBreakInTextCounts", "a\r\nb", 0, "a\r\nb", 4},
    // A character of several UTF-8 bytes is one column, and the wrap comes after its last byte.
    {"Utf8CharactersAreOneColumnEach", Repeat("\xD0\x9F", 85), 0,
     Repeat("\xD0\x9F", 80) + "\r\n" + Repeat("\xD0\x9F", 5), 5},
    {"WrapNeverSplitsACharacter", "a\xD0\x9F" "b", 78, "a\xD0\x9F\r\nb", 1},
    {"WrapAfterAFourByteCharacter", "\xF0\x9F\x8E\xB5x", 79, "\xF0\x9F\x8E\xB5\r\nx", 1},
    // Bytes that make no UTF-8 character (the Western code page's letters, a lead byte cut short
    // where a long string was cut) are a column each, shown as their Western letters in UTF-8.
    {"WesternCodePageBytesOneColumnEach", "\xE9\xE9\xE9", 78, "\xC3\xA9\xC3\xA9\r\n\xC3\xA9", 1},
    {"LeadByteCutShortIsOneColumn", "\xD0" "ab", 78, "\xC3\x90" "a\r\nb", 1},
    {"CharacterCutShortAtTheEnd", "ab\xE2\x80", 0, "ab\xC3\xA2\xE2\x82\xAC", 4},
    // An escaped character takes no column, whatever its length: a line of 79 letters, an escaped
    // character and one more letter breaks after that letter.
    {"EscapedLetterTakesNoColumn", "\\yx", 79, "yx\r\n", 0},
    {"EscapedCharacterTakesNoColumnAndStaysWhole", "\\\xE2\x80\xA6x", 79, "\xE2\x80\xA6x\r\n", 0},
    {"EscapedFourByteCharacterTakesNoColumn", "\\\xF0\x9F\x8E\xB5" "ab", 78, "\xF0\x9F\x8E\xB5" "ab\r\n", 0},
    {"WesternEscapedLetterTakesNoColumn", "\\\xE9x", 79, "\xC3\xA9x\r\n", 0, SongEncoding::Western},
    {"EscapedByteOfNoCharacter", "\\\xE9", 0, "\xC3\xA9", 0},
    // A Western script's bytes from 0x80 up are one character each, written out in UTF-8, even where
    // two of them would also make a UTF-8 character (ß and … here).
    {"WesternLetterThenPunctuationIsTwoCharacters", "hei\xDF\x85", 0, "hei\xC3\x9F\xE2\x80\xA6", 5,
     SongEncoding::Western},
    {"WesternWrapCountsEachByte", "\xDF\x85\xDF", 78, "\xC3\x9F\xE2\x80\xA6\r\n\xC3\x9F", 1,
     SongEncoding::Western},
    {"WesternUnassignedByteIsItsControl", "\x81", 0, "\xC2\x81", 1, SongEncoding::Western},
    {"WesternEscapedByte", "\\\xE9", 0, "\xC3\xA9", 0, SongEncoding::Western},
    {"WesternAsciiUnchanged", "ab\\0c", 0, "ab\0c"s, 1, SongEncoding::Western},
};

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, Formats) {
  const FormatCase& c = GetParam();
  // The -1 is never passed on: a row without a column hands over a null pointer instead.
  int32_t column = c.column.value_or(-1);
  // The input ends at its first zero byte, so zero bytes in the output come from the two-character
  // escape. They are part of the returned string's length, which is why such expected values carry
  // the s suffix.
  const std::string out = FormatSongText(c.in.c_str(), c.column ? &column : nullptr, nullptr, c.encoding);
  EXPECT_EQ(out, c.out);
  if (c.column) {
    EXPECT_EQ(column, c.columnAfter);
  }
  EXPECT_EQ(out.c_str()[out.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(Interpreter, FormatTable, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole script decides: one byte that is not UTF-8 anywhere makes it all the Western code page.
TEST(SongEncoding, WholeScriptIsUtf8OrWestern) {
  // In the third row DF 85 is a valid UTF-8 pair, but 84 and 93 are continuation bytes with no
  // lead byte, so the whole text is Western. E2 80 lacks its third byte, and C0 AF spells in two
  // bytes a character that fits in one, which UTF-8 forbids. Plain ASCII counts as UTF-8.
  struct Case {
    const char* name;
    const char* text;
    SongEncoding expected;
  } cases[] = {
      {"ASCII", "\"la\\n\";Play(\"q4C\");", SongEncoding::Utf8},
      {"UTF-8 lyrics", "\"Fr\xC3\xA8re\";", SongEncoding::Utf8},
      {"Western quotes around a pair that is UTF-8 by itself", "\"\x84hei\xDF\x85\x93\";", SongEncoding::Western},
      {"one stray byte after UTF-8", "\"Fr\xC3\xA8re\"; \"\xE9\";", SongEncoding::Western},
      {"a sequence cut short at the end", "\"ab\xE2\x80", SongEncoding::Western},
      {"an overlong form", "\"\xC0\xAF\"", SongEncoding::Western},
  };
  for (const Case& c : cases) EXPECT_EQ(SongEncodingOf(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora
