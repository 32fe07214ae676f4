// CPZ decoding: the format's worked examples, the slot schedule, and damaged images.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Header(uint32_t total, uint32_t text_length, uint16_t method) {
  Bytes b(20, 0);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(total >> (8 * i));
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(text_length >> (8 * i));
  b[16] = uint8_t(method);
  b[17] = uint8_t(method >> 8);
  return b;
}

Bytes Image(uint32_t total, uint32_t text_length, uint16_t method, const Bytes& data) {
  Bytes b = Header(total, text_length, method);
  for (uint8_t byte : data) b.push_back(byte);
  return b;
}

std::string Text(const CpzDecodeResult& r) { return r.text ? std::string(r.text.get(), r.length) : ""; }

// The same image expanded through a sliding window of the given size.
struct Streamed {
  std::string text;
  CpzStreamResult result;
};
Streamed StreamThrough(const Bytes& image, uint32_t window) {
  Streamed s;
  s.result = StreamCpzImage(
      image.data(), image.size(),
      [](void* to, const uint8_t* bytes, size_t count) {
        static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(bytes), count);
        return true;
      },
      &s.text, window);
  return s;
}

struct DecodeCase {
  const char* name;
  Bytes image;
  CpzStatus status;
  bool has_text;
  std::string text;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Expands) {
  const DecodeCase& c = GetParam();
  CpzDecodeResult r = DecodeCpzImage(c.image.data(), c.image.size());
  EXPECT_EQ(r.status, c.status) << DescribeCpzStatus(r.status);
  ASSERT_EQ(r.text != nullptr, c.has_text);
  if (!r.text) return;
  EXPECT_EQ(Text(r), c.text);
  EXPECT_EQ(r.text.get()[r.length], '\0');
  // The text is never larger than what the image can expand to.
  EXPECT_LT(malloc_usable_size(r.text.get()), 1u << 20);
  // Streamed through windows of every size: the same text and the same status.
  for (uint32_t window : {2u, 100u, 5000u, kCpzStreamWindow}) {
    const Streamed st = StreamThrough(c.image, window);
    EXPECT_EQ(st.result.status, r.status) << "window " << window;
    EXPECT_EQ(st.result.length, r.length) << "window " << window;
    EXPECT_TRUE(st.text == Text(r)) << "window " << window;
    EXPECT_FALSE(st.result.write_failed);
  }
}

// Method 2: 4000 literal codes 'a' (every slot then holds "aa", and slots are being recycled),
// the reserved slot itself ("aa"), 'b' (which makes that slot its own prefix), then, when asked,
// that slot once more: a string that cannot be expanded. Text length: what a reader that copied
// the slot's first expansion would give.
Bytes SelfPrefixImage(bool name_it_again);
const std::string kBeforeSelfPrefix = std::string(4002, 'a') + "b";

const Bytes kAbaM1 = {0x41, 0x42, 0x80, 0x82};
const Bytes kAbaM2 = {0x41, 0x84, 0x00, 0x14, 0x08};

