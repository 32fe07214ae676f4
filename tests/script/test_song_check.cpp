// The song checker: the exact lines --check prints for scripts that show every finding (LF, CR LF
// and CPZ files among them), and, over the fuzz corpus and random scripts, that every finding
// points at the token or character its message names.
#include "script/song_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio_output.h"
#include "engine/offline.h"
#include "engine/play_state.h"
#include "engine/sequencer.h"
#include "platform/wave_out.h"
#include "script/cpz_writer.h"
#include "script/song_script.h"
#include "script/token_stream.h"
#include "tests/helpers/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Tests the song checker from three sides. The table writes each script to a file, packed or
// plain, and compares the formatted findings with exact lines. The lyrics test plays random Play
// statements offline and compares the shown text with the syllable count read out of the checker's
// messages. The property tests rescan scripts with the token stream and hold each finding's line,
// column, offset and subject against the bytes as written. The offline player works on global
// settings and a global text sink, which its helper sets up and releases around each run.
struct CheckCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  // PrintsTheseLines also compares it with one name to choose the packing method, so renaming that
  // row changes what it tests.
  const char* name;
  std::string file;     // a name ending in Z is written packed as a CPZ file
  // A hex escape in C++ takes all the hex digits that follow it, so some rows close the literal
  // after one, as in "\x05" "0ink". A script with a NUL inside needs its length spelled out: the
  // NulByte row has 10 bytes, the NUL and 9 more, which makes 20.
  std::string script;   // the text as written (for a CPZ file: the text it packs)
  // Lines and columns count from 1, and columns count bytes of the file as written. Two bytes of
  // value 5 before "play" therefore put the name at column 3, although the player drops them.
  std::vector<std::string> lines;  // what --check prints, FILE standing for the file's name
};

// The CR LF rows expect the same findings as their LF twins, because the added CR comes after the
// last column of its line and the pair ends one line.
std::string CrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each construct here lies close to a finding but must give none: closed '$' pairs, a string that
// starts with '<', a lone space as a syllable, prefixes that do reach a note. In "q4CeDER" the
// three syllables go to C, D and E, and the closing rest needs none.
const std::string kClean =
    "// A clean song\n"
    "\"  Title\\n\";\n"
    "\"$ a remark $\" \"<hidden\" \"$$x$$ shown\\n\";\n"
    "music_tempo = 2.5; music_stacatto_factor = 0.9;\n"
    "Play(\"q4CeDER\", \"Twin\\0kle\\0lit\\0\");\n"
    "Play(\"CD\", \" \\0la\\0\");\n"
    "Play(\"q4C#DbE(R!W3M6/8F\");\n";

// Two names differ from the real ones in the case of a letter, one has the usual spelling of
// staccato where the player has its own, and "volume" is close to nothing, so it gets no
// suggestion. Correcting the spelling of "stacatto" elsewhere in these scripts would turn valid
// assignments into skipped names.
const std::string kNames =
    "play(\"C\");\n"
    "Music_tempo = 2;\n"
    "  music_staccato_factor = 0.5;\n"
    "volume = 3;\n";

const std::vector<std::string> kNamesLines = {
    "FILE:1:1: warning: 'play' starts no statement and is skipped; did you mean 'Play'?",
    "FILE:2:1: warning: 'Music_tempo' starts no statement and is skipped; did you mean 'music_tempo'?",
    "FILE:3:3: warning: 'music_staccato_factor' starts no statement and is skipped; did you mean "
    "'music_stacatto_factor', the player's spelling?",
    "FILE:4:1: warning: 'volume' starts no statement and is skipped",
};

// Shows that the player's line runs on across two text lines: after these 70 characters the tenth
// 'b' of the next string is the 80th. With two spaces and the quote before it, that 'b' stands at
// column 13.
const std::string k70(70, 'a');
// Five bytes more than a string holds. The first 'x' is at column 2, so the 131st, which is
// dropped, is at column 132, and the four left over are read as a name from column 133.
const std::string k135(135, 'x');

