// The token scanner: splits program-like text into identifiers, string literals, integers,
// floating-point numbers, two-character operators and single characters. It reads a text in
// memory or a byte buffer that it refills from an open file, and knows nothing of songs.
#pragma once

#include <cstdint>
#include <cstdio>

namespace velmora {

// Option bits of TokenStream::options.
enum TokenOption : uint32_t {
  LineTokens = 1,         // a line end between tokens, and the one ending a // comment, is kind 13
  DotNotNumber = 2,       // "." never starts a number
  ApostropheInIdent = 4,  // an apostrophe after the first character belongs to an identifier
  QuoteAsChar = 8,        // a double quote is the token 34; no string literals
  BufferNotOwned = 16,    // the buffer is the caller's; clean-up does not free it
};

// Token kinds; any other kind is a single character, its byte value.
enum TokenKind : int32_t {
  TokEnd = 0,
  TokIdent = 1,
  TokString = 2,
  TokInt = 3,
  TokDouble = 4,
  TokLessEqual = 5,
  TokEqualEqual = 6,
  TokGreaterEqual = 7,
  TokAndAnd = 8,
  TokOrOr = 9,
  TokNotEqual = 10,
  TokLineEnd = 13,
};

// What the scanner tells an observer, with a position in the buffer: where a token begins, the
// byte an over-long string literal drops, and where an unclosed string literal or block comment
// begins (both run to the end of the input).
enum class ScanEvent { TokenStart, StringTooLong, StringUnclosed, StringEndedBy255, CommentUnclosed };

// For tools that check scripts; the scanner calls it only when one is attached.
class TokenObserver {
 public:
  virtual ~TokenObserver() = default;
  virtual void Scanned(ScanEvent event, int32_t position) = 0;
};

constexpr uint32_t kTokenScratch = 134;     // one token's characters and its NUL
constexpr uint32_t kTokenTextBuffer = 142;  // room TokenText needs

class TokenStream {
 public:
  // Memory source over a NUL-terminated text that stays the caller's and is never written.
  explicit TokenStream(const char* text);
  // Buffer source: an n-byte buffer refilled from the file attached with AttachFile.
  explicit TokenStream(uint32_t bufferSize);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  // Gives the stream an open file to refill its buffer from; the stream closes it at clean-up
  // (and closes a file attached before). Only for a stream made with a buffer: returns false,
  // and leaves file alone, for a memory source, whose text must not be overwritten.
  bool AttachFile(std::FILE* source);

  int NextByte();  // 0 to 255, or 256 at the end of input
  int32_t NextToken();
  void SkipToEndOfLine();
  bool ReadSignedInt(int32_t* value);
  bool ReadSignedDouble(double* value);
  bool ReadNumber(double* value);
  const char* ReadLine();
  void SaveSlotA();
  void SaveSlotB();
  void RestoreSlotA();
  void RestoreSlotB();
  // Describes the current token in buffer, which must hold kTokenTextBuffer bytes.
  char* TokenText(char* buffer) const;

  // Hands the current text over to the caller (free it with free()); the stream no longer has it.
  char* TakeText();

  uint32_t options;
  int32_t kind;
  uint32_t integerValue;
  int32_t line;
  uint32_t capacity;
  int32_t fill;
  int32_t position;
  int32_t slotAKind;
  uint32_t slotAIntegerValue;
  int32_t slotALine;
  int32_t slotAPosition;
  int32_t slotBKind;
  uint32_t slotBIntegerValue;
  int32_t slotBLine;
  int32_t slotBPosition;
  std::FILE* file;
  double floatingValue;
  double slotAFloatingValue;
  double slotBFloatingValue;
  char* text;
  char* slotAText;
  char* slotBText;
  unsigned char* buffer;
  TokenObserver* observer = nullptr;  // not owned; none while the player scans

 private:
  void PushBack(int byte);
  void SetText(const char* gathered);
  int32_t ScanIdentifier(int first);
  int32_t ScanNumber(int first);
  int32_t ScanBased(int letter);
  int32_t ScanString();
  int32_t ScanCharLiteral();
  int32_t ScanOperator(int first);

  bool memorySource_;
};

}  // namespace velmora
