#include "script/cpz_writer.h"

#include <cstdint>
#include <memory>

#include "script/cpz_decoder.h"

namespace velmora {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, uint32_t width) {
    acc_ |= uint64_t(code) << used_;
    used_ += width;
    while (used_ >= 8) {
      out_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void Flush() {
    if (used_ > 0) out_.push_back(uint8_t(acc_));
    acc_ = 0;
    used_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t used_ = 0;
};

struct DecoderDeleter {
  void operator()(LzwDecoder* d) const { DestroyLzwDecoder(d); }
};

// Chains of the slots under each prefix code, for looking up (prefix, byte); a slot is in them
// exactly while the reader counts it under its prefix.
struct Chains {
  uint16_t head[kLzwSlotCount] = {};
  uint16_t link[kLzwSlotCount] = {};
  uint16_t back[kLzwSlotCount] = {};  // previous slot in the chain, or none when first
  void Add(const LzwDecoder& d, uint32_t slot) {
    const uint32_t p = d.slots[slot].prefix;
    link[slot] = head[p];
    back[slot] = 0;
    if (head[p] != 0) back[head[p]] = uint16_t(slot);
    head[p] = uint16_t(slot);
  }
  void Remove(const LzwDecoder& d, uint32_t slot) {
    const uint32_t p = d.slots[slot].prefix;
    if (back[slot] != 0) {
      link[back[slot]] = link[slot];
    } else if (head[p] == slot) {
      head[p] = link[slot];
    } else {
      return;
    }
    if (link[slot] != 0) back[link[slot]] = back[slot];
    back[slot] = 0;
  }
  uint32_t Find(const LzwDecoder& d, uint32_t prefix, uint8_t c) const {
    uint32_t s = head[prefix];
    while (s != 0 && d.slots[s].suffix != c) s = link[s];
    return s;
  }
};

// Greedy LZW over a copy of the reader's own dictionary. The reader stores each string one code
// late; the writer stores it as soon as its last byte is known and runs the same AdvanceSlot
// before it looks for the next match. That AdvanceSlot takes the slot it is about to recycle out
// of the chains, so that slot is never matched: emitting it would give the slot just filled a
// prefix that is overwritten next, which at worst makes a string refer to itself.
bool EncodeLzw(const uint8_t* text, size_t size, bool seven_bit, std::vector<uint8_t>& out) {
  if (size == 0) return true;
  std::unique_ptr<LzwDecoder, DecoderDeleter> dict(CreateLzwDecoder(false, seven_bit));
  if (!dict) return false;
  LzwDecoder& d = *dict;
  auto chains = std::make_unique<Chains>();
  BitWriter bits(out);
  bits.Put(text[0], d.code_width);
  AdvanceSlot(d);
  uint32_t prev = text[0];
  size_t pos = 1;
  while (pos < size) {
    // The reader reads the next code at the width it has before storing.
    const uint32_t width = d.code_width;
    d.pending = 1;
    const uint32_t filled = d.current_slot;
    StoreCurrentSlot(d, prev, text[pos]);
    chains->Add(d, filled);
    AdvanceSlot(d);
    if (!d.slots[d.reserved_slot].counted) chains->Remove(d, d.reserved_slot);
    uint32_t code = text[pos++];
    while (pos < size) {
      const uint32_t s = chains->Find(d, code, text[pos]);
      if (s == 0) break;
      code = s;
      ++pos;
    }
    bits.Put(code, width);
    prev = code;
  }
  bits.Flush();
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeCpzImage(const uint8_t* text, size_t size, int method) {
  if (method < 0 || method > 2 || size > UINT32_MAX - kCpzHeaderSize) return std::nullopt;
  if (method == 1 && ChooseCpzMethod(text, size) != 1) return std::nullopt;
  std::vector<uint8_t> image(kCpzHeaderSize, 0);
  if (method == 0) {
    image.insert(image.end(), text, text + size);
  } else {
    image.reserve(kCpzHeaderSize + size / 2 + 16);
    if (!EncodeLzw(text, size, method == 1, image)) return std::nullopt;
  }
  if (image.size() > UINT32_MAX) return std::nullopt;
  Put32(&image[0], uint32_t(image.size()));
  Put32(&image[8], uint32_t(size));
  image[16] = uint8_t(method);
  return image;
}

}  // namespace velmora