// The strings used here must stay defined above the table, since globals of one file are
// initialised in order. Some rows depend on what earlier statements leave behind. In
// ValueNotANumber the 7 is still the latest integer when '-' is met, so the tempo takes 7; the
// skipped 3 is then read and becomes the latest integer, which the staccato factor takes at the
// end of the file. In ValuesThePlayerCannotUse, 3000000000 wraps around 32 bits: less 4294967296
// it is -1294967296, printed as -1.29497e+09.
const CheckCase kCases[] = {
    {"CleanSong", "clean.CPP", kClean, {}},
    {"CleanSongCrLf", "clean.CPP", CrLf(kClean), {}},
    {"UnknownNames", "names.CPP", kNames, kNamesLines},
    {"UnknownNamesCrLf", "names.CPP", CrLf(kNames), kNamesLines},
    {"UnknownNamesLoneCr", "names.CPP", "x\ry\r\rz", {
         "FILE:1:1: warning: 'x' starts no statement and is skipped",
         "FILE:2:1: warning: 'y' starts no statement and is skipped",
         "FILE:4:1: warning: 'z' starts no statement and is skipped"}},
    {"AssignmentWithoutEquals", "eq.CPP", "music_tempo 3;\nmusic_stacatto_factor\n", {
         "FILE:1:13: warning: '3' is skipped: 'music_tempo' needs '=' before its value, so the tempo "
         "stays as it was",
         "FILE:2:1: warning: 'music_stacatto_factor' ends the file without '=': the staccato factor "
         "stays as it was"}},
    {"ValueNotANumber", "value.CPP", "7 music_tempo = x;\nmusic_tempo = -3;\nmusic_stacatto_factor =", {
         "FILE:1:17: warning: 'x' is not a number: music_tempo takes the latest integer read before it "
         "instead (7)",
         "FILE:2:15: warning: '-' is not part of the number: music_tempo takes the latest integer read "
         "before it instead (7) and the number after it is skipped",
         "FILE:3:23: warning: '=' ends the file before a value: music_stacatto_factor takes the latest "
         "integer read before it instead (3)"}},
    {"ValuesThePlayerCannotUse", "bad.CPP",
     "music_tempo = y;\nmusic_tempo = 0;\nmusic_tempo = 3000000000;\nmusic_stacatto_factor = 0.0;\n"
     "music_tempo = 1e999;\nmusic_tempo = 'A';\n", {
         "FILE:1:15: warning: 'y' is not a number: music_tempo takes the latest integer read before it "
         "instead (0); 0 is not above zero, so the notes play at the slowest tempo",
         "FILE:2:15: warning: '0' sets music_tempo to 0, which is not above zero, so the notes play at "
         "the slowest tempo",
         "FILE:3:15: warning: '3000000000' sets music_tempo to -1.29497e+09, which is not above zero, so "
         "the notes play at the slowest tempo",
         "FILE:4:25: warning: '0.0' sets music_stacatto_factor to 0, which is not above zero, so every "
         "note without '(' is silent",
         "FILE:5:15: warning: '1e999' sets music_tempo to inf, which is not a finite number, so the notes "
         "play at the fastest tempo"}},
    {"PlayBroken", "play.CPP", "Play \"C\";\nPlay(x);\nPlay(\"C\", 5);\nPlay(\"C\",", {
         "FILE:1:1: warning: 'Play' is not followed by '(': nothing is played and '\"C\"' after it is "
         "skipped",
         "FILE:2:6: warning: 'x' after '(' is not a string: it is skipped and this Play plays nothing",
         "FILE:3:11: warning: '5' after ',' is not a string: it is skipped and the notes play without "
         "lyrics",
         "FILE:4:9: warning: ',' ends the file: the notes play without lyrics"}},
    {"PlayEndsTheFile", "end.CPP", "Play(\"C\")\nPlay(", {
         "FILE:2:5: warning: '(' ends the file: this Play plays nothing"}},
    {"PlayAloneEndsTheFile", "end.CPP", "Play", {
         "FILE:1:1: warning: 'Play' is not followed by '(': nothing is played"}},
    {"SecondStringWithoutComma", "comma.CPP", "Play(\"CD\" \"la\\0la\");", {
         "FILE:1:11: warning: '\"la\\0la\"' follows the note string without ',': its lyrics are dropped "
         "and it is not shown"}},
    {"StatementInPlaceOfParen", "paren.CPP", "Play(\"C\"\nPlay(\"D\");", {
         "FILE:2:1: warning: 'Play' stands where ')' or ',' should follow the note string, and is "
         "skipped"}},
    {"LyricsRunOut", "lyrics.CPP", "Play(\"CDE\", \"one\\0two\\0\");\nPlay(\"CDqR\", \"one\\0two\\0\");", {
         "FILE:1:9: warning: 'E': the lyrics run out at this note, note 3 (2 syllables for 3 notes); it "
         "and the notes after it show no syllable"}},
    {"TooManySyllables", "lyrics.CPP",
     "Play(\"CD\", \"one\\0two\\0three\\0four\");\nPlay(\"C\", \"x\\0y\");", {
         "FILE:1:23: warning: 'three' and the 1 syllable after it are never shown (4 syllables for 2 "
         "notes)",
         "FILE:2:15: warning: 'y' is never shown (2 syllables for 1 note)"}},
    {"EmptySyllableEndsTheLyrics", "lyrics.CPP", "Play(\"CD\", \"a\\0\\0b\");", {
         "FILE:1:8: warning: 'D': the lyrics run out at this note, note 2 (1 syllable for 2 notes); it "
         "and the notes after it show no syllable",
         "FILE:1:16: warning: '\\0' ends an empty syllable, which ends the lyrics: the 1 syllable after "
         "it is never shown"}},
    {"HiddenText", "hidden.CPP", "\"Hello $unclosed\";\nPlay(\"C\", \"la$hid\");\n\"A\\0B\";\n\"ok\\0\";\n", {
         "FILE:1:8: warning: '$' is never closed: the rest of the text line is hidden",
         "FILE:2:14: warning: '$' is never closed: the rest of the lyrics is hidden",
         "FILE:3:3: warning: '\\0' ends what the text line shows: the rest of it is hidden"}},
    {"BackslashAtTheEnd", "backslash.CPP", "Play(\"C\");\n\"abc\\", {
         "FILE:2:1: warning: '\"' opens a string that is never closed: the rest of the file is inside it",
         "FILE:2:5: warning: '\\' ends the string and writes nothing"}},
    {"NoteStrings", "notes.CPP", "Play(\"cdefgab\");\nPlay(\"Cb# q4\");\nPlay(\"R r\");", {
         "FILE:1:7: warning: 'c' is a rest, not the note C: notes are the capitals A to G",
         "FILE:1:8: warning: 'd' is a rest, not the note D: notes are the capitals A to G",
         "FILE:1:10: warning: 'f' is a rest, not the note F: notes are the capitals A to G",
         "FILE:1:11: warning: 'g' is a rest, not the note G: notes are the capitals A to G",
         "FILE:1:12: warning: 'a' is a rest, not the note A: notes are the capitals A to G",
         "FILE:1:13: warning: 'b' is a rest, not the note B: notes are the capitals A to G",
         "FILE:2:9: warning: '#' after 'Cb' is a second accidental: it is read as a rest",
         "FILE:2:10: warning: ' ' is a rest: only A to G sound (R is the usual rest)",
         "FILE:2:11: note: 'q4' ends the note string with no note after it: nothing sounds, only the "
         "octave and length of later notes change",
         "FILE:3:8: warning: ' ' is a rest: only A to G sound (R is the usual rest)"}},
    // Octave and length at the end carry over to the next Play; an accent, legato, waveform or
    // meter mark there belongs to no note and is lost.
    {"PrefixesAtTheEnd", "ends.CPP", "Play(\"C4\");\nPlay(\"Ce.3\");\nPlay(\"C!\");\nPlay(\"C(\");\n"
     "Play(\"Cq4!\");\nPlay(\"CW2\");", {
         "FILE:1:8: note: '4' ends the note string with no note after it: nothing sounds, only the octave "
         "and length of later notes change",
         "FILE:2:8: note: 'e.3' ends the note string with no note after it: nothing sounds, only the octave "
         "and length of later notes change",
         "FILE:3:8: warning: '!' ends the note string with no note after it: nothing sounds, and its accent, "
         "legato, waveform or meter marks are lost",
         "FILE:4:8: warning: '(' ends the note string with no note after it: nothing sounds, and its accent, "
         "legato, waveform or meter marks are lost",
         "FILE:5:8: warning: 'q4!' ends the note string with no note after it: nothing sounds, and its "
         "accent, legato, waveform or meter marks are lost",
         "FILE:6:8: warning: 'W2' ends the note string with no note after it: nothing sounds, and its accent, "
         "legato, waveform or meter marks are lost"}},
    {"WrapAcrossTextLines", "wrap.CPP", "\"" + k70 + "\"\n  \"bbbbbbbbbbbbbbb\";", {
         "FILE:2:13: note: 'b' is the 80th character of the player's line: the line breaks after it"}},
    {"WrapAfterAUtf8Character", "wrap.CPP", "\"" + std::string(79, 'a') + "\xD0\x9F" "b\";", {
         "FILE:1:81: note: '\\xd0\\x9f' is the 80th character of the player's line: the line breaks after it"}},
    // A Western script's bytes are one character each, though DF 85 would be one in UTF-8.
    {"WrapAfterAWesternCharacter", "wrap.CPP", "\"" + std::string(79, 'a') + "\xDF\x85\xE9\";", {
         "FILE:1:81: note: '\\xdf' is the 80th character of the player's line: the line breaks after it",
         "FILE:1:83: note: '\\xe9' is not UTF-8, so the player reads the whole script in the Western code page "
         "(Windows-1252): if it was written in UTF-8, '\\xdf\\x85' (its first UTF-8 character) and every other "
         "one show as two or more characters"}},
    {"StrayByteInAUtf8Script", "mixed.CPP", "\"Caf\xC3\xA9\";\n// \x93quoted\x94\nPlay(\"C\", \"l\xC3\xA9\");\n", {
         "FILE:2:4: note: '\\x93' is not UTF-8, so the player reads the whole script in the Western code "
         "page (Windows-1252): if it was written in UTF-8, '\\xc3\\xa9' (its first UTF-8 character) and every "
         "other one show as two or more characters"}},
    {"WesternScriptWithoutUtf8", "western.CPP", "\"Caf\xE9 \x93quoted\x94\";\n", {}},
    // \xC9\x94 ("É”") is UTF-8 by chance, among more bytes that are not.
    {"WesternScriptWithAPairByChance", "western.CPP", "\"\x93" "CAF\xC9\x94 \xE0 Paris\\n\";\n", {}},
    {"ByteOrderMarkIsNoCharacter", "bom.CPP", "\xEF\xBB\xBF\"Caf\xC3\xA9\\n\";\n\"x\xE9\\n\";\n", {
         "FILE:2:3: note: '\\xe9' is not UTF-8, so the player reads the whole script in the Western code page "
         "(Windows-1252): if it was written in UTF-8, '\\xc3\\xa9' (its first UTF-8 character) and every other "
         "one show as two or more characters"}},
    {"DecimalComma", "comma.CPP", "music_tempo = 2,5;\nmusic_stacatto_factor=0,8;\nmusic_tempo = 3, 5;\n", {
         "FILE:1:15: warning: '2,5' sets the tempo to 2: the decimal point is '.', and what follows the "
         "',' is skipped",
         "FILE:2:23: warning: '0' sets music_stacatto_factor to 0, which is not above zero, so every note "
         "without '(' is silent",
         "FILE:2:23: warning: '0,8' sets the staccato factor to 0: the decimal point is '.', and what "
         "follows the ',' is skipped"}},
    {"Byte255EndsAString", "ff.CPP", "\"A\xFF\";", {
         "FILE:1:3: warning: '\\xff' (the letter \xC3\xBF in the Western code page) ends the string for the "
         "player, as a closing quote would: what follows is read as script",
         "FILE:1:4: warning: '\"' opens a string that is never closed: the rest of the file is inside it"}},
    {"UnclosedComment", "comment.CPP", "Play(\"C\")\n/* the end", {
         "FILE:2:1: warning: '/*' opens a comment that is never closed: the rest of the file is skipped"}},
    {"OverLongString", "long.CPP", "\"" + k135 + "\";", {
         "FILE:1:81: note: 'x' is the 80th character of the player's line: the line breaks after it",
         "FILE:1:132: warning: a string holds at most 130 bytes: 'x' is dropped and what follows is "
         "read as script, not as part of the string",
         "FILE:1:133: warning: 'xxxx' starts no statement and is skipped",
         "FILE:1:137: warning: '\"' opens a string that is never closed: the rest of the file is inside it"}},
    {"StringOfExactly130Characters", "long.CPP", "Play(\"C\", \"" + std::string(130, 'y') + "\"); x", {
         "FILE:1:146: warning: 'x' starts no statement and is skipped"}},
    {"NulByte", "nul.CPP", std::string("Play(\"C\")\n\0Play(\"D\")", 20), {
         "FILE:2:1: warning: '\\x00' ends the script for the player: the rest of the file is never read"}},
    {"RemovedBytesKeepTheirColumns", "five.CPP", "\x05\x05play\n\x1fx", {
         "FILE:1:3: warning: 'play' starts no statement and is skipped; did you mean 'Play'?",
         "FILE:2:2: warning: 'x' starts no statement and is skipped"}},
    // A byte 5 inside a mark of two or more bytes: the message quotes the bytes as written.
    {"RemovedByteInsideMarks", "marks.CPP", "\"Tw\\\x05" "0ink\\0x\";\nPl\x05" "ay x\n/\x05*", {
         "FILE:1:4: warning: '\\\\x050' ends what the text line shows: the rest of it is hidden",
         "FILE:2:1: warning: 'Pl\\x05ay' is not followed by '(': nothing is played and 'x' after it is skipped",
         "FILE:3:1: warning: '/\\x05*' opens a comment that is never closed: the rest of the file is skipped"}},
    {"RemovedByteInsideANameAtTheEnd", "name.CPP", "music_t\x05" "empo", {
         "FILE:1:1: warning: 'music_t\\x05empo' ends the file without '=': the tempo stays as it was"}},
    {"CompressedSong", "song.CPZ", CrLf("\"Title\";\nmusic_tempo = 2;\n  Play(\"C D\");\n"), {
         "FILE:3:10: warning: ' ' is a rest: only A to G sound (R is the usual rest)"}},
    {"StoredCompressedSongClean", "clean.CPZ", CrLf(kClean), {}},
};

