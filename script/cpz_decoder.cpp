#include "script/cpz_decoder.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/play_state.h"

namespace velmora {

namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Codes are at most 12 bits, so three bytes hold any of them; the caller has checked that the
// code's own bits lie inside the stream, and bytes past bit_limit / 8 are never touched.
inline uint32_t PeekCode(const uint8_t* src, uint64_t end, uint64_t pos, uint32_t width) {
  const uint64_t i = pos >> 3;
  uint32_t v;
  if (i + 3 <= end) {
    v = uint32_t(src[i]) | uint32_t(src[i + 1]) << 8 | uint32_t(src[i + 2]) << 16;
  } else {
    v = src[i];
    if (i + 1 < end) v |= uint32_t(src[i + 1]) << 8;
    if (i + 2 < end) v |= uint32_t(src[i + 2]) << 16;
  }
  return (v >> (pos & 7)) & ((1u << width) - 1);
}

// Most bytes that n codes can expand to. Until slots are recycled the k-th code's string is at most
// k bytes long (each new string is one byte longer than an earlier one), k + 2 when the first code
// names a slot that is filled only later; after that any string can be as long as the stack.
uint64_t MostExpandedBytes(uint64_t codes, uint32_t literal_count) {
  const uint64_t growing = 2048 - literal_count;
  if (codes <= growing) return codes * (codes + 5) / 2;
  return growing * (growing + 5) / 2 + (codes - growing) * kLzwStackSize;
}

}  // namespace

bool ReadCpzHeader(const uint8_t* image, size_t size, CpzHeader* header) {
  if (size < kCpzHeaderSize) return false;
  header->total_length = Load32(image);
  header->text_length = Load32(image + 8);
  header->method = uint16_t(image[16] | image[17] << 8);
  return true;
}

const char* DescribeCpzStatus(CpzStatus status) {
  switch (status) {
    case CpzStatus::Ok: return "ok";
    case CpzStatus::HeaderTooShort: return "not a CPZ file: shorter than its 20-byte header";
    case CpzStatus::UnknownMethod: return "unknown CPZ method";
    case CpzStatus::TotalLengthTooSmall: return "damaged CPZ file: total length is below the header size";
    case CpzStatus::TotalLengthBeyondImage: return "damaged CPZ file: shorter than its header says (cut short?)";
    case CpzStatus::StoredDataShort: return "damaged CPZ file: fewer stored bytes than the text length";
    case CpzStatus::StreamEnded: return "damaged CPZ file: code stream ends before the text is complete";
    case CpzStatus::CodeOutOfRange: return "damaged CPZ file: a code names an undefined string";
    case CpzStatus::SelfReference: return "damaged CPZ file: a string refers to itself";
    case CpzStatus::OutOfMemory: return "out of memory";
  }
  return "unknown CPZ status";
}

int ChooseCpzMethod(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] >= 128) return 2;
  return 1;
}

uint32_t ReadCode(const uint32_t* bits, uint32_t first, int width) {
  uint32_t code = 0;
  for (int j = 0; j < width; ++j) code |= uint32_t(BitTest(bits, first + uint32_t(j))) << j;
  return code;
}

LzwDecoder* CreateLzwDecoder(bool with_stack, bool seven_bit_literals) {
  auto* d = static_cast<LzwDecoder*>(std::calloc(1, sizeof(LzwDecoder)));
  if (!d) return nullptr;
  if (with_stack) {
    d->stack_base = static_cast<uint8_t*>(std::malloc(kLzwStackSize));
    if (!d->stack_base) {
      std::free(d);
      return nullptr;
    }
    d->stack_top = d->stack_base + kLzwStackSize;
  }
  for (uint32_t i = kLzwSlotCount; i < kLzwSlotCount + 8; ++i) d->child_count[i] = 1;
  d->literal_width = seven_bit_literals ? 7 : 8;
  d->literal_count = 1u << d->literal_width;
  for (uint32_t c = 0; c < d->literal_count; ++c) {
    d->string_bytes[c][0] = uint8_t(c);
    d->string_bytes[c][14] = 1;  // the length
  }
  d->next_free = int32_t(d->literal_count);
  d->code_width = uint32_t(d->literal_width) + 1;
  d->width_limit = 1 << d->code_width;
  d->previous_code = -1;
  d->pending = 1;
  AdvanceSlot(*d);
  d->pending = 1;
  return d;
}

void DestroyLzwDecoder(LzwDecoder* decoder) {
  if (!decoder) return;
  std::free(decoder->stack_base);
  std::free(decoder);
}