INSTANTIATE_TEST_SUITE_P(
    Cpz, DecodeTable,
    ::testing::Values(
        DecodeCase{"WorkedExampleMethod1", Image(24, 7, 1, kAbaM1), CpzStatus::Ok, true, "ABABABA"},
        DecodeCase{"WorkedExampleMethod2", Image(25, 7, 2, kAbaM2), CpzStatus::Ok, true, "ABABABA"},
        DecodeCase{"StoredFiveBytes", Image(25, 5, 0, {'H', 'e', 'l', 'l', 'o'}), CpzStatus::Ok,
                   true, "Hello"},
        DecodeCase{"EmptyTextReadsNoCode", Image(22, 0, 1, {0xff, 0xff}), CpzStatus::Ok, true, ""},
        DecodeCase{"EmptyTextNoStream", Image(20, 0, 2, {}), CpzStatus::Ok, true, ""},
        DecodeCase{"TrailingBytesIgnored", Image(24, 7, 1, {0x41, 0x42, 0x80, 0x82, 0x99}),
                   CpzStatus::Ok, true, "ABABABA"},
        DecodeCase{"StopsAtTextLength", Image(24, 5, 1, kAbaM1), CpzStatus::Ok, true, "ABABA"},
        // Damaged images.
        DecodeCase{"EmptyImage", {}, CpzStatus::HeaderTooShort, false, ""},
        DecodeCase{"NineteenBytes", Bytes(19, 0), CpzStatus::HeaderTooShort, false, ""},
        DecodeCase{"Method3", Image(24, 7, 3, kAbaM1), CpzStatus::UnknownMethod, false, ""},
        DecodeCase{"MethodFFFF", Image(24, 7, 0xffff, kAbaM1), CpzStatus::UnknownMethod, false, ""},
        DecodeCase{"StoredDataShort", Image(23, 5, 0, {'H', 'e', 'l'}), CpzStatus::StoredDataShort,
                   true, "Hel"},
        DecodeCase{"StreamEndsEarly", Image(23, 7, 1, {0x41, 0x42, 0x80}), CpzStatus::StreamEnded,
                   true, "ABAB"},
        DecodeCase{"PartialLastCode", Image(24, 7, 2, {0x41, 0x84, 0x00, 0x14}),
                   CpzStatus::StreamEnded, true, "ABAB"},
        DecodeCase{"TotalBeyondImageClamped", Image(1000, 7, 1, kAbaM1),
                   CpzStatus::TotalLengthBeyondImage, true, "ABABABA"},
        DecodeCase{"TotalBeyondImageShortText", Image(1000, 100, 1, kAbaM1),
                   CpzStatus::TotalLengthBeyondImage, true, "ABABABA"},
        DecodeCase{"StoredTotalBeyondImage", Image(99, 9, 0, {'H', 'i'}),
                   CpzStatus::TotalLengthBeyondImage, true, "Hi"},
        DecodeCase{"TotalBelowHeader", Image(10, 7, 1, kAbaM1), CpzStatus::TotalLengthTooSmall,
                   true, ""},
        DecodeCase{"TotalCutsStream", Image(22, 7, 1, kAbaM1), CpzStatus::StreamEnded, true, "AB"},
        // Stored text is taken as far as the image holds it; the total length bounds only a
        // code stream.
        DecodeCase{"StoredTotalTwenty", Image(20, 5, 0, {'h', 'e', 'l', 'l', 'o'}), CpzStatus::Ok,
                   true, "hello"},
        DecodeCase{"StoredTotalZero", Image(0, 5, 0, {'h', 'e', 'l', 'l', 'o'}), CpzStatus::Ok, true,
                   "hello"},
        DecodeCase{"StoredTotalZeroShort", Image(0, 9, 0, {'h', 'e', 'l'}), CpzStatus::StoredDataShort,
                   true, "hel"},
        // The first code gives its low 8 bits, whatever it is: 128 is the byte 0x80.
        DecodeCase{"FirstCodeNotLiteral", Image(21, 3, 1, {0x80}), CpzStatus::StreamEnded, true,
                   "\x80"},
        // 321 then 66 (9 bits each): 'A' from 321's low bits, then 'B'.
        DecodeCase{"FirstCodeAboveTheTable", Image(23, 2, 2, {0x41, 0x85, 0x00}), CpzStatus::Ok, true,
                   "AB"},
        DecodeCase{"ReservedSlotNamedItself", SelfPrefixImage(false), CpzStatus::StreamEnded, true,
                   kBeforeSelfPrefix},
        DecodeCase{"SlotThatIsItsOwnPrefix", SelfPrefixImage(true), CpzStatus::SelfReference, true,
                   kBeforeSelfPrefix},
        // 'A', then 129: slot 128 is being defined, 129 holds nothing yet.
        DecodeCase{"CodeAboveNextSlot", Image(22, 3, 1, {0x41, 0x81}), CpzStatus::CodeOutOfRange,
                   true, "A"},
        // A 25-byte file that claims a 4 GB text: the text stays as small as the stream allows.
        DecodeCase{"HugeClaimedText", Image(25, 0xffffffffu, 2, kAbaM2), CpzStatus::StreamEnded,
                   true, "ABABABA"},
        DecodeCase{"HugeClaimedStored", Image(25, 0xffffffffu, 0, {'a', 'b', 'c', 'd', 'e'}),
                   CpzStatus::StoredDataShort, true, "abcde"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes written by hand: an LZW bit stream at the widths the reader expects at each code.
class Stream {
 public:
  explicit Stream(bool seven_bit) : d_(CreateLzwDecoder(false, seven_bit)) {}
  ~Stream() { DestroyLzwDecoder(d_); }
  LzwDecoder& dict() { return *d_; }
  // Every string below is made of one letter, so the first byte of each code is known.
  void Put(uint32_t code) {
    const uint32_t width = d_->code_width;
    if (count_ == 0) {
      AdvanceSlot(*d_);
    } else {
      d_->pending = 1;
      StoreCurrentSlot(*d_, prev_, 'a');
      AdvanceSlot(*d_);
    }
    for (uint32_t j = 0; j < width; ++j, ++bits_) {
      if (bits_ % 8 == 0) data_.push_back(0);
      data_.back() |= uint8_t(((code >> j) & 1u) << (bits_ % 8));
    }
    prev_ = code;
    ++count_;
  }
  Bytes ImageOf(uint16_t method, uint32_t text_length) const {
    return Image(uint32_t(20 + data_.size()), text_length, method, data_);
  }

 private:
  LzwDecoder* d_;
  Bytes data_;
  uint64_t bits_ = 0;
  uint32_t prev_ = 0;
  size_t count_ = 0;
};

Bytes SelfPrefixImage(bool name_it_again) {
  Stream s(false);
  for (int i = 0; i < 4000; ++i) s.Put('a');
  const uint32_t reserved = s.dict().reserved_slot;
  s.Put(reserved);
  s.Put('b');
  if (name_it_again) s.Put(reserved);
  return s.ImageOf(2, uint32_t(kBeforeSelfPrefix.size() + 3));
}

bool AllA(const CpzDecodeResult& r) {
  for (size_t i = 0; i < r.length; ++i)
    if (r.text.get()[i] != 'a') return false;
  return true;
}

// Slot 2048 is passed over when the width reaches 12: naming it before the counter wraps is a
// code with no string.
TEST(CpzDamaged, Slot2048BeforeWrap) {
  Stream s(true);
  while (s.dict().current_slot != 2049) s.Put('a');
  const Bytes good = s.ImageOf(1, 1u << 30);
  s.Put(2048);
  const Bytes bad = s.ImageOf(1, 1u << 30);
  CpzDecodeResult a = DecodeCpzImage(good.data(), good.size());
  CpzDecodeResult b = DecodeCpzImage(bad.data(), bad.size());
  EXPECT_EQ(a.status, CpzStatus::StreamEnded);
  EXPECT_EQ(b.status, CpzStatus::CodeOutOfRange);
  EXPECT_EQ(b.length, a.length);
  EXPECT_TRUE(AllA(b));
}

// A careless writer: it names the leaf that the reader recycles next, so the slot filled after it
// gets a prefix that is overwritten; naming that slot then closes a loop of two slots.
TEST(CpzDamaged, StringThatRefersToItself) {
  Stream s(false);
  // Past the first wrap every leaf the reader recycles holds an old string.
  uint32_t wraps = 0;
  for (uint32_t last = 0; wraps < 1; s.Put('a')) {
    if (s.dict().next_free < int32_t(last)) ++wraps;
    last = uint32_t(s.dict().next_free);
  }
  // Puts one code ahead: after the next store and AdvanceSlot the reserved slot is known.
  LzwDecoder probe = s.dict();
  probe.pending = 1;
  StoreCurrentSlot(probe, 'a', 'a');
  AdvanceSlot(probe);
  const uint32_t doomed = probe.reserved_slot;  // R: recycled right after the code that names it
  s.Put(doomed);
  const uint32_t looped = s.dict().current_slot;  // gets prefix R at the next code
  s.Put(looped);                                  // the code being defined: fine so far
  s.Put('a');                                     // R is overwritten with prefix `looped`
  const Bytes good = s.ImageOf(2, 1u << 30);
  s.Put(looped);
  const Bytes bad = s.ImageOf(2, 1u << 30);
  CpzDecodeResult a = DecodeCpzImage(good.data(), good.size());
  CpzDecodeResult b = DecodeCpzImage(bad.data(), bad.size());
  EXPECT_EQ(a.status, CpzStatus::StreamEnded);
  EXPECT_EQ(b.status, CpzStatus::SelfReference);
  EXPECT_EQ(b.length, a.length);
  EXPECT_TRUE(AllA(b));
}

// The width grows while the slot being filled is 2 to the W minus 2.
TEST(LzwSlots, WidthGrowsAtTheStatedSlots) {
  struct Row {
    bool seven_bit;
    uint32_t slot;
    uint32_t width;
  };
  const Row rows[] = {{true, 128, 8},   {true, 253, 8},    {true, 254, 9},   {true, 509, 9},
                      {true, 510, 10},  {true, 1022, 11},  {true, 2045, 11}, {true, 2046, 12},
                      {false, 256, 9},  {false, 509, 9},   {false, 510, 10}, {false, 1021, 10},
                      {false, 1022, 11}, {false, 2046, 12}, {false, 4095, 12}};
  for (const Row& row : rows) {
    LzwDecoder* d = CreateLzwDecoder(false, row.seven_bit);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 5000 && d->current_slot != row.slot; ++i) {
      d->pending = 1;
      AdvanceSlot(*d);
    }
    EXPECT_EQ(d->current_slot, row.slot);
    EXPECT_EQ(d->code_width, row.width) << "slot " << row.slot;
    DestroyLzwDecoder(d);
  }
}

TEST(LzwSlots, PassesOverSlot2048UntilTheCounterWraps) {
  for (bool seven_bit : {true, false}) {
    LzwDecoder* d = CreateLzwDecoder(false, seven_bit);
    std::vector<uint32_t> order;
    for (int i = 0; i < 2 * 4096; ++i) {
      d->pending = 1;
      AdvanceSlot(*d);
      order.push_back(d->current_slot);
    }
    const uint32_t n = seven_bit ? 128 : 256;
    const size_t first = 2047 - n;  // index of slot 2047 in the first round
    EXPECT_EQ(order[0], n);
    EXPECT_EQ(order[first], 2047u);
    EXPECT_EQ(order[first + 1], 2049u);
    EXPECT_EQ(order[4095 - n - 1], 4095u);
    // With no string stored every slot is a leaf: the second round starts at N and takes 2048.
    EXPECT_EQ(order[4095 - n], n);
    EXPECT_EQ(order[4095 - n + 2048 - n], 2048u);
    DestroyLzwDecoder(d);
  }
}

TEST(LzwDecoder, ResumesWithMoreRoom) {
  const Bytes image = Image(24, 7, 1, kAbaM1);
  LzwDecoder* d = CreateLzwDecoder(true, true);
  uint8_t out[8] = {};
  d->bit_limit = 24 * 8;
  d->bit_position = 160;
  d->source = image.data();
  d->output = out;
  std::string got;
  for (uint32_t room : {1u, 2u, 4u, 7u}) {
    d->output_capacity = room;
    EXPECT_EQ(LzwDecode(*d), CpzStatus::Ok);
    EXPECT_EQ(d->output_count, room);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "ABABABA");
  DestroyLzwDecoder(d);
}

TEST(ReadCode, BitJIsBitFirstPlusJ) {
  const uint32_t bits[2] = {0x87654321u, 0x0fedcba9u};
  EXPECT_EQ(ReadCode(bits, 0, 32), 0x87654321u);
  EXPECT_EQ(ReadCode(bits, 4, 8), 0x32u);
  EXPECT_EQ(ReadCode(bits, 28, 8), 0x98u);
  EXPECT_EQ(ReadCode(bits, 60, 4), 0x0u);
  EXPECT_EQ(ReadCode(bits, 33, 3), 0x4u);
}

TEST(ChooseCpzMethod, SevenBitTextsUseMethod1) {
  const uint8_t ascii[] = {'a', 0, 127};
  const uint8_t high[] = {'a', 128};
  EXPECT_EQ(ChooseCpzMethod(ascii, sizeof ascii), 1);
  EXPECT_EQ(ChooseCpzMethod(high, sizeof high), 2);
  EXPECT_EQ(ChooseCpzMethod(nullptr, 0), 1);
}

}  // namespace
}  // namespace velmora