class CheckTable : public testing::TestWithParam<CheckCase> {};

// Goes through a real file, so that reading and unpacking are tested along with the checks. The
// directory object must live until CheckSongFile has returned.
TEST_P(CheckTable, PrintsTheseLines) {
  const CheckCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.file(c.file);
  std::ofstream out(path, std::ios::binary);
  // Packed rows use method 1 except the one stored with method 0. Method 1 takes 7-bit text, so a
  // packed row with a byte above 0x7F would need another method, or the assertion on the image
  // stops it.
  if (c.file.back() == 'Z') {
    const auto image = EncodeCpzImage(reinterpret_cast<const uint8_t*>(c.script.data()), c.script.size(),
                                      c.name == std::string("StoredCompressedSongClean") ? 0 : 1);
    ASSERT_TRUE(image);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  } else {
    out << c.script;
  }
  // Closing flushes the stream; without it the checker could read a file that is empty or cut
  // short.
  out.close();
  std::vector<std::string> lines;
  // The row's file name is given in place of the temporary path, so the printed lines are the same
  // on each run.
  for (const Finding& f : CheckSongFile(path.c_str())) lines.push_back(FormatFinding(c.file, f));
  std::vector<std::string> expected;
  // Puts the file's name over the first four characters, so each expected line has to begin with
  // FILE. The line is copied because the parameter is const.
  for (std::string line : c.lines) expected.push_back(line.replace(0, 4, c.file));
  // Comparing the whole lists catches extra, missing and reordered findings as well as wrong text.
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(SongCheck, CheckTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SongCheck, FilesThatCannotBeRead) {
  test::TempDir dir;
  std::vector<std::string> lines;
  for (const Finding& f : CheckSongFile(dir.file("missing.CPP").c_str()))
    lines.push_back(FormatFinding("missing.CPP", f));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "missing.CPP:1:1: error: cannot read the file: No such file or directory"});

  // A packed file cut short: an error where its text ends, then the findings of what expanded.
  const std::string text = "play(\"C\");\n" + std::string(400, ' ') + "Play(\"D\");\n";
  auto image = EncodeCpzImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1);
  ASSERT_TRUE(image);
  image->resize(image->size() - 4);
  std::ofstream(dir.file("cut.CPZ"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  const std::vector<Finding> cut = CheckSongFile(dir.file("cut.CPZ").c_str());
  // The next checks index the first two findings, so fewer must end the test here.
  ASSERT_GE(cut.size(), 2u);
  EXPECT_EQ(cut[0].level, FindingLevel::Error);
  EXPECT_NE(cut[0].message.find(": the text ends here, and the player plays only what comes before"),
            std::string::npos);
  EXPECT_EQ(cut[0].line, 2);
  EXPECT_EQ(FormatFinding("cut.CPZ", cut[1]),
            "cut.CPZ:1:1: warning: 'play' starts no statement and is skipped; did you mean 'Play'?");
}

TEST(SongCheck, LeavesMusicStateAsItWas) {
  // Other tests in the process may have changed the global music state, so it is put at known
  // values first. The script names a different tempo, factor and octave, so a checker that wrote
  // to the global state would show in one of the three comparisons.
  ResetMusicState();
  CheckSongText("music_tempo = 4; music_stacatto_factor = 0.1; Play(\"q5C\");");
  EXPECT_EQ(g_Music.music_tempo, 2.5);
  EXPECT_EQ(g_Music.music_stacatto_factor, 0.9);
  EXPECT_EQ(g_Music.Octave, 3);
}

// ---- What the checker says of lyrics is what the player shows ---------------------------------

class KeepText final : public OutputTextSink {
 public:
  // Collects the pieces in the order the player sends them, so the whole pass can be compared as
  // one string.
  void Append(std::string_view t) override { text.append(t); }
  void PostRefresh() override {}
  std::string text;
};

// The pane's text after one pass over script, played offline at the fastest tempo.
std::string PlayedText(const std::string& script) {
  KeepText sink;
  // The player gets a pointer to a local object, so the sink has to be unset before this function
  // returns.
  SetOutputTextSink(&sink);
  // The sound goes to an output that discards it; only the text matters here.
  BeginOfflineRender(MakeDiscardWaveOut(), 0, 3);
  ResetPlayerSettings(g_Audio.EchoSpan);
  ResetMusicState();
  // Set after the reset, which could otherwise put another tempo back.
  g_Settings.m_nTempo = 100;
  std::vector<char> text(script.begin(), script.end());
  // The player stops at a NUL, and a vector built from a string's characters has none of its own.
  text.push_back('\0');
  PlaySongScript(text.data());
  EndOfflineRender();
  SetOutputTextSink(nullptr);
  return sink.text;
}

// How many syllables the checker says are shown, or -1 when it says nothing of their count.
int ShownByTheChecker(const std::vector<Finding>& findings) {
  // The first message that gives a count decides. Findings about other things are passed over.
  for (const Finding& f : findings) {
    const std::string& m = f.message;
    size_t at = m.find("the lyrics run out at this note, note ");
    // The 38 is the length of the phrase searched for, so the two must change together. The note
    // named is the first without a syllable: "note 3 (2 syllables for 3 notes)" gives 3 - 1 = 2
    // shown. std::stoi stops at the first character that is not a digit.
    if (at != std::string::npos) return std::stoi(m.substr(at + 38)) - 1;
    at = m.find(" never shown (");
    // When syllables are left over, as many are shown as there are notes: "(4 syllables for 2
    // notes)" gives 2. The search for " for " starts at the phrase, so quoted lyrics before it
    // cannot match. The message about an empty syllable also says "never shown" but has no bracket
    // after it, and is passed over.
    if (at != std::string::npos && m.find(" for ", at) != std::string::npos)
      return std::stoi(m.substr(m.find(" for ", at) + 5));
  }
  // The caller then takes all the syllables as shown.
  return -1;
}

TEST(SongCheckAgreesWithThePlayer, SyllablesShown) {
  // A fixed seed repeats the same scripts from run to run, so a failure can be reproduced. The
  // distributions may map the same numbers differently in another standard library.
  std::mt19937 rng(1221);
  const char* const kNoteChars[] = {"C", "D", "E", "R", "c", "b", "#", " ", "q", "4", "!", "(", "Cb", "F#"};
  // The syllable end is listed twice to make it twice as likely, which gives more lyrics with
  // several syllables and more empty ones. The '$' pieces bring in hidden text, closed and
  // unclosed, and an escaped '$'.
  const char* const kLyricPieces[] = {"la", "do", "\\0", "\\0", " ", "$x$", "$", "\\$"};
  std::uniform_int_distribution<size_t> notePick(0, std::size(kNoteChars) - 1), lyricPick(0, std::size(kLyricPieces) - 1),
      count(0, 8);
  // Both strings can be empty, since the count starts at 0, so a Play without notes or without
  // syllables is covered too.
  for (int i = 0; i < 400; ++i) {
    std::string notes, lyrics;
    for (size_t n = count(rng); n > 0; --n) notes += kNoteChars[notePick(rng)];
    for (size_t n = count(rng); n > 0; --n) lyrics += kLyricPieces[lyricPick(rng)];
    const std::string script = "Play(\"" + notes + "\", \"" + lyrics + "\");";
    SCOPED_TRACE(script);
    // The syllables as the sequencer takes them, from the interpreter's own formatting.
    const std::string formatted = FormatSongText(lyrics.c_str());
    std::vector<std::string> syllables;
    for (size_t at = 0; at < formatted.size();) {
      // Without another NUL, find gives npos, and the minimum turns that into the end of the text.
      // For "la", NUL, "do" the first end is 2 and the next syllable starts at 3; its end is 5,
      // and the loop stops at 6.
      const size_t end = std::min(formatted.find('\0', at), formatted.size());
      // An empty syllable ends the lyrics for the player, so what follows it must not be counted.
      if (end == at) break;
      syllables.push_back(formatted.substr(at, end - at));
      at = end + 1;
    }
    const int said = ShownByTheChecker(CheckSongText(script));
    const size_t shown = said < 0 ? syllables.size() : static_cast<size_t>(said);
    // The loop below indexes syllables up to shown, so a count that is too high must stop the test
    // before that.
    ASSERT_LE(shown, syllables.size());
    std::string expected;
    // A syllable of one space uses up its note but prints nothing, so it counts towards shown and
    // adds no text.
    for (size_t k = 0; k < shown; ++k)
      if (syllables[k] != " ") expected += syllables[k];
    // This ties the checker to the player: a count that is wrong, or missing where syllables are
    // dropped, makes the two texts differ.
    EXPECT_EQ(PlayedText(script), expected);
  }
}

// ---- Every finding points at what it names ----------------------------------------------------

// Line starts of the text as written: LF, CR LF and a lone CR each end a line.
std::vector<size_t> LineStarts(const std::string& text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF pair is passed over and its LF ends the line, so the pair counts once.
    // "a\r\nb\rc" gives the starts 0, 3 and 5. A line end at the very end of the text adds a last,
    // empty line that starts at the text's size.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
  }
  return starts;
}

