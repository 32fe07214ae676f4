/*
 * Splits script text into tokens on demand: NextToken picks a scanner by the first byte, and the
 * scanner leaves its result in kind plus text, integerValue or floatingValue. Bytes come through
 * NextByte, either from a caller's text in place or from a file read block by block. Scanners look
 * one byte ahead and give it back with PushBack, so a token ends exactly where the next begins.
 * The Read methods build signed values from tokens, starting at the current one. The two slots
 * hold a copy of the token state, so that a reader can look ahead and return.
 */
#include "script/token_stream.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/play_state.h"
#include "helpers/text_path.h"

namespace velmora {

namespace {

// One above the largest byte, so the end of input can't be mistaken for data; InSet and DigitValue
// both turn it down.
constexpr int kEnd = 256;
constexpr uint32_t kIdentLimit = 133;
constexpr uint32_t kStringLimit = 130;
constexpr uint32_t kIntegerDigits = 41;
// This limit and kExponentEnd count the whole number gathered so far, not one part: 41 integer
// digits and the point leave room for 39 fraction digits.
constexpr uint32_t kFractionEnd = 81;
constexpr uint32_t kExponentEnd = 121;
constexpr uint32_t kLineLimit = 133;

// The line counter stops at the largest 32-bit count instead of overflowing on a huge input.
void CountLine(int32_t& line) {
  if (line < INT32_MAX) ++line;
}

// A script's numbers always take a point, while a program's locale may take a comma: the toolkit
// adopts the user's (LC_NUMERIC=de_DE read "2.5" as 2). Built once; never freed.
double ParseDecimal(const char* text) {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  // If the "C" locale can't be made, the number is read by the program's current locale.
  return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// Bit sets over the bytes 0 to 127: identifier start (A-Z a-z _), continuation (also 0-9).
constexpr uint32_t kIdentStart[4] = {0x00000000u, 0x00000000u, 0x87FFFFFEu, 0x07FFFFFEu};
// Each word covers 32 bytes: the digits '0' to '9' are 48 to 57, thus bits 16 to 25 of the second
// word, 0x03FF0000.
constexpr uint32_t kIdentContinue[4] = {0x00000000u, 0x03FF0000u, 0x87FFFFFEu, 0x07FFFFFEu};

bool InSet(const uint32_t* set, int byte) {
  // The range test must come first: bytes from 128 up and kEnd would index past the four words.
  return byte >= 0 && byte < 128 && BitTest(set, static_cast<uint32_t>(byte)) != 0;
}
bool IsDigit(int byte) { return byte >= '0' && byte <= '9'; }

int DigitValue(int byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  // Larger than any base, so the one test "digit >= base" also stops at bytes that are no digit.
  return 99;
}

// Unsigned 32-bit value of the digits, 4294967295 when larger.
uint32_t Saturate(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// The old text is freed before source is copied, so source must not point into the text that slot
// holds.
void Replace(char** slot, const char* source) {
  std::free(*slot);
  *slot = source ? helpers::dup_text(source) : nullptr;
}

}  // namespace

// Reads source in place without copying it, so the text must outlive the stream. A null source
// behaves as an empty text: the first NextToken gives TokEnd.
TokenStream::TokenStream(const char* source)
    : options(BufferNotOwned), kind(0), integerValue(0), line(1), capacity(0), fill(0),
      position(0), slotAKind(0), slotAIntegerValue(0), slotALine(0), slotAPosition(0),
      slotBKind(0), slotBIntegerValue(0), slotBLine(0), slotBPosition(0), file(nullptr),
      floatingValue(0.0), slotAFloatingValue(0.0), slotBFloatingValue(0.0), text(nullptr),
      slotAText(nullptr), slotBText(nullptr),
      buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(source))), memorySource_(true) {
  // Positions are 32-bit: a text beyond that is cut.
  const size_t length = source ? std::strlen(source) : 0;
  const uint32_t cut = length > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(length);
  capacity = cut;
  fill = static_cast<int32_t>(cut);
}

// Starts with an empty buffer; until AttachFile supplies a file, the stream is at its end.
TokenStream::TokenStream(uint32_t bufferSize)
    : options(0), kind(0), integerValue(0), line(1), capacity(bufferSize), fill(0), position(0),
      slotAKind(0), slotAIntegerValue(0), slotALine(0), slotAPosition(0), slotBKind(0),
      slotBIntegerValue(0), slotBLine(0), slotBPosition(0), file(nullptr), floatingValue(0.0),
      slotAFloatingValue(0.0), slotBFloatingValue(0.0), text(nullptr), slotAText(nullptr),
      slotBText(nullptr), buffer(nullptr), memorySource_(false) {
  // fill and position are signed 32-bit, so one block must not be larger than they can count.
  if (capacity > INT32_MAX) capacity = INT32_MAX;
  // At least one byte is requested, so that null can only mean a failed allocation, which then
  // leaves capacity 0 and a stream at its end.
  buffer = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
  if (!buffer) capacity = 0;
}

TokenStream::~TokenStream() {
  // memorySource_ protects the caller's text even if BufferNotOwned has been cleared from options.
  if (!(options & BufferNotOwned) && !memorySource_) std::free(buffer);
  std::free(text);
  std::free(slotAText);
  std::free(slotBText);
  if (file) std::fclose(file);
}

// On success the stream owns the file and closes it, either here when another replaces it or in
// the destructor. On false the caller still owns source.
bool TokenStream::AttachFile(std::FILE* source) {
  // A refill would write file data over the caller's text.
  if (memorySource_) return false;
  if (file && file != source) std::fclose(file);
  file = source;
  return true;
}

// Returns 0 to 255, or kEnd. Afterwards position is one past the byte returned, which is why the
// scanners take position - 1 as its offset.
int TokenStream::NextByte() {
  if (position < fill) return buffer[position++];
  if (!file || !buffer || capacity == 0) return kEnd;
  // The refill overwrites the previous block, so only the byte read last can be pushed back, and
  // in a file stream position counts from the start of the current block.
  const size_t got = std::fread(buffer, 1, capacity, file);
  fill = static_cast<int32_t>(got);
  position = 0;
  if (got == 0) return kEnd;
  position = 1;
  return buffer[0];
}

// Only ever follows a read; after the end of input the stream stays at the end.
void TokenStream::PushBack(int byte) {
  // Reading kEnd moved nothing, so stepping back would repeat the last real byte: for the text
  // "7", the 7 would be scanned again without end.
  if (byte != kEnd && position > 0) --position;
}

void TokenStream::SetText(const char* gathered) { Replace(&text, gathered); }

// The caller must free the result. PlayStatement uses this to keep the notes while scanning on to
// the lyrics, which would otherwise replace them.
char* TokenStream::TakeText() {
  char* taken = text;
  text = nullptr;
  return taken;
}

// Only kind is set for every token; text and the values stay from earlier tokens. After "Play" and
// "(", text still holds "Play", and AssignedValue relies on integerValue staying in the same way.
int32_t TokenStream::NextToken() {
  for (;;) {
    const int c = NextByte();
    if (c == kEnd) return kind = TokEnd;
    // CR alone counts as a line end. LF is dropped below with the other control bytes and doesn't
    // end a // comment, hence NormaliseSongText before the scan.
    if (c == 13) {
      CountLine(line);
      if (options & LineTokens) return kind = TokLineEnd;
      continue;
    }
    // Outside strings, character literals and comments, spaces, control bytes and all bytes above
    // 126 separate tokens and are otherwise ignored.
    if (c < 33 || c > 126) continue;
    // A slash may open a comment, which is no token, so its report waits until the next byte has
    // been seen.
    if (observer && c != '/') observer->Scanned(ScanEvent::TokenStart, position - 1);
    if (InSet(kIdentStart, c)) return ScanIdentifier(c);
    // DotNotNumber concerns a leading point only: with it ".5" gives '.' and 5, while "1.5" is
    // still one number.
    if (IsDigit(c) || (c == '.' && !(options & DotNotNumber))) return ScanNumber(c);
    switch (c) {
      case '"':
        if (options & QuoteAsChar) return kind = '"';
        return ScanString();
      case '\'':
        return ScanCharLiteral();
      case '/': {
        const int32_t slash = position - 1;
        const int next = NextByte();
        if (next == '*') {
          int previous = 0;
          for (;;) {
            const int b = NextByte();
            if (b == kEnd && observer) observer->Scanned(ScanEvent::CommentUnclosed, slash);
            if (b == kEnd) return kind = TokEnd;
            // Lines inside a block comment are counted but give no TokLineEnd, even with
            // LineTokens.
            if (b == 13) CountLine(line);
            if (previous == '*' && b == '/') break;
            previous = b;
          }
          continue;
        }
        if (next == '/') {
          int b;
          do {
            b = NextByte();
            if (b == kEnd) return kind = TokEnd;
          } while (b != 13);
          // The CR that ends the comment also ends the line, so it is treated as a bare CR is
          // above.
          CountLine(line);
          if (options & LineTokens) return kind = TokLineEnd;
          continue;
        }
        PushBack(next);
        if (observer) observer->Scanned(ScanEvent::TokenStart, slash);
        return kind = '/';
      }
      case '<': case '=': case '>': case '&': case '|': case '!':
        return ScanOperator(c);
      default:
        return kind = c;
    }
  }
}

// Takes at most 133 bytes: 140 letters in a row give an identifier of 133 and another of 7.
int32_t TokenStream::ScanIdentifier(int first) {
  char scratch[kTokenScratch];
  uint32_t n = 0;
  scratch[n++] = static_cast<char>(first);
  // At the limit the next byte is left unread; it begins the next token.
  while (n < kIdentLimit) {
    const int b = NextByte();
    if (InSet(kIdentContinue, b) || (b == '\'' && (options & ApostropheInIdent))) {
      scratch[n++] = static_cast<char>(b);
    } else {
      PushBack(b);
      break;
    }
  }
  scratch[n] = '\0';
  SetText(scratch);
  return kind = TokIdent;
}

// Reads the digits after "0x" and the like. Returns -1 for a letter that names no base, before
// reading anything, so that ScanNumber can still push the letter back.
int32_t TokenStream::ScanBased(int letter) {
  int base, limit;
  switch (letter) {
    case 'B': case 'b': base = 2, limit = 32; break;
    case 'D': case 'd': base = 10, limit = 10; break;
    case 'O': case 'o': base = 8, limit = 12; break;
    case 'X': case 'x': base = 16, limit = 8; break;
    default: return -1;
  }
  uint64_t value = 0;
  // Digits past the limit start the next token: "0x123456789" gives 0x12345678 and then 9. No
  // digits at all gives 0. The limits also keep value far below 64 bits.
  for (int count = 0; count < limit; ++count) {
    const int b = NextByte();
    const int digit = DigitValue(b);
    if (b == kEnd || digit >= base) {
      PushBack(b);
      break;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // Ten decimal or twelve octal digits can exceed 32 bits: "0d9999999999" gives 4294967295.
  integerValue = Saturate(value);
  return kind = TokInt;
}

// b is always the byte after those gathered; whichever byte stops the number is pushed back once,
// at the end.
int32_t TokenStream::ScanNumber(int first) {
  char scratch[kTokenScratch];
  uint32_t n = 0;
  scratch[n++] = static_cast<char>(first);
  int b = NextByte();
  int32_t numberKind = TokInt;

  // This comes before the exponent test, so "0e5" is the integer 0 and the identifier e5, while
  // "0.0e5" is one number.
  if (first == '0' && InSet(kIdentStart, b)) {
    if (ScanBased(b) >= 0) return kind;
    // Any other letter: the integer 0, and the letter starts the next token.
    PushBack(b);
    integerValue = 0;
    return kind = TokInt;
  }

  if (first == '.') {
    if (!IsDigit(b)) {
      PushBack(b);
      return kind = '.';
    }
    numberKind = TokDouble;
    while (IsDigit(b) && n < kFractionEnd) {
      scratch[n++] = static_cast<char>(b);
      b = NextByte();
    }
  } else {
    while (IsDigit(b) && n < kIntegerDigits) {
      scratch[n++] = static_cast<char>(b);
      b = NextByte();
    }
    if (b == '.') {
      numberKind = TokDouble;
      // The point alone makes it a double, so "2." gives 2.0.
      scratch[n++] = '.';
      b = NextByte();
      while (IsDigit(b) && n < kFractionEnd) {
        scratch[n++] = static_cast<char>(b);
        b = NextByte();
      }
    }
  }

  if (b == 'e' || b == 'E') {
    numberKind = TokDouble;
    scratch[n++] = static_cast<char>(b);
    b = NextByte();
    if (b == '+' || b == '-') {
      scratch[n++] = static_cast<char>(b);
      b = NextByte();
    }
    while (IsDigit(b) && n < kExponentEnd) {
      scratch[n++] = static_cast<char>(b);
      b = NextByte();
    }
  }
  PushBack(b);
  scratch[n] = '\0';

  if (numberKind == TokInt) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
      value = value * 10 + static_cast<uint64_t>(scratch[i] - '0');
      // Stopping at the first value above 32 bits keeps the 64-bit product from overflowing on up
      // to 41 digits; Saturate then gives 4294967295.
      if (value > 0xFFFFFFFFull) break;
    }
    integerValue = Saturate(value);
  } else {
    // strtod takes the longest prefix that is a number, so "1e" and "1e+" read as 1.0.
    floatingValue = ParseDecimal(scratch);
  }
  return kind = numberKind;
}

// Keeps escapes as written, backslash included, since FormatSongText resolves them later. Here a
// backslash only keeps the quote after it from ending the literal.
int32_t TokenStream::ScanString() {
  const int32_t quote = position - 1;
  char scratch[kTokenScratch];
  uint32_t n = 0;
  bool afterBackslash = false;
  for (;;) {
    if (n == kStringLimit) {
      // An over-long literal loses the byte after its 130th; the rest is scanned as text.
      if (observer && position < fill) observer->Scanned(ScanEvent::StringTooLong, position);
      // For a literal of exactly 130 bytes this takes the closing quote. A CR lost here must still
      // be counted.
      if (NextByte() == 13) CountLine(line);
      break;
    }
    const int b = NextByte();
    if (b == kEnd && observer) observer->Scanned(ScanEvent::StringUnclosed, quote);
    if (b == 255 && observer) observer->Scanned(ScanEvent::StringEndedBy255, position - 1);
    // Byte 255 ends the literal as the end of input does, but it is consumed and scanning goes on
    // after it.
    if (b == kEnd || b == 255) break;
    if (b == '"' && !afterBackslash) break;
    // A literal may run over several lines; the CR is counted and also stays in the text.
    if (b == 13) CountLine(line);
    scratch[n++] = static_cast<char>(b);
    afterBackslash = b == '\\';
  }
  scratch[n] = '\0';
  SetText(scratch);
  return kind = TokString;
}

// Gives the byte's value as an integer: 'A' is 65. The closing quote is optional, and any other
// byte in its place is left for the next token.
int32_t TokenStream::ScanCharLiteral() {
  const int b = NextByte();
  if (b == kEnd) return kind = '\'';
  integerValue = static_cast<uint32_t>(b);
  const int close = NextByte();
  if (close != '\'') PushBack(close);
  return kind = TokInt;
}

// Joins two bytes when they form a known pair, else leaves the second unread: "<5" gives '<' and
// then 5. "==" is a kind of its own, so Assignment doesn't take it for "=".
int32_t TokenStream::ScanOperator(int first) {
  const int b = NextByte();
  int32_t pair = 0;
  switch (first) {
    case '<': pair = b == '=' ? TokLessEqual : 0; break;
    case '=': pair = b == '=' ? TokEqualEqual : 0; break;
    case '>': pair = b == '=' ? TokGreaterEqual : 0; break;
    case '&': pair = b == '&' ? TokAndAnd : 0; break;
    case '|': pair = b == '|' ? TokOrOr : 0; break;
    case '!': pair = b == '=' ? TokNotEqual : 0; break;
  }
  if (pair) return kind = pair;
  PushBack(b);
  return kind = first;
}

// Stays put if the current token already ends the line. Without LineTokens no line end is
// reported, and this runs to the end of the input.
void TokenStream::SkipToEndOfLine() {
  while (kind != TokEnd && kind != TokLineEnd) NextToken();
}

// Expects the value's first token to be current and leaves the one after it current. On false,
// *value is unchanged but any sign has been consumed.
bool TokenStream::ReadSignedInt(int32_t* value) {
  const bool negative = kind == '-';
  if (negative) NextToken();
  if (kind == '+') NextToken();
  if (kind != TokInt) return false;
  // Negating as unsigned is defined for every value: 5 becomes 4294967291, which reads as -5 in
  // signed 32 bits.
  const uint32_t v = negative ? 0u - integerValue : integerValue;
  *value = static_cast<int32_t>(v);
  NextToken();
  return true;
}

bool TokenStream::ReadSignedDouble(double* value) {
  const bool negative = kind == '-';
  if (negative) NextToken();
  if (kind == '+') NextToken();
  // An integer such as 2 is refused here; ReadNumber accepts both kinds.
  if (kind != TokDouble) return false;
  *value = negative ? -floatingValue : floatingValue;
  NextToken();
  return true;
}

bool TokenStream::ReadNumber(double* value) {
  const bool negative = kind == '-';
  if (negative) NextToken();
  if (kind == '+') NextToken();
  if (kind == TokDouble) {
    *value = negative ? -floatingValue : floatingValue;
  } else if (kind == TokInt) {
    // Integers go through signed 32 bits as in ReadSignedInt, so 4294967295 gives -1.0.
    const uint32_t v = negative ? 0u - integerValue : integerValue;
    *value = static_cast<double>(static_cast<int32_t>(v));
  } else {
    return false;
  }
  NextToken();
  return true;
}

// Reads raw bytes from the current position, not tokens, and leaves kind alone. The result belongs
// to the stream and lasts until text is next replaced. An empty line and the end of input both
// give "".
const char* TokenStream::ReadLine() {
  char scratch[kTokenScratch];
  uint32_t n = 0;
  // Only the printable bytes kept count towards the limit; once it is reached, the rest of the
  // line stays unread.
  while (n < kLineLimit) {
    const int b = NextByte();
    if (b == kEnd || b == 13) break;
    if (b >= 32 && b <= 126) scratch[n++] = static_cast<char>(b);
  }
  scratch[n] = '\0';
  SetText(scratch);
  return text;
}

// Position is saved, not the input itself, so for a file the slot is good only until the buffer is
// refilled.
void TokenStream::SaveSlotA() {
  slotAKind = kind, slotAIntegerValue = integerValue, slotALine = line, slotAPosition = position;
  slotAFloatingValue = floatingValue;
  // The slot gets its own copy, because the next identifier or string frees text.
  Replace(&slotAText, text);
}

void TokenStream::SaveSlotB() {
  slotBKind = kind, slotBIntegerValue = integerValue, slotBLine = line, slotBPosition = position;
  slotBFloatingValue = floatingValue;
  Replace(&slotBText, text);
}

// The slot keeps its contents, so the same place can be returned to repeatedly.
void TokenStream::RestoreSlotA() {
  kind = slotAKind, integerValue = slotAIntegerValue, line = slotALine, position = slotAPosition;
  floatingValue = slotAFloatingValue;
  Replace(&text, slotAText);
}

void TokenStream::RestoreSlotB() {
  kind = slotBKind, integerValue = slotBIntegerValue, line = slotBLine, position = slotBPosition;
  floatingValue = slotBFloatingValue;
  Replace(&text, slotBText);
}

// out must hold kTokenTextBuffer bytes; longer token text is cut to fit, and out itself is
// returned.
char* TokenStream::TokenText(char* out) const {
  const char* shown = text ? text : "";
  switch (kind) {
    case TokIdent: std::snprintf(out, kTokenTextBuffer, "IDENT \"%s\"", shown); break;
    case TokString: std::snprintf(out, kTokenTextBuffer, "STRING \"%s\"", shown); break;
    case TokInt: std::snprintf(out, kTokenTextBuffer, "INT %lu", static_cast<unsigned long>(integerValue)); break;
    case TokDouble: std::snprintf(out, kTokenTextBuffer, "DOUBLE %g", floatingValue); break;
    case TokLessEqual: std::snprintf(out, kTokenTextBuffer, "OP '<='"); break;
    case TokEqualEqual: std::snprintf(out, kTokenTextBuffer, "OP '=='"); break;
    case TokGreaterEqual: std::snprintf(out, kTokenTextBuffer, "OP '>='"); break;
    case TokAndAnd: std::snprintf(out, kTokenTextBuffer, "OP '&&'"); break;
    case TokOrOr: std::snprintf(out, kTokenTextBuffer, "OP '||'"); break;
    case TokNotEqual: std::snprintf(out, kTokenTextBuffer, "OP '!='"); break;
    case TokLineEnd: std::snprintf(out, kTokenTextBuffer, "<CR>"); break;
    default: std::snprintf(out, kTokenTextBuffer, "OP '%c'", static_cast<char>(kind)); break;
  }
  return out;
}

}  // namespace velmora
