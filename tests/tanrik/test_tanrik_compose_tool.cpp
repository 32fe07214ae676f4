// tanrik-compose run as a program: exact output bytes, the dropped phrase, and refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "velmora_version.h"

namespace {

// status keeps -1 when the pipe could not be opened or the tool did not exit normally, so it never
// matches an expected 0 or 2.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool with the given arguments; stderr is joined to stdout when asked.
ToolRun RunTool(const std::string& args, bool with_stderr = false) {
  // Only the path is quoted. args goes to the shell as written, so a case can pass an empty or
  // spaced list in its own quotes.
  const std::string command =
      std::string("'") + TANRIK_COMPOSE_PATH + "' " + args + (with_stderr ? " 2>&1" : " 2>/dev/null");
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
  // The output has been read to its end by now, so the tool cannot be left waiting on a full pipe.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each phrase is printed as two identical lines, both ended by CR LF.
std::string Lines(const std::string& phrase) {
  const std::string line = "Play(\"" + phrase + "\");\r\n";
  return line + line;
}

// 42 numbers from 0 to 15, enough for one whole phrase with all options off.
const char kExampleOff[] =
    "5,9,3,8,2,0,1,7,14,0,6,9,4,4,9,2,15,5,3,12,8,11,9,0,4,4,4,4,13,10,1,12,2,6,15,1,2,15,5,3,11,10";
const char kExampleOn[] = "7,8,9,5,0,6,3,0,2,7,13,4,14,10,1,9,6,3,0,15,8,5,0,12,7,4,11,1,5,3,15,13";

struct ToolCase {
  const char* name;
  std::string args;
  std::string out;
};

class Tool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Tool, PrintsExactly) {
  const ToolRun run = RunTool(GetParam().args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, GetParam().out);
}

// A phrase that runs out of numbers is dropped whole and the exit status is still 0. With 1,2,3
// added to the first list, the second phrase cannot be finished and only the first is printed;
// five numbers alone print nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tool,
    ::testing::Values(
        ToolCase{"AllOptionsOff", std::string("--nibbles ") + kExampleOff,
                 Lines("q!De2G3!!GDBsGAGAq2G3Bet!E!FCA!BE")},
        ToolCase{"AllOptionsOn",
                 std::string("--six-eight --change-waveforms --simple-rhythms --rests --nibbles ") +
                     kExampleOn,
                 Lines("M6/8W3eR!!AW4qFe2G3!CW3DRq!EW4G")},
        ToolCase{"SpacesInTheList", "--nibbles '5, 9, 3, 8, 2, 0, 1, 7, 14, 0, 6, 9, 4, 4, 9, 2, "
                                    "15, 5, 3, 12, 8, 11, 9, 0, 4, 4, 4, 4, 13, 10, 1, 12, 2, 6, "
                                    "15, 1, 2, 15, 5, 3, 11, 10'",
                 Lines("q!De2G3!!GDBsGAGAq2G3Bet!E!FCA!BE")},
        ToolCase{"SecondPhraseRunsOut", std::string("--phrases 2 --nibbles ") + kExampleOff + ",1,2,3",
                 Lines("q!De2G3!!GDBsGAGAq2G3Bet!E!FCA!BE")},
        ToolCase{"FirstPhraseRunsOut", "--nibbles 5,9,3,8,2", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tool, SeededBatchRepeats) {
  const ToolRun a = RunTool("--seed 12345 --phrases 50 --rests --change-waveforms");
  // The same options in another order must give the same bytes.
  const ToolRun b = RunTool("--phrases 50 --change-waveforms --rests --seed 12345");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);
  size_t lines = 0;
  // The search resumes two bytes on, past the CR LF just found. 50 phrases of two lines make 100.
  for (size_t at = a.out.find("\r\n"); at != std::string::npos; at = a.out.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 100u);
  EXPECT_NE(a.out, RunTool("--seed 12346 --phrases 50 --rests --change-waveforms").out);
}

TEST(Tool, HelpAndVersion) {
  const ToolRun help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--nibbles"), std::string::npos);
  const ToolRun version = RunTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tanrik-compose ") + VELMORA_VERSION + "\n");
}

struct BadCase {
  const char* name;
  const char* args;
};

class BadValues : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadValues, ExitTwoWithAMessage) {
  EXPECT_EQ(RunTool(GetParam().args).status, 2);
  // Run again with stderr joined in, so that the message can be seen. The same output must hold no
  // Play line: a refusal comes before any phrase is printed.
  const ToolRun joined = RunTool(GetParam().args, true);
  EXPECT_NE(joined.out.find("tanrik-compose: "), std::string::npos);
  EXPECT_EQ(joined.out.find("Play("), std::string::npos);
}

// 18446744073709551616 is 2^64, one more than an unsigned 64-bit seed can hold. Giving both a seed
// and a list is refused, and so is giving neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadValues,
    ::testing::Values(BadCase{"NibbleAbove15", "--nibbles 1,16,2"},
                      BadCase{"NegativeNibble", "--nibbles -1"},
                      BadCase{"EmptyItem", "--nibbles 1,,2"},
                      BadCase{"TrailingComma", "--nibbles 1,2,"},
                      BadCase{"EmptyList", "--nibbles ''"},
                      BadCase{"NotANumber", "--nibbles 1,x"},
                      BadCase{"NegativeSeed", "--seed -1"},
                      BadCase{"SeedTooLarge", "--seed 18446744073709551616"},
                      BadCase{"SeedNotANumber", "--seed 12ab"},
                      BadCase{"ZeroPhrases", "--phrases 0 --seed 1"},
                      BadCase{"PhrasesNotANumber", "--phrases many --seed 1"},
                      BadCase{"BothSources", "--seed 1 --nibbles 1,2"},
                      BadCase{"NoSource", "--rests"},
                      BadCase{"MissingValue", "--seed"},
                      BadCase{"UnknownOption", "--seed 1 --loud"},
                      BadCase{"StrayArgument", "--seed 1 extra"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
