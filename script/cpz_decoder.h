// CPZ files: a 20-byte header followed by the song text, stored or LZW-compressed with codes that
// grow from literal width + 1 to 12 bits and leaf slots recycled once the table is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/song_file.h"

namespace velmora {

constexpr size_t kCpzHeaderSize = 20;
constexpr uint32_t kLzwSlotCount = 4096;
constexpr uint32_t kLzwStackSize = 4096;
constexpr uint32_t kLzwMaxWidth = 12;

// Little-endian header fields; the other eight bytes are not interpreted.
struct CpzHeader {
  uint32_t total_length = 0;  // whole file, header included; the code stream ends there
  uint32_t text_length = 0;   // bytes of the expanded text
  uint16_t method = 0;        // 0 stored, 1 LZW 7-bit literals, 2 LZW 8-bit literals
};

// False when the image is shorter than the header.
bool ReadCpzHeader(const uint8_t* image, size_t size, CpzHeader* header);

// One value per defect. HeaderTooShort and UnknownMethod give no text, nor does OutOfMemory when
// nothing could be allocated; every other outcome gives the text as far as it was expanded.
enum class CpzStatus {
  Ok,
  HeaderTooShort,          // the image is shorter than the 20-byte header
  UnknownMethod,           // method above 2
  TotalLengthTooSmall,     // the header's total length is below 20: there is no data
  TotalLengthBeyondImage,  // the header's total length is past the end of the image (cut short)
  StoredDataShort,         // method 0: fewer data bytes than the text length
  StreamEnded,             // the code stream ends before the text length is reached
  CodeOutOfRange,          // a code names a slot that holds no string yet
  SelfReference,           // a string refers to itself and cannot be expanded
  OutOfMemory,             // the text could not be allocated
};

const char* DescribeCpzStatus(CpzStatus status);

struct CpzDecodeResult {
  SongTextPtr text;  // NUL-terminated; ends where decoding stopped
  size_t length = 0;
  CpzStatus status = CpzStatus::Ok;
  CpzHeader header;  // as read; all zero when the image is shorter than the header
};

// Expands a whole CPZ image. Pure: reads only image[0, size) and keeps nothing.
CpzDecodeResult DecodeCpzImage(const uint8_t* image, size_t size);

// Takes the next piece of the text; false stops the expansion.
using CpzWriteFn = bool (*)(void* context, const uint8_t* bytes, size_t count);

struct CpzStreamResult {
  uint64_t length = 0;  // bytes handed to write
  CpzStatus status = CpzStatus::Ok;
  CpzHeader header;
  bool write_failed = false;  // write returned false; status and length are then incomplete
};

constexpr uint32_t kCpzStreamWindow = 256 * 1024;

// Expands a whole CPZ image as DecodeCpzImage does, to the same text and status, but through a
// window of about `window` bytes that slides along the text, handing each piece to write in
// order: memory stays small and every byte is touched while it is still in the cache.
CpzStreamResult StreamCpzImage(const uint8_t* image, size_t size, CpzWriteFn write, void* context,
                               uint32_t window = kCpzStreamWindow);

// 1 when every byte is below 128, else 2.
int ChooseCpzMethod(const uint8_t* bytes, size_t count);

// ---- LZW decoder --------------------------------------------------------------------------
// A slot reference is a slot number; 0 is none (slots below the literal count are never used).
// Recycling needs only to know which codes are the prefix of no slot (leaves), so instead of a
// chain of slots per prefix code the decoder counts them: a count of 0 is an empty chain.
struct LzwSlot {
  uint16_t prefix;  // code of the string without its last byte
  uint8_t suffix;   // the string's last byte
  uint8_t counted;  // 1 while the slot is counted under its prefix (in its chain); exact between calls
};

struct LzwDecoder {
  uint64_t bit_limit;        // 8 x total length: first bit past the stream
  uint64_t bit_position;     // next bit to read; 160 at the start
  const uint8_t* source;     // the whole image, not owned; bit_limit / 8 bytes are readable
  uint32_t output_capacity;  // room in output
  uint32_t output_count;     // bytes written so far
  uint8_t* output;           // not owned
  int32_t literal_width;     // 7 or 8
  uint32_t literal_count;    // N: codes below it are literal bytes
  uint16_t current_slot;     // the slot the next new string goes into
  uint16_t reserved_slot;    // current after the next AdvanceSlot
  uint32_t code_width;       // W, width of the next code, at most 12
  // The stack grows downwards from stack_base + 4096, so its bytes lie in output order.
  uint8_t* stack_top;
  uint8_t* stack_base;  // owned, 4096 bytes; null for a decoder made without one
  int32_t next_free;    // F
  int32_t width_limit;  // T = 2 to the W
  int32_t previous_code;  // P, -1 before the first code
  int32_t pending;        // a string was stored since the latest AdvanceSlot
  uint8_t last_first_byte;  // B
  LzwSlot slots[kLzwSlotCount];
  // Number of slots whose prefix is the code (0: a leaf), searched eight at a time; the eight
  // entries past the table are 1, so that a search never takes them for leaves.
  uint16_t child_count[kLzwSlotCount + 8];
  // Where each slot's string was last written, as a text position (output[0] is text position
  // output_origin), so that it can be copied from there rather than walked; kept up to date only
  // for strings longer than their entry in string_bytes, which hold the shorter ones whole. Both
  // are trusted only until a slot that is about to be recycled, or the slot being filled, becomes
  // a prefix (walk_only), or when the first code is no literal: after that strings can change
  // under their slots or refer to themselves.
  uint32_t string_start[kLzwSlotCount];
  // Bytes 0-13: the first 14 bytes of the code's string (all of a shorter one, then zeros), so
  // that most strings are written from here rather than read back from the text; bytes 14-15: the
  // string's length, little-endian.
  alignas(16) uint8_t string_bytes[kLzwSlotCount][16];
  uint32_t previous_start;   // text position of the previous code's string
  uint32_t previous_length;  // and its length
  int32_t walk_only;
  // Text position of output[0]. A caller that streams the text may, between calls, drop the
  // bytes it has taken from the front of output and raise this by their number; strings that lay
  // in them are walked (and then copied from where they were walked to).
  uint32_t output_origin;
  // When not 0, LzwDecode also returns (Ok) between two codes once output_count reaches it.
  uint32_t output_stop;
};

// One zero-filled allocation (plus the stack when asked for); null when out of memory.
LzwDecoder* CreateLzwDecoder(bool with_stack, bool seven_bit_literals);
void DestroyLzwDecoder(LzwDecoder* decoder);

// Makes the reserved slot current and reserves the next one (recycling a leaf at width 12).
void AdvanceSlot(LzwDecoder& d);

// Stores prefix and suffix in the current slot and counts it under its prefix.
void StoreCurrentSlot(LzwDecoder& d, uint32_t prefix, uint8_t suffix);

// Runs until the output is full (Ok) or the stream is spent or damaged (the reason). A later call
// continues with more output room: the same output, or a moved copy of it (realloc), with a
// larger capacity, or a window slid along the text (output_origin). A decoder without a stack
// decodes nothing (StreamEnded).
CpzStatus LzwDecode(LzwDecoder& d);

// Bit j of the code is bit (first + j) of the bit string, 1 <= width <= 32.
uint32_t ReadCode(const uint32_t* bits, uint32_t first, int width);

}  // namespace velmora