// Where the scanner's tokens begin and end in the text as written, from a fresh stream over the
// normalised text: a finding is at a token's start, inside a string literal or at a comment.
struct TokenMap final : TokenObserver {
  // Each token overwrites the start of the one before, so start has to be read after NextToken and
  // before the next call. Other events are ignored.
  void Scanned(ScanEvent event, int32_t position) override {
    if (event == ScanEvent::TokenStart) start = static_cast<size_t>(position);
  }
  size_t start = 0;
};

// Hands the findings it checked to checked, when given.
void ExpectFindingsPointAtTheirSubjects(const std::string& written, const std::string& label,
                                        std::vector<Finding>* checked = nullptr) {
  const std::vector<Finding> findings = CheckSongText(written);
  // Handed over before the checks, because a failed assertion leaves this function early and the
  // caller still counts the findings.
  if (checked) *checked = findings;
  // The player reads nothing after the first NUL, so tokens are looked for only before it. The
  // checker itself was given the whole text.
  const std::string script = written.substr(0, written.find('\0'));
  // The normalised text and, for each of its bytes, where it stands in the text as written.
  std::string normal;
  // Bytes of value 5 are left out, so later positions shift. For two such bytes followed by
  // "play", origin is 2, 3, 4, 5 and then 6 for the end.
  std::vector<size_t> origin;
  for (size_t i = 0; i < script.size(); ++i)
    if (script[i] != 5) normal += script[i], origin.push_back(i);
  // One entry more than there are bytes, because the end of a token can be the end of the text.
  origin.push_back(script.size());
  // Works in place on the buffer that origin already describes, so the mapping relies on the
  // remaining bytes keeping their positions.
  NormaliseSongText(normal.data());
  std::vector<size_t> tokenStarts;
  std::vector<std::pair<size_t, size_t>> strings;  // inside string literals, as written
  {
    TokenMap map;
    TokenStream ts(normal.c_str());
    ts.observer = &map;
    while (ts.NextToken() != TokEnd) {
      // The token really begins there: scanned afresh from that byte, it is the same token.
      TokenMap again;
      // A start that was one byte off would usually give another kind, another text or a start
      // other than 0 when scanned from there.
      TokenStream from(normal.c_str() + map.start);
      from.observer = &again;
      EXPECT_EQ(from.NextToken(), ts.kind) << label << " at " << map.start;
      EXPECT_EQ(again.start, 0u) << label << " at " << map.start;
      // The text is compared for names and strings; for other tokens the kind and the start have
      // to do.
      if (ts.kind == TokIdent || ts.kind == TokString) {
        EXPECT_STREQ(from.text, ts.text) << label << " at " << map.start;
      }
      tokenStarts.push_back(origin[map.start]);
      // The range opens after the opening quote and runs to where the stream stands once the token
      // is read. Both ends are turned back into positions in the text as written, where findings
      // are measured.
      if (ts.kind == TokString) strings.emplace_back(origin[map.start] + 1, origin[ts.position]);
    }
  }
  // Taken from the whole text and not from the part before the NUL, since lines and columns refer
  // to the file as it stands.
  const std::vector<size_t> starts = LineStarts(written);
  for (const Finding& f : findings) {
    SCOPED_TRACE(label + ": " + FormatFinding("script", f));
    ASSERT_GE(f.line, 1);
    // Together with the check above it keeps the indexing of starts in range.
    ASSERT_LE(static_cast<size_t>(f.line), starts.size());
    const size_t at = starts[f.line - 1] + static_cast<size_t>(f.column) - 1;
    EXPECT_EQ(at, f.offset);
    // A line reaches to the start of the next one, so its line end bytes belong to it; the last
    // line reaches to the end of the text.
    const size_t lineEnd = static_cast<size_t>(f.line) < starts.size() ? starts[f.line] : written.size();
    EXPECT_LT(at, lineEnd) << "the column lies beyond its line";
    // An empty subject would compare equal at any position and make the next checks worthless.
    ASSERT_FALSE(f.subject.empty());
    // The subject is held against the bytes as written, so one that spans a removed byte must
    // still contain it, as in "Pl\x05ay".
    EXPECT_EQ(written.compare(at, f.subject.size(), f.subject), 0)
        << "the file holds " << QuoteBytes(written.substr(at, f.subject.size())) << " there";
    EXPECT_NE(f.message.find(QuoteBytes(f.subject)), std::string::npos) << "the message does not name it";
    const bool atToken = std::find(tokenStarts.begin(), tokenStarts.end(), at) != tokenStarts.end();
    const bool inString = std::any_of(strings.begin(), strings.end(), [at](const auto& s) {
      // A string that the file ends right after its opening quote has an empty range; the maximum
      // gives it one position.
      return at >= s.first && at < std::max(s.second, s.first + 1);
    });
    // These three have no token to point to. The scanner skips comments, a NUL ends the script,
    // and a byte that is not UTF-8 may stand inside a comment.
    const bool comment = f.subject == "/*";
    const bool nul = f.subject == std::string(1, '\0');
    const bool notUtf8 = f.message.find(" is not UTF-8, ") != std::string::npos;
    EXPECT_TRUE(atToken || inString || comment || nul || notUtf8) << "neither a token nor inside a string";
  }
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"song_script", "token_stream", "note_string"}) {
    const fs::path p = fs::path(VELMORA_SOURCE_DIR) / "fuzz" / "corpus" / dir;
    // A missing directory throws here, so it cannot pass as an empty corpus.
    for (const auto& e : fs::directory_iterator(p)) files.push_back(e.path().string());
  }
  // Directory order is not specified; sorting gives each run the same order of files.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SongCheckProperty, CorpusFindingsPointAtTheirSubjects) {
  const std::vector<std::string> files = CorpusFiles();
  // Without a lower limit the loop could pass by checking nothing.
  ASSERT_GE(files.size(), 10u);
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The contents are first checked as a whole script. The second call wraps them as a note
    // string with lyrics that hold an empty syllable and an unclosed '$', so inputs that are bare
    // notes reach the note and lyrics checks too. A quote in the contents just ends the note
    // string early.
    ExpectFindingsPointAtTheirSubjects(s.str(), path);
    // Note strings of the corpus as Play statements with lyrics.
    ExpectFindingsPointAtTheirSubjects("Play(\"" + s.str() + "\", \"a\\0b\\0\\0c$\");", path + " as Play");
  }
}