namespace {

inline void MarkPrefix(LzwDecoder& d, uint32_t code) { ++d.child_count[code]; }

inline void UnmarkPrefix(LzwDecoder& d, uint32_t code) { --d.child_count[code]; }

// Takes slot f out of the chain of its old prefix code, if it is in it.
inline void Unchain(LzwDecoder& d, uint32_t f) {
  LzwSlot& s = d.slots[f];
  if (!s.counted) return;
  s.counted = 0;
  UnmarkPrefix(d, s.prefix);
}

// Two bits per code for the eight codes from counts[0]: set for a leaf (a count of 0).
inline uint32_t LeafBits(const uint16_t* counts) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
#else
  uint32_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= (counts[i] == 0 ? 3u : 0u) << (2 * i);
  return bits;
#endif
}

// The leaf that recycling takes after slot `from`: the first code that is the prefix of no slot in
// from + 1 .. 4095, then n .. from - 1; `from` itself when there is none (a table of strings that
// all refer to themselves: the bound keeps the search finite).
uint32_t FindLeaf(const uint16_t* counts, uint32_t from, uint32_t n) {
  for (uint32_t f = from + 1; f < kLzwSlotCount; f += 8)
    if (const uint32_t bits = LeafBits(counts + f)) return f + uint32_t(__builtin_ctz(bits)) / 2;
  for (uint32_t f = n; f < from; f += 8) {
    uint32_t bits = LeafBits(counts + f);
    if (from - f < 8) bits &= (1u << (2 * (from - f))) - 1;
    if (bits) return f + uint32_t(__builtin_ctz(bits)) / 2;
  }
  return from;
}

// Reserves the next slot at width 12 and takes it out of its old chain.
inline uint32_t RecycleLeaf(LzwDecoder& d, uint32_t from) {
  // Mostly a leaf lies among the next eight slots.
  const uint32_t bits = LeafBits(d.child_count + from + 1);
  const uint32_t f = bits ? from + 1 + uint32_t(__builtin_ctz(bits)) / 2
                          : FindLeaf(d.child_count, from, d.literal_count);
  Unchain(d, f);
  return f;
}

inline void Advance(LzwDecoder& d) {
  if (!d.pending) return;
  d.pending = 0;
  d.current_slot = d.reserved_slot;
  if (d.code_width < kLzwMaxWidth) {
    d.reserved_slot = uint16_t(d.next_free++);
    if (d.next_free == d.width_limit) {
      ++d.code_width;
      d.width_limit = 1 << d.code_width;
    }
    return;
  }
  const uint32_t f = RecycleLeaf(d, uint32_t(d.next_free));
  d.next_free = int32_t(f);
  d.reserved_slot = uint16_t(f);
}

inline void Store(LzwDecoder& d, uint32_t prefix, uint8_t suffix) {
  const uint32_t c = d.current_slot;
  Unchain(d, c);
  d.slots[c] = LzwSlot{uint16_t(prefix), suffix, 1};
  MarkPrefix(d, prefix);
}

inline void CopyChunk(uint8_t* dst, const uint8_t* src) {
  uint8_t chunk[16];
  std::memcpy(chunk, src, 16);
  std::memcpy(dst, chunk, 16);
}

// Copies a string of 14 to 4096 bytes in 16-byte steps, at least two of them (most long strings
// need two, and the loop's exit is then no guess); both ends have 32 bytes of room past it, and
// what lands past the string's end is written over later. The string ends at or before dst, or
// (the code being defined) the copy repeats it from dst - length, so every byte of it is read
// before a step writes over it.
inline void CopyString(uint8_t* dst, const uint8_t* src, uint32_t length) {
  CopyChunk(dst, src);
  CopyChunk(dst + 16, src + 16);
  for (uint32_t i = 32; i < length; i += 16) CopyChunk(dst + i, src + i);
}


// Where a run of codes stands: the bit position, the output count and the previous code, whose
// string (prev_length bytes) ends right at the output count.
struct Run {
  uint64_t pos;
  uint32_t count;
  uint32_t prev;
  uint32_t prev_length;
  uint8_t first;
};

// One bit per code for the 64 codes from 64 * word: set for a leaf (a count of 0).
inline uint64_t LeafWord(const uint16_t* counts, uint32_t word) {
  const uint16_t* c = counts + 64 * word;
  uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t i = 0; i < 64; i += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 8)), zero);
    bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
  }
#else
  for (uint32_t i = 0; i < 64; ++i) bits |= uint64_t(c[i] == 0) << i;
#endif
  return bits;
}

// A table entry: the first kHeadBytes bytes of a string, zero past its end, then its length. A
// new string's entry is its prefix's with its suffix byte put at the prefix's length (nothing
// changes past kHeadBytes) and the length one more. In a vector register where there is one, so
// that the table takes it in one store, which a later load of the same 16 bytes can take straight
// from the store.
constexpr uint32_t kHeadBytes = 14;

