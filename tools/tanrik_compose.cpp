// tanrik-compose: composes phrases with the generator's own composer and prints them as the
// generator's window receives them, drawing from a given list of nibbles or a seeded source
// instead of "Rand" presses.
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tanrik/core/composer.h"
#include "tanrik/core/scripted_nibbles.h"
#include "tools/cli.h"
#include "velmora_version.h"

namespace {

// The command line is turned into composer flags on a PrintingHost and a source of draws, and main
// then calls ComposePhrase once per phrase with both. The host gathers the text pieces it is
// handed and writes them to standard output at the refresh, so output leaves in whole batches. A
// failed write is remembered in the host, ends the loop and goes into the final exit status. A
// composer call that returns false also ends the loop.
const char kUsage[] =
    "Usage: tanrik-compose [options] (--nibbles LIST | --seed N)\n"
    "Composes random one-bar phrases and prints each one twice, as two identical\n"
    "Play(\"...\"); lines ending in CR LF, the way the generator's window receives them.\n"
    "\n"
    "  --six-eight          six steps with a 6/8 meter mark instead of eight\n"
    "  --change-waveforms   waveform marks between steps\n"
    "  --simple-rhythms     only quarter and eighth notes\n"
    "  --rests              a pitch nibble of 0 writes a rest\n"
    "  --phrases N          how many phrases to compose, 1..1000000000 (default 1)\n"
    "  --nibbles LIST       the draws, in order: comma-separated values 0..15; when they\n"
    "                       run out, the phrase being composed is dropped and the tool stops\n"
    "  --seed N             draw from splitmix64 seeded with N (0..18446744073709551615):\n"
    "                       each draw is the top four bits of the next 64-bit output, so\n"
    "                       a batch can be made again on any machine\n"
    "  -h, --help           show this help\n"
    "  --version            show the version\n";

[[noreturn]] void UsageError(const std::string& message) { velmora::tools::UsageError("tanrik-compose", message); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits only, with optional blanks around them when blanks is set (between the items
// of a list); false on anything else or overflow.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* value, bool blanks = false) {
  // The half-open range a..b marks the digits still to read; trimming moves its ends and copies
  // nothing.
  size_t a = 0, b = text.size();
  while (blanks && a < b && IsBlank(text[a])) ++a;
  while (blanks && b > a && IsBlank(text[b - 1])) --b;
  // Catches empty and all-blank text, so "3,,4" fails at its middle item.
  if (a == b) return false;
  uint64_t v = 0;
  for (size_t i = a; i < b; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so v cannot wrap even when max is UINT64_MAX. With max 15 and v 1,
    // digit 5 gives (15 - 5) / 10 = 1 and passes as 15, while digit 6 gives 9 / 10 = 0 and is
    // refused. max must be at least 9, or max - digit could wrap.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  // The result is stored just before this, so a failed parse leaves the caller's value as it was.
  return true;
}

// Returns at least one value: an empty list is one empty item, which ends the tool with a usage
// error.
std::vector<int64_t> ParseNibbles(const char* text) {
  std::vector<int64_t> values;
  std::string_view rest(text);
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos, and substr then takes the whole remainder.
    const std::string_view item = rest.substr(0, comma);
    uint64_t v = 0;
    if (!ParseUnsigned(item, 15, &v, true))
      UsageError(std::string("invalid value '") + std::string(item) +
                 "' in --nibbles (expected comma-separated values 0..15)");
    values.push_back(static_cast<int64_t>(v));
    if (comma == std::string_view::npos) break;
    // A trailing comma leaves rest empty here; the next round reads that as an empty item and
    // refuses it.
    rest.remove_prefix(comma + 1);
  }
  return values;
}

// Prints each phrase's two lines when the composer asks for the refresh.
class PrintingHost : public tanrik::GeneratorHost {
 public:
  // Text that no refresh follows stays in pending_ and is not printed.
  void AppendText(std::string_view piece) override { pending_.append(piece); }
  void PostRefresh() override {
    // The first errno is kept, since later failures may carry a less telling one.
    if (std::fwrite(pending_.data(), 1, pending_.size(), stdout) != pending_.size() && !write_error)
      write_error = errno;
    // Emptied after a failed write too, so the same text is not sent twice.
    pending_.clear();
  }

  int write_error = 0;  // errno of the first write that failed

 private:
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  // Starting at 256 keeps these codes clear of the character codes 'h', ':' and '?' that
  // getopt_long can return.
  enum { kSixEight = 256, kChangeWaveforms, kSimpleRhythms, kRests, kPhrases, kNibbles, kSeed,
         kVersion };
  static const option kOptions[] = {
      {"six-eight", no_argument, nullptr, kSixEight},
      {"change-waveforms", no_argument, nullptr, kChangeWaveforms},
      {"simple-rhythms", no_argument, nullptr, kSimpleRhythms},
      {"rests", no_argument, nullptr, kRests},
      {"phrases", required_argument, nullptr, kPhrases},
      {"nibbles", required_argument, nullptr, kNibbles},
      {"seed", required_argument, nullptr, kSeed},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};

  PrintingHost host;
  uint64_t phrases = 1;
  std::unique_ptr<tanrik::NibbleDrawer> draws;

  // With getopt's own messages off and the leading ':' in the option string, a missing value comes
  // back as ':' and an unknown option as '?', and both are worded below.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kSixEight: host.m_bSixEight = 1; break;
      case kChangeWaveforms: host.m_bChangeWaveforms = 1; break;
      case kSimpleRhythms: host.m_bSimpleRhythms = 1; break;
      case kRests: host.m_bRests = 1; break;
      case kPhrases:
        // Zero fits the parser's range, so it needs its own test.
        if (!ParseUnsigned(optarg, 1000000000, &phrases) || phrases == 0)
          UsageError(std::string("invalid value '") + optarg +
                     "' for --phrases (expected 1..1000000000)");
        break;
      case kNibbles:
      case kSeed: {
        // draws is already set after the first of either option, so giving --seed twice is refused
        // as well.
        if (draws) UsageError("give exactly one of --nibbles and --seed");
        if (c == kNibbles) {
          draws = std::make_unique<tanrik::ListedNibbles>(ParseNibbles(optarg));
        } else {
          uint64_t seed = 0;
          // The full 64-bit range is accepted: 18446744073709551615 passes, and one more is
          // refused by the overflow test instead of wrapping to 0.
          if (!ParseUnsigned(optarg, UINT64_MAX, &seed))
            UsageError(std::string("invalid value '") + optarg +
                       "' for --seed (expected 0..18446744073709551615)");
          draws = std::make_unique<tanrik::SeededNibbles>(seed);
        }
        break;
      }
      case 'h': return velmora::tools::Answer("tanrik-compose", kUsage);
      case kVersion: return velmora::tools::Answer("tanrik-compose", "tanrik-compose " VELMORA_VERSION "\n");
      case ':': UsageError("option '" + velmora::tools::OptionInError(c, argv) + "' needs a value");
      default: UsageError("unknown option '" + velmora::tools::OptionInError(c, argv) + "'");
    }
  }
  if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (!draws) UsageError("give exactly one of --nibbles and --seed");

  // A list that runs out before the requested count is a normal end: the loop breaks without
  // setting write_error, so the exit status can still be 0.
  for (uint64_t i = 0; i < phrases && !host.write_error; ++i)
    if (!tanrik::ComposePhrase(host, *draws)) break;
  return velmora::tools::FinishStandardOutput("tanrik-compose", host.write_error) ? 0 : 1;
}