// Random scripts from pieces of the language and stray bytes, with all three line ends.
std::string RandomScript(std::mt19937& rng) {
  // Quotes, comment marks and brackets come singly, so the joined text is often unclosed or out of
  // order. Whole statements are mixed in because loose pieces seldom form one. The NUL is built
  // with a length, as a literal holding just a NUL would become an empty string.
  static const std::string kPieces[] = {
      "Play", "play", "(", ")", ",", ";", "\"", "\"", "music_tempo", "music_stacatto_factor", "=",
      "-", "3", "0", "2.5", "1e999", "'A'", "$", "$$", "\\0", "\\", "\\n", "\r\n", "\n", "\r", "/*",
      "*/", "//", "C", "c", "b", "#", "q4", "R", " ", "  ", "\x05", "\x1f", "x", "Music_tempo", "\t",
      "\"Twin\\0kle\\0\"", "\"q4CeDER\"", "!", "(", "W3", "M6/8", "<", "\xe9", std::string(1, '\0'),
      "Play(\"CDE\", \"a\\0b\\0\")", "Play(\"Cb#\", \"x\\0y\\0z\")", "Play(\"C\", \"a\\0\\0b\")",
      "Play(\"Cd\" \"la\")", "music_tempo = 0", "music_tempo = -3", "music_stacatto_factor = 3000000000"};
  // Stray bytes start at 1, so a NUL, which hides the rest of the script from the scan, comes only
  // from its own piece.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), count(1, 80), byte(1, 255);
  std::uniform_int_distribution<int> coin(0, 19);
  std::string s;
  for (size_t n = count(rng); n > 0; --n) {
    // About one piece in twenty is a stray byte. Of the others, one in twenty is a run of 'y' in
    // steps of 8 up to 19 * 8 = 152, which can pass the 130 bytes a string holds: 17 * 8 = 136
    // does, 16 * 8 = 128 does not.
    if (coin(rng) == 0)
      s += static_cast<char>(byte(rng));
    else if (coin(rng) == 0)
      s += std::string(static_cast<size_t>(coin(rng)) * 8, 'y');
    else
      s += kPieces[piece(rng)];
  }
  return s;
}