#if defined(__SSE2__)
using Entry = __m128i;

inline Entry LoadEntry(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreEntry(uint8_t* p, Entry v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline uint8_t FirstByte(Entry v) { return uint8_t(_mm_cvtsi128_si32(v)); }
inline uint32_t EntryLength(Entry v) { return uint32_t(_mm_extract_epi16(v, 7)); }

// Row n has 0xff at byte n only; row kHeadBytes is all zero.
constexpr struct ByteMasks {
  uint8_t rows[kHeadBytes + 1][16];
  constexpr ByteMasks() : rows() {
    for (uint32_t n = 0; n < kHeadBytes; ++n) rows[n][n] = 0xff;
  }
} kByteMasks;

inline Entry ExtendEntry(Entry prefix, uint32_t prefix_length, uint8_t suffix) {
  const Entry mask = LoadEntry(kByteMasks.rows[std::min(prefix_length, kHeadBytes)]);
  const Entry v = _mm_or_si128(prefix, _mm_and_si128(_mm_set1_epi8(char(suffix)), mask));
  return _mm_insert_epi16(v, int(prefix_length + 1), 7);
}

// The same with the first byte of `next` as the suffix, taken without leaving the vector unit.
inline Entry ExtendWith(Entry prefix, uint32_t prefix_length, Entry next) {
  Entry first = _mm_unpacklo_epi8(next, next);
  first = _mm_shuffle_epi32(_mm_shufflelo_epi16(first, 0), 0);
  const Entry mask = LoadEntry(kByteMasks.rows[std::min(prefix_length, kHeadBytes)]);
  // The prefix's length is in the top 16 bits: add one to it.
  return _mm_add_epi16(_mm_or_si128(prefix, _mm_and_si128(first, mask)), _mm_set_epi16(1, 0, 0, 0, 0, 0, 0, 0));
}
#else
struct Entry {
  uint8_t b[16];
};

inline Entry LoadEntry(const uint8_t* p) {
  Entry v;
  std::memcpy(v.b, p, 16);
  return v;
}
inline void StoreEntry(uint8_t* p, Entry v) { std::memcpy(p, v.b, 16); }
inline uint8_t FirstByte(Entry v) { return v.b[0]; }
inline uint32_t EntryLength(Entry v) { return uint32_t(v.b[14]) | uint32_t(v.b[15]) << 8; }

inline Entry ExtendEntry(Entry prefix, uint32_t prefix_length, uint8_t suffix) {
  if (prefix_length < kHeadBytes) prefix.b[prefix_length] = suffix;
  prefix.b[14] = uint8_t(prefix_length + 1);
  prefix.b[15] = uint8_t((prefix_length + 1) >> 8);
  return prefix;
}

inline Entry ExtendWith(Entry prefix, uint32_t prefix_length, Entry next) {
  return ExtendEntry(prefix, prefix_length, next.b[0]);
}
#endif

inline uint32_t StringLength(const LzwDecoder& d, uint32_t code) {
  return EntryLength(LoadEntry(d.string_bytes[code]));
}

// Adds p to the leaves ahead of `reserved` in its word when it lies there and has become a leaf.
// Apart, so that the common case is one test.
__attribute__((noinline, cold)) uint64_t WithLeafAhead(uint64_t ahead, const uint16_t* counts, uint32_t p,
                                                      uint32_t reserved) {
  return p > reserved && counts[p] == 0 ? ahead | uint64_t(1) << (p & 63) : ahead;
}

// Bits of the codes above `code` within its word.
inline uint64_t Above(uint32_t code) { return ~uint64_t(1) << (code & 63); }

// FindLeaf a word at a time, for a caller that knows the rest of from's word holds no leaf; the
// leaves above the one found, in its word, go to *ahead.
inline uint32_t FindLeafByWords(const uint16_t* counts, uint32_t from, uint32_t n, uint64_t* ahead) {
  const uint32_t home = from >> 6;
  for (uint32_t w = home + 1; w < kLzwSlotCount / 64; ++w)
    if (const uint64_t bits = LeafWord(counts, w)) {
      *ahead = bits & (bits - 1);
      return 64 * w + uint32_t(__builtin_ctzll(bits));
    }
  for (uint32_t w = n >> 6; w <= home; ++w) {
    uint64_t bits = LeafWord(counts, w);
    if (w == home) bits &= (uint64_t(1) << (from & 63)) - 1;
    if (bits) {
      *ahead = bits & (bits - 1);
      return 64 * w + uint32_t(__builtin_ctzll(bits));
    }
  }
  *ahead = 0;
  return from;
}

// Codes at width 12 while strings are stable, every string lies in the output and there is room
// for the longest one. A string of up to kHeadBytes bytes is written from its table entry; a
// longer one is copied from where it was last written, and remembered where it was copied to, so
// that the strings in use stay near (in the cache, and inside a window that a caller slides along
// the text). Stops before a code that needs the careful step: one with no string, one written
// before the window, or one that would make strings unstable.
template <bool kWindow, uint32_t kLiterals>
__attribute__((noinline)) void FastCodes(LzwDecoder& d, Run& run, uint32_t fast_count, uint64_t fast_end) {
  const uint8_t* const src = d.source;
  uint8_t* const out = d.output;
  const uint32_t origin = kWindow ? d.output_origin : 0;
  uint64_t pos = run.pos;
  // Where the next string goes: out + the output count.
  uint8_t* dst = out + run.count;
  uint32_t prev = run.prev;
  uint32_t prev_length = run.prev_length;
  Entry prev_bytes = LoadEntry(d.string_bytes[prev]);
  uint32_t cur = d.current_slot;
  uint32_t reserved = d.reserved_slot;
  uint64_t ahead = LeafWord(d.child_count, reserved >> 6) & Above(reserved);

  // One code; false (with nothing changed) leaves it to the careful step.
  auto step = [&](uint32_t k) __attribute__((always_inline)) {
    // The slot about to be recycled, or the one being filled, becomes a prefix: strings change.
    if (__builtin_expect(prev == reserved || prev == cur, 0)) return false;
    uint32_t length;
    Entry bytes;
    if (__builtin_expect(k != cur, 1)) {
      bytes = LoadEntry(d.string_bytes[k]);
      length = EntryLength(bytes);
      StoreEntry(dst, bytes);
      if (__builtin_expect(length - 1 >= kHeadBytes, 0)) {
        if (length == 0) return false;
        const uint32_t at = d.string_start[k];
        if (kWindow && at < origin) return false;
        CopyString(dst, out + (at - origin), length);
        d.string_start[k] = origin + uint32_t(dst - out);
      }
    } else {
      // The code being defined: the previous string, then its own first byte.
      bytes = ExtendWith(prev_bytes, prev_length, prev_bytes);
      length = prev_length + 1;
      StoreEntry(dst, bytes);
      if (__builtin_expect(prev_length >= kHeadBytes, 0)) {
        if (kWindow && uint32_t(dst - out) < prev_length) return false;
        CopyString(dst, dst - prev_length, prev_length);
        dst[prev_length] = FirstByte(prev_bytes);
      }
    }
    const uint32_t first = FirstByte(bytes);
    d.slots[cur] = LzwSlot{uint16_t(prev), uint8_t(first), 1};
    ++d.child_count[prev];
    // Only strings longer than their entries are copied from the text.
    if (__builtin_expect(prev_length >= kHeadBytes, 0)) d.string_start[cur] = origin + uint32_t(dst - out) - prev_length;
    StoreEntry(d.string_bytes[cur], ExtendWith(prev_bytes, prev_length, bytes));
    cur = reserved;
    // The next leaf; a bit may be stale: its code has become a prefix since the word was read.
    for (;;) {
      if (__builtin_expect(ahead != 0, 1)) {
        reserved = (reserved & ~63u) + uint32_t(__builtin_ctzll(ahead));
        ahead &= ahead - 1;
        if (__builtin_expect(d.child_count[reserved] == 0, 1)) break;
      } else {
        reserved = FindLeafByWords(d.child_count, reserved, kLiterals, &ahead);
        // No leaf but the slot just made current, already out of its chain.
        if (__builtin_expect(reserved == cur, 0)) goto reserved_done;
        break;
      }
    }
    // Take it out of its old prefix's count. Its mark stays until the loop ends (it is read only
    // by the careful step); a slot never filled has prefix 0, and the counts of literals are never
    // read: a literal is never recycled.
    {
      const uint32_t p = d.slots[reserved].prefix;
      --d.child_count[p];
      // Rare: p lies in the word, ahead, and has become a leaf.
      if (__builtin_expect((p ^ reserved) < 64, 0)) ahead = WithLeafAhead(ahead, d.child_count, p, reserved);
    }
  reserved_done:
    prev = k;
    prev_length = length;
    prev_bytes = bytes;
    dst += length;
    return true;
  };

  // Two codes from each three bytes, both at the same bit offset in them, while there is room for
  // two strings; then one at a time.
  bool stopped = false;
  if (fast_count >= kLzwStackSize) {
    const uint8_t* const pair_end = out + (fast_count - kLzwStackSize);
    const uint32_t shift = uint32_t(pos & 7);
    // Pairs start three bytes apart, so the bytes are counted rather than the bits; fast_end is
    // a whole byte.
    const uint8_t* in = src + (pos >> 3);
    const uint8_t* const in_end = src + (fast_end >> 3);
    uint32_t taken = 0;  // bits of the pair a stop came after
    while (dst <= pair_end && in < in_end) {
      const uint32_t w = Load32(in) >> shift;
      if (!step(w & 0xfffu)) {
        stopped = true;
        break;
      }
      if (!step((w >> 12) & 0xfffu)) {
        stopped = true;
        taken = kLzwMaxWidth;
        break;
      }
      in += 3;
    }
    pos = uint64_t(in - src) * 8 + shift + taken;
  }
  while (!stopped && dst <= out + fast_count && pos < fast_end) {
    if (!step((Load32(src + (pos >> 3)) >> (pos & 7)) & 0xfffu)) break;
    pos += kLzwMaxWidth;
  }
  // The slots reserved but not filled are out of their chains.
  d.slots[cur].counted = 0;
  d.slots[reserved].counted = 0;
  d.current_slot = uint16_t(cur);
  d.reserved_slot = uint16_t(reserved);
  d.next_free = int32_t(reserved);
  // After a code run here the previous string lies in the output, right before the count (before
  // any, it may have slid out of the window).
  const uint32_t count = uint32_t(dst - out);
  const uint8_t first = count != run.count ? out[count - prev_length] : run.first;
  run = Run{pos, count, prev, prev_length, first};
}

}  // namespace

void AdvanceSlot(LzwDecoder& d) { Advance(d); }

void StoreCurrentSlot(LzwDecoder& d, uint32_t prefix, uint8_t suffix) { Store(d, prefix, suffix); }

CpzStatus LzwDecode(LzwDecoder& d) {
  if (!d.stack_base) return CpzStatus::StreamEnded;
  uint8_t* const stack_end = d.stack_base + kLzwStackSize;
  uint8_t* const out = d.output;
  const uint32_t cap = d.output_capacity;
  const uint32_t origin = d.output_origin;
  uint32_t count = d.output_count;
  auto drain = [&](uint8_t*& top) {
    const size_t n = std::min<size_t>(size_t(stack_end - top), cap - count);
    std::memcpy(out + count, top, n);
    count += uint32_t(n);
    top += n;
  };

  uint8_t* top = d.stack_top;
  drain(top);
  d.stack_top = top;
  d.output_count = count;
  if (top != stack_end || count >= cap) return CpzStatus::Ok;

  const uint8_t* const src = d.source;
  const uint64_t limit = d.bit_limit;
  const uint64_t end = limit / 8;
  const uint32_t n_literals = d.literal_count;
  uint8_t* const base = d.stack_base;
  LzwSlot* const slots = d.slots;
  uint64_t pos = d.bit_position;
  uint32_t prev;
  if (d.previous_code == -1) {
    if (pos + d.code_width > limit) return CpzStatus::StreamEnded;
    const uint32_t code = PeekCode(src, end, pos, d.code_width);
    d.bit_position = pos += d.code_width;
    // The first code gives its low 8 bits whatever it is. One above the literals names a slot
    // that is filled only later, which changes the strings built on it: they are walked.
    if (code >= n_literals) d.walk_only = 1;
    d.previous_start = origin + count;
    d.previous_length = 1;
    out[count++] = uint8_t(code);
    d.output_count = count;
    AdvanceSlot(d);
    d.last_first_byte = uint8_t(code);
    prev = code;
    d.previous_code = int32_t(prev);
  } else {
    prev = uint32_t(d.previous_code);
  }

  CpzStatus status = CpzStatus::Ok;
  uint8_t first = d.last_first_byte;
  uint32_t prev_start = d.previous_start;
  uint32_t prev_length = d.previous_length;
  // The fast loop needs room for the longest string and its copy's overrun, and eight readable
  // bytes at the code's first byte.
  constexpr uint32_t kSlack = kLzwStackSize + 32;
  const uint32_t stop = d.output_stop != 0 && d.output_stop < cap ? d.output_stop : cap;
  const uint32_t fast_count = std::min(cap > kSlack ? cap - kSlack : 0, stop - 1);
  // The first bit the fast loop does not read at: it takes four bytes where a code begins.
  constexpr uint64_t kReadSlack = 8;
  const uint64_t fast_end = end > kReadSlack ? (end - kReadSlack) * 8 : 0;
  while (count < stop) {
    // Full table, stable strings, room and input: copy strings from where they were last written.
    // (The first recycling, which passes over slot 2048, is a careful step too.)
    if (!d.walk_only && d.code_width == kLzwMaxWidth && d.next_free == d.reserved_slot &&
        count <= fast_count && pos < fast_end) {
      Run run{pos, count, prev, prev_length, first};
      if (n_literals == 128)
        (origin == 0 ? FastCodes<false, 128> : FastCodes<true, 128>)(d, run, fast_count, fast_end);
      else
        (origin == 0 ? FastCodes<false, 256> : FastCodes<true, 256>)(d, run, fast_count, fast_end);
      pos = run.pos;
      count = run.count;
      prev = run.prev;
      prev_start = origin + count - run.prev_length;
      prev_length = run.prev_length;
      first = run.first;
      if (count >= stop) break;
    }

    // One code, with every check: the table still growing, damaged or unstable strings, the
    // window's edges and the stream's end.
    const uint32_t width = d.code_width;
    if (pos + width > limit) {
      status = CpzStatus::StreamEnded;
      break;
    }
    const uint32_t k = PeekCode(src, end, pos, width);
    const uint32_t start = count;
    const uint32_t room = cap - count;
    uint32_t length;
    if (k < n_literals) {
      out[count++] = uint8_t(k);
      first = uint8_t(k);
      length = 1;
    } else if (!d.walk_only && k != d.current_slot && StringLength(d, k) - 1 < kHeadBytes &&
               StringLength(d, k) <= room) {
      length = StringLength(d, k);
      std::memcpy(out + count, d.string_bytes[k], length);
      first = d.string_bytes[k][0];
      count += length;
    } else if (!d.walk_only && k != d.current_slot && StringLength(d, k) != 0 &&
               d.string_start[k] >= origin && StringLength(d, k) <= room) {
      length = StringLength(d, k);
      const uint8_t* from = out + (d.string_start[k] - origin);
      std::memmove(out + count, from, length);
      first = *from;
      count += length;
      d.string_start[k] = origin + start;
    } else if (!d.walk_only && k == d.current_slot && prev_start >= origin && prev_length < room) {
      length = prev_length + 1;
      const uint8_t* from = out + (prev_start - origin);
      std::memmove(out + count, from, prev_length);
      first = *from;
      out[count + prev_length] = first;
      count += length;
    } else {
      uint32_t x;
      top = stack_end;
      if (k == d.current_slot) {
        *--top = first;
        x = prev;
      } else if (k >= n_literals && StringLength(d, k) == 0) {
        status = CpzStatus::CodeOutOfRange;
        break;
      } else {
        x = k;
      }
      // A string longer than the stack can only come from a chain that loops back on itself.
      while (x >= n_literals && top != base) {
        const LzwSlot& slot = slots[x];
        *--top = slot.suffix;
        x = slot.prefix;
      }
      if (top == base) {
        status = CpzStatus::SelfReference;
        break;
      }
      *--top = uint8_t(x);
      first = uint8_t(x);
      length = uint32_t(stack_end - top);
      drain(top);
      // Written whole while strings are stable: copy it from here next time.
      if (!d.walk_only && k >= n_literals && k != d.current_slot && length <= room)
        d.string_start[k] = origin + start;
    }
    pos += width;
    // The slot about to be recycled becomes a prefix, or the slot being filled becomes its own:
    // strings change (or can no longer be expanded) from here on.
    if (prev == d.reserved_slot || prev == d.current_slot) d.walk_only = 1;
    d.pending = 1;
    const uint32_t c = d.current_slot;
    Store(d, prev, first);
    StoreEntry(d.string_bytes[c], ExtendEntry(LoadEntry(d.string_bytes[prev]), prev_length, first));
    d.string_start[c] = prev_start;
    Advance(d);
    prev = k;
    prev_start = origin + start;
    prev_length = length;
  }
  // A rejected code is left unread and its string unwritten.
  if (status != CpzStatus::Ok) top = stack_end;
  d.stack_top = top;
  d.bit_position = pos;
  d.output_count = count;
  d.last_first_byte = first;
  d.previous_code = int32_t(prev);
  d.previous_start = prev_start;
  d.previous_length = prev_length;
  return status;
}

namespace {

// A text of many megabytes is touched page by page as it is written; huge pages, where the system
// offers them, spare most of those faults. Advice only: nothing changes when it is not taken.
void AdviseHugePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (size < 4 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Maps the pages of a large text on a thread of its own while the decoder writes it: the kernel
// clears each page at its first touch, which on the decoding thread costs about a tenth of the
// decoding time. MADV_POPULATE_WRITE only maps pages and never changes their bytes, so it can run
// beside the writes; it goes in 2 MB steps from the start, far ahead of the decoder, and stops
// when asked. Nothing happens where the system lacks it or only one core is free.
class PrefaultAhead {
 public:
  PrefaultAhead() = default;
  PrefaultAhead(const PrefaultAhead&) = delete;
  PrefaultAhead& operator=(const PrefaultAhead&) = delete;
  ~PrefaultAhead() { Stop(); }

  void Start(char* block, size_t size) {
    Stop();
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr size_t kLeast = size_t(8) << 20;
    cpu_set_t set;
    if (size < kLeast || sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
    begin_ = (reinterpret_cast<uintptr_t>(block) + 4095) & ~uintptr_t(4095);
    end_ = (reinterpret_cast<uintptr_t>(block) + size) & ~uintptr_t(4095);
    stop_.store(false, std::memory_order_relaxed);
    running_ = pthread_create(&thread_, nullptr, Run, this) == 0;
#else
    (void)block;
    (void)size;
#endif
  }

  // Returns once the thread has ended; the block may then be moved or freed.
  void Stop() {
    if (!running_) return;
    stop_.store(true, std::memory_order_relaxed);
    pthread_join(thread_, nullptr);
    running_ = false;
  }

 private:
  static void* Run(void* self) {
#if defined(MADV_POPULATE_WRITE)
    auto& p = *static_cast<PrefaultAhead*>(self);
    constexpr uintptr_t kStep = uintptr_t(2) << 20;
    for (uintptr_t at = p.begin_; at < p.end_ && !p.stop_.load(std::memory_order_relaxed); at += kStep) {
      if (madvise(reinterpret_cast<void*>(at), std::min(kStep, p.end_ - at), MADV_POPULATE_WRITE) != 0) break;
    }
#else
    (void)self;
#endif
    return nullptr;
  }

  // written by the decoding thread; read without a lock by the prefault thread between steps
  std::atomic<bool> stop_{false};
  uintptr_t begin_ = 0, end_ = 0;  // set before the thread starts
  pthread_t thread_{};
  bool running_ = false;
};

// What the header says and where the data lies, as every reader of a whole image needs it.
struct CpzPlan {
  CpzStatus header_defect = CpzStatus::Ok;
  uint64_t end = 0;         // the data ends here, never past the image
  uint64_t data_bytes = 0;  // from the header to end
  uint32_t capacity = 0;    // the text length, or less when the data cannot expand to it
};

// False (with the status) when the image gives no text at all.
bool PlanCpz(const uint8_t* image, size_t size, CpzHeader* header, CpzPlan* plan, CpzStatus* status) {
  if (!ReadCpzHeader(image, size, header)) {
    *status = CpzStatus::HeaderTooShort;
    return false;
  }
  const CpzHeader& h = *header;
  if (h.method > 2) {
    *status = CpzStatus::UnknownMethod;
    return false;
  }
  CpzPlan& p = *plan;
  // The data lies between the header and the total length, and never past the image.
  p.end = h.total_length;
  if (p.end > size) {
    p.header_defect = CpzStatus::TotalLengthBeyondImage;
    p.end = size;
  }
  if (p.end < kCpzHeaderSize) {
    p.header_defect = CpzStatus::TotalLengthTooSmall;
    p.end = kCpzHeaderSize;
  }
  // Stored text is bounded by the image alone; the total length bounds only a code stream.
  if (h.method == 0) {
    p.end = size;
    p.header_defect = CpzStatus::Ok;
  }
  p.data_bytes = p.end - kCpzHeaderSize;
  const uint32_t literal_count = h.method == 1 ? 128 : 256;
  const uint64_t most = h.method == 0 ? p.data_bytes
                                      : MostExpandedBytes(p.data_bytes * 8 / (h.method == 1 ? 8 : 9),
                                                          literal_count);
  p.capacity = uint32_t(std::min<uint64_t>(h.text_length, most));
  return true;
}

// Method 0: why the text is short, if it is.
CpzStatus StoredStatus(const CpzHeader& h, size_t size, uint32_t length) {
  if (length >= h.text_length) return CpzStatus::Ok;
  return h.total_length > size ? CpzStatus::TotalLengthBeyondImage : CpzStatus::StoredDataShort;
}

LzwDecoder* StartLzw(const uint8_t* image, const CpzHeader& h, const CpzPlan& p) {
  LzwDecoder* d = CreateLzwDecoder(true, h.method == 1);
  if (!d) return nullptr;
  d->bit_limit = p.end * 8;
  d->bit_position = kCpzHeaderSize * 8;
  d->source = image;
  return d;
}

// A damaged string outranks a damaged header, which outranks a stream that ends early.
CpzStatus OverallStatus(CpzStatus stream, const CpzPlan& p) {
  if (stream == CpzStatus::CodeOutOfRange || stream == CpzStatus::SelfReference ||
      stream == CpzStatus::OutOfMemory)
    return stream;
  return p.header_defect != CpzStatus::Ok ? p.header_defect : stream;
}

}  // namespace

CpzDecodeResult DecodeCpzImage(const uint8_t* image, size_t size) {
  CpzDecodeResult r;
  CpzPlan p;
  if (!PlanCpz(image, size, &r.header, &p, &r.status)) return r;
  const CpzHeader& h = r.header;
  const uint32_t capacity = p.capacity;

  // LZW texts start in a buffer of a few times the data and grow as they expand, so that a
  // short stream that claims a long text does not take that much memory.
  uint32_t room = h.method == 0 ? capacity
                                : uint32_t(std::min<uint64_t>(capacity, 8 * p.data_bytes + 4096));
  r.text.reset(static_cast<char*>(std::malloc(size_t(room) + 1)));
  if (!r.text) {
    r.status = CpzStatus::OutOfMemory;
    return r;
  }
  AdviseHugePages(r.text.get(), size_t(room) + 1);
  PrefaultAhead prefault;
  if (h.method != 0) prefault.Start(r.text.get(), size_t(room) + 1);
  uint8_t* text = reinterpret_cast<uint8_t*>(r.text.get());
  CpzStatus stream = CpzStatus::Ok;
  if (h.method == 0) {
    std::memcpy(text, image + kCpzHeaderSize, capacity);
    r.length = capacity;
    stream = StoredStatus(h, size, capacity);
  } else {
    LzwDecoder* d = StartLzw(image, h, p);
    if (!d) {
      prefault.Stop();
      r.text.reset();
      r.status = CpzStatus::OutOfMemory;
      return r;
    }
    for (;;) {
      d->output = text;
      d->output_capacity = room;
      stream = LzwDecode(*d);
      if (stream != CpzStatus::Ok || room == capacity) break;
      const uint32_t bigger = uint32_t(std::min<uint64_t>(capacity, uint64_t(room) * 2));
      prefault.Stop();
      auto* grown = static_cast<char*>(std::realloc(r.text.get(), size_t(bigger) + 1));
      if (!grown) {
        stream = CpzStatus::OutOfMemory;
        break;
      }
      r.text.release();
      r.text.reset(grown);
      AdviseHugePages(grown, size_t(bigger) + 1);
      prefault.Start(grown, size_t(bigger) + 1);
      text = reinterpret_cast<uint8_t*>(grown);
      room = bigger;
    }
    r.length = d->output_count;
    DestroyLzwDecoder(d);
    // The capacity may be below the text length only when the stream cannot reach it.
    if (stream == CpzStatus::Ok && r.length < h.text_length) stream = CpzStatus::StreamEnded;
  }
  text[r.length] = 0;
  r.status = OverallStatus(stream, p);
  return r;
}

CpzStreamResult StreamCpzImage(const uint8_t* image, size_t size, CpzWriteFn write, void* context,
                               uint32_t window) {
  CpzStreamResult r;
  CpzPlan p;
  if (!PlanCpz(image, size, &r.header, &p, &r.status)) return r;
  const CpzHeader& h = r.header;
  if (h.method == 0) {
    if (p.capacity > 0 && !write(context, image + kCpzHeaderSize, p.capacity)) {
      r.write_failed = true;
      return r;
    }
    r.length = p.capacity;
    r.status = OverallStatus(StoredStatus(h, size, p.capacity), p);
    return r;
  }
  // Room past the window for the string that crosses its end and the copies' overrun.
  if (window < 2) window = 2;
  const uint32_t keep = std::max<uint32_t>(1, window / 4);
  const size_t room = size_t(window) + 2 * kLzwStackSize;
  LzwDecoder* d = StartLzw(image, h, p);
  auto* buffer = static_cast<uint8_t*>(std::malloc(room));
  if (!d || !buffer) {
    DestroyLzwDecoder(d);
    std::free(buffer);
    r.status = CpzStatus::OutOfMemory;
    return r;
  }
  d->output = buffer;
  CpzStatus stream = CpzStatus::Ok;
  uint32_t handed = 0;  // bytes of the buffer already written
  for (;;) {
    d->output_capacity = uint32_t(std::min<uint64_t>(room, p.capacity - d->output_origin));
    d->output_stop = window;
    stream = LzwDecode(*d);
    const uint32_t count = d->output_count;
    if (count > handed && !write(context, buffer + handed, count - handed)) {
      r.write_failed = true;
      break;
    }
    r.length += count - handed;
    if (stream != CpzStatus::Ok || d->output_origin + count == p.capacity) break;
    // Slide the window on, keeping its last bytes for the strings that are copied from there.
    const uint32_t kept = std::min(count, keep);
    std::memmove(buffer, buffer + count - kept, kept);
    d->output_origin += count - kept;
    d->output_count = kept;
    handed = kept;
  }
  DestroyLzwDecoder(d);
  std::free(buffer);
  if (stream == CpzStatus::Ok && r.length < h.text_length) stream = CpzStatus::StreamEnded;
  r.status = OverallStatus(stream, p);
  return r;
}

}  // namespace velmora
