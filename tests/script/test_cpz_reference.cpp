// The decoder against a plain, slow reading of the format's decoding steps (chains walked from
// their heads, every string walked onto a 4096-byte stack), over random code streams that recycle
// slots, name the slot about to be recycled and so make strings change or refer to themselves,
// name the reserved slot itself (which then becomes its own prefix), or begin with a code that is
// not a literal.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "script/cpz_decoder.h"

namespace velmora {
namespace {

struct Reference {
  struct Slot {
    int link = -1;
    int prefix = 0;
    int suffix = 0;
    bool filled = false;
  };
  int n, f, w, t, p = -1, current = -1, reserved = -1;
  bool pending = true;
  int b = 0;
  std::vector<Slot> slots = std::vector<Slot>(4096);
  std::vector<int> heads = std::vector<int>(4096, -1);
  std::string out;
  bool failed = false;  // code with no string, or a string longer than the stack
  CpzStatus why = CpzStatus::StreamEnded;

  explicit Reference(int literal_width) : n(1 << literal_width), f(n), w(literal_width + 1), t(1 << w) {
    Advance();
    pending = true;
  }
  void Advance() {
    if (!pending) return;
    pending = false;
    current = reserved;
    if (w < 12) {
      reserved = f++;
      if (f == t) t = 1 << ++w;
      return;
    }
    do {
      if (++f == t) f = n;
    } while (heads[f] != -1);
    reserved = f;
    int* link = &heads[slots[f].prefix];
    while (*link != -1 && *link != f) link = &slots[*link].link;
    if (*link == f) *link = slots[f].link;
  }
  // One code, as the decoder reads it.
  void Code(int k) {
    if (failed) return;
    if (p == -1) {
      // The low 8 bits of the first code, whatever it is; it is the next string's prefix.
      out += char(k & 0xff);
      Advance();
      b = k & 0xff;
      p = k;
      return;
    }
    if (k >= n && k != current && !slots[k].filled) {
      failed = true;
      why = CpzStatus::CodeOutOfRange;
      return;
    }
    std::string stack;
    int x = k;
    if (k == current) {
      stack += char(b);
      x = p;
    }
    while (x >= n) {
      if (stack.size() >= 4095) {
        failed = true;
        why = CpzStatus::SelfReference;
        return;
      }
      stack += char(slots[x].suffix);
      x = slots[x].prefix;
    }
    stack += char(x);
    b = x;
    pending = true;
    slots[current] = {heads[p], p, b, true};
    heads[p] = current;
    Advance();
    out.append(stack.rbegin(), stack.rend());
    p = k;
  }
};

struct Bits {
  std::vector<uint8_t> data;
  uint64_t used = 0;
  void Put(uint32_t code, int width) {
    for (int j = 0; j < width; ++j, ++used) {
      if (used % 8 == 0) data.push_back(0);
      data.back() |= uint8_t(((code >> j) & 1u) << (used % 8));
    }
  }
};

std::vector<uint8_t> Image(int method, uint32_t text_length, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> img(20, 0);
  const uint32_t total = uint32_t(20 + stream.size());
  for (int i = 0; i < 4; ++i) img[i] = uint8_t(total >> (8 * i));
  for (int i = 0; i < 4; ++i) img[8 + i] = uint8_t(text_length >> (8 * i));
  img[16] = uint8_t(method);
  img.insert(img.end(), stream.begin(), stream.end());
  return img;
}

struct StreamCase {
  const char* name;
  int method;
  int codes;
  int reuse_percent;   // how often a code names one of the last few strings (long strings)
  int doomed_permille; // how often a code names the slot that is recycled right after it
  uint32_t seed;
  bool avoid_loops;  // keep the stream expandable: never close a loop of one or two slots
  int self_permille = 0;  // how often a code names the reserved slot: its own prefix next
  int first_code = -1;    // the stream's first code, or -1 for a random literal
};

class AgainstReference : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AgainstReference, SameTextAndSameStop) {
  const StreamCase& c = GetParam();
  std::mt19937 rng(c.seed);
  Reference ref(c.method == 1 ? 7 : 8);
  Bits bits;
  int doomed = 0, doomed_slot = -1, self_named = 0;
  bool last_doomed = false;
  std::vector<int> recent;
  for (int i = 0; i < c.codes && !ref.failed; ++i) {
    int k;
    if (i == 0 && c.first_code >= 0) {
      k = c.first_code;
    } else if (i == 0 || ref.current < 0) {
      k = int(rng() % ref.n);
    } else if (c.self_permille > 0 && ref.w == 12 && ref.slots[ref.reserved].filled &&
               int(rng() % 1000) < c.self_permille) {
      // The reserved slot still holds its old string; the next code makes it its own prefix.
      k = ref.reserved;
      ++self_named;
    } else if (int(rng() % 1000) < c.doomed_permille && ref.w == 12) {
      // The slot the next AdvanceSlot will recycle.
      Reference probe = ref;
      probe.pending = true;
      probe.slots[probe.current] = {probe.heads[probe.p], probe.p, 'x', true};
      probe.heads[probe.p] = probe.current;
      probe.Advance();
      k = probe.reserved;
      if (!ref.slots[k].filled) k = ref.current;
      doomed_slot = k;
      ++doomed;
    } else if (int(rng() % 100) < c.reuse_percent && !recent.empty()) {
      k = recent[rng() % recent.size()];
      if (k != ref.current && !ref.slots[k].filled) k = ref.current;
    } else {
      do k = int(rng() % 4096);
      while (k >= ref.n && k != ref.current && !ref.slots[k].filled);
    }
    // Naming the reserved slot gives it itself as prefix at the next code.
    if (c.avoid_loops && k == ref.reserved) k = ref.current;
    if (c.avoid_loops && last_doomed && k == ref.current) k = int(rng() % ref.n);
    last_doomed = k == doomed_slot;
    bits.Put(uint32_t(k), ref.w);
    ref.Code(k);
    recent.push_back(ref.current);
    if (recent.size() > 8) recent.erase(recent.begin());
  }
  const std::vector<uint8_t> img = Image(c.method, 1u << 30, bits.data);
  CpzDecodeResult r = DecodeCpzImage(img.data(), img.size());
  ASSERT_TRUE(r.text);
  EXPECT_EQ(r.status, ref.why) << DescribeCpzStatus(r.status);
  ASSERT_EQ(r.length, ref.out.size()) << "doomed codes: " << doomed << ", self-named: " << self_named;
  EXPECT_TRUE(std::string(r.text.get(), r.length) == ref.out);
  // Streamed through a sliding window: strings fall out of it and are walked instead.
  for (uint32_t window : {40u, 777u, kCpzStreamWindow}) {
    std::string streamed;
    const CpzStreamResult s = StreamCpzImage(
        img.data(), img.size(),
        [](void* to, const uint8_t* bytes, size_t count) {
          static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(bytes), count);
          return true;
        },
        &streamed, window);
    EXPECT_EQ(s.status, ref.why) << "window " << window;
    EXPECT_TRUE(streamed == ref.out) << "window " << window;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cpz, AgainstReference,
    ::testing::Values(StreamCase{"Method1Plain", 1, 30000, 0, 0, 1, true},
                      StreamCase{"Method2Plain", 2, 30000, 0, 0, 2, true},
                      StreamCase{"Method1LongStrings", 1, 30000, 60, 0, 3, true},
                      StreamCase{"Method2LongStrings", 2, 30000, 60, 0, 4, true},
                      StreamCase{"Method1Doomed", 1, 40000, 20, 5, 5, true},
                      StreamCase{"Method2Doomed", 2, 40000, 20, 5, 6, true},
                      StreamCase{"Method1ManyDoomed", 1, 40000, 50, 100, 7, false},
                      StreamCase{"Method2ManyDoomed", 2, 40000, 50, 100, 8, false},
                      StreamCase{"Method2ManyDoomedB", 2, 40000, 80, 300, 9, false},
                      StreamCase{"Method1SelfPrefix", 1, 40000, 60, 0, 10, false, 2},
                      StreamCase{"Method2SelfPrefix", 2, 40000, 60, 0, 11, false, 2},
                      StreamCase{"Method2SelfPrefixRare", 2, 60000, 20, 0, 12, false, 1},
                      StreamCase{"Method2SelfPrefixDoomed", 2, 60000, 40, 20, 13, false, 3},
                      StreamCase{"Method2SelfPrefixOnce", 2, 60000, 0, 0, 14, false, 1},
                      StreamCase{"Method1FirstCodeAboveLiterals", 1, 30000, 40, 0, 15, true, 0, 200},
                      StreamCase{"Method2FirstCodeAboveLiterals", 2, 30000, 40, 0, 16, true, 0, 321},
                      StreamCase{"Method2FirstCodeNextSlot", 2, 30000, 40, 5, 17, false, 0, 256}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