TEST(SongCheckProperty, RandomScriptFindingsPointAtTheirSubjects) {
  // Adding, removing or reordering pieces changes the scripts this seed gives, and with them the
  // two counts checked at the end.
  std::mt19937 rng(20261221);
  std::set<std::string> kinds;  // the messages without the bytes they quote
  size_t checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string script = RandomScript(rng);
    std::vector<Finding> findings;
    ExpectFindingsPointAtTheirSubjects(script, "random script " + std::to_string(i), &findings);
    for (const Finding& f : findings) {
      ++checked;
      std::string kind = f.message;
      const std::string quoted = QuoteBytes(f.subject);
      // Cuts the quoted subject when the message opens with it, and cuts nothing otherwise. The
      // next 24 characters then stand for the kind, so the same complaint about two different
      // names counts once.
      kind.erase(0, std::min(kind.find(quoted) == 0 ? quoted.size() : 0, kind.size()));
      kinds.insert(kind.substr(0, 24));
    }
    // Stops at the first script that fails and prints it once, escaped, instead of repeating the
    // failure for thousands of others.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "script: " << QuoteBytes(script);
      break;
    }
  }
  // The scripts reach most kinds of finding, many times over.
  EXPECT_GT(checked, 10000u);
  // These two limits keep the test from passing on scripts that give few findings or the same few
  // over and over.
  EXPECT_GE(kinds.size(), 25u);
}

}  // namespace
}  // namespace velmora
