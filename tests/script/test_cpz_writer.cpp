// The CPZ writer: exact bytes for the worked examples, and round trips through the reader over
// texts that fill the 12-bit table and recycle its slots many times.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"
#include "script/cpz_writer.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CpzWriter, WorkedExamples) {
  const Bytes text = Of("ABABABA");
  const Bytes m1 = {24, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                    0x41, 0x42, 0x80, 0x82};
  const Bytes m2 = {25, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                    0x41, 0x84, 0x00, 0x14, 0x08};
  const Bytes m0 = {27, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    'A', 'B', 'A', 'B', 'A', 'B', 'A'};
  EXPECT_EQ(EncodeCpzImage(text.data(), text.size(), 1), m1);
  EXPECT_EQ(EncodeCpzImage(text.data(), text.size(), 2), m2);
  EXPECT_EQ(EncodeCpzImage(text.data(), text.size(), 0), m0);
}

TEST(CpzWriter, RefusesWhatItCannotWrite) {
  const Bytes high = {'a', 0xe9};
  EXPECT_FALSE(EncodeCpzImage(high.data(), high.size(), 1));
  EXPECT_FALSE(EncodeCpzImage(high.data(), high.size(), 3));
  EXPECT_TRUE(EncodeCpzImage(high.data(), high.size(), 2));
}

Bytes Random(size_t n, uint32_t alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng() % alphabet);
  return b;
}

// Random runs and repeats of earlier pieces, like a text with recurring lines.
Bytes Phrases(size_t n, uint32_t alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    if (b.size() > 64 && rng() % 3) {
      const size_t len = 4 + rng() % 60, from = rng() % (b.size() - len);
      for (size_t i = 0; i < len; ++i) b.push_back(b[from + i]);
    } else {
      for (int i = 0; i < 8; ++i) b.push_back(uint8_t(rng() % alphabet));
    }
  }
  b.resize(n);
  return b;
}

Bytes Pattern(size_t n, const std::string& unit) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(unit[i % unit.size()]);
  return b;
}

// "ab", "aab", "aaab", ...: strings of every length, so slots keep being recycled.
Bytes GrowingRuns(size_t n) {
  Bytes b;
  for (size_t run = 1; b.size() < n; run = run % 300 + 1) {
    b.insert(b.end(), run, 'a');
    b.push_back('b');
  }
  b.resize(n);
  return b;
}

Bytes AllBytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + i / 256) & 0xff);
  return b;
}

Bytes SongLike(size_t n, uint32_t seed) {
  static const char* lines[] = {
      "Play(\"C4D4E4F4 G2G2\", \"Twin-kle twin-kle lit-tle star\");\r\n",
      "Play(\"A4A4G2 F4F4E2\", \"How I won-der what you are\");\r\n",
      "music_tempo = 2.5;\r\n", "\"Verse two\"\r\n", "// chorus\r\n",
      "Play(\"E8F8G4 R4 c2\", \"oh the night is long\");\r\n"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    std::string line = lines[rng() % 6];
    if (rng() % 4 == 0) line[7] = char('A' + rng() % 7);
    b.insert(b.end(), line.begin(), line.end());
  }
  b.resize(n);
  return b;
}

struct RoundTrip {
  std::string name;
  Bytes text;
  std::string missing = {};  // outside test data this row needs that is absent
};

class CpzRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CpzRoundTrip, ReaderExpandsEveryMethodExactly) {
  if (!GetParam().missing.empty()) GTEST_SKIP() << "no outside test data at " << GetParam().missing;
  const Bytes& text = GetParam().text;
  const int chosen = ChooseCpzMethod(text.data(), text.size());
  for (int method : {0, 1, 2}) {
    if (method == 1 && chosen != 1) continue;
    auto image = EncodeCpzImage(text.data(), text.size(), method);
    ASSERT_TRUE(image) << "method " << method;
    CpzDecodeResult r = DecodeCpzImage(image->data(), image->size());
    ASSERT_EQ(r.status, CpzStatus::Ok) << "method " << method << ": " << DescribeCpzStatus(r.status);
    ASSERT_EQ(r.length, text.size()) << "method " << method;
    EXPECT_TRUE(std::equal(text.begin(), text.end(), reinterpret_cast<uint8_t*>(r.text.get())))
        << "method " << method;
    // The text is all there, and the header's total length is the image's length.
    EXPECT_EQ(r.header.total_length, image->size());
  }
}

std::vector<RoundTrip> Cases() {
  std::vector<RoundTrip> c = {
      {"Empty", {}},
      {"OneByte", Of("x")},
      {"Ababa", Of("ABABABA")},
      {"OneByteRun", Bytes(200000, 'a')},
      {"AbPattern", Pattern(300000, "ab")},
      {"AbcabbPattern", Pattern(300000, "abcabbab")},
      {"GrowingRuns", GrowingRuns(500000)},
      {"AllByteValues", AllBytes(200000)},
      {"SongLike4MB", SongLike(4u << 20, 1)},
      // Texts of many megabytes have their pages mapped ahead on a second thread: from the first
      // allocation, and (a run that packs to almost nothing) after the text has grown.
      {"SongLike10MB", SongLike(10u << 20, 2)},
      {"OneByteRun16MB", Bytes(16u << 20, 'a')},
  };
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const std::string s = std::to_string(seed);
    c.push_back({"RandomTwoLetters" + s, Random(150000, 2, seed)});
    c.push_back({"RandomSevenBit" + s, Random(150000, 128, seed)});
    c.push_back({"RandomBytes" + s, Random(150000, 256, seed)});
    c.push_back({"PhrasesFourLetters" + s, Phrases(300000, 4, seed)});
    c.push_back({"PhrasesBytes" + s, Phrases(300000, 256, seed)});
  }
  for (size_t n : {2u, 3u, 255u, 256u, 4095u, 4096u, 4097u, 20000u})
    c.push_back({"Prefix" + std::to_string(n), Phrases(n, 16, uint32_t(n))});
  // The independent writer's texts, through our writer.
  for (const char* name : {"ab-recycling-m1", "bytes-m2", "latin1-m2", "scripts-m1", "stored-m0"}) {
    const std::string path = std::string(VELMORA_FIXTURES_DIR) + "/cpz/" + name + ".txt";
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string id = name;
    std::replace(id.begin(), id.end(), '-', '_');
    c.push_back({"Fixture_" + id, b, in ? std::string() : path});
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cpz, CpzRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
