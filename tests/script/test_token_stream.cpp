// The token scanner over memory texts and over file-refilled buffers.
#include "script/token_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/helpers/comma_locale.h"
#include "tests/helpers/temp_dir.h"

namespace velmora {
namespace {

// The result is copied into a std::string before the local buffer goes out of scope.
std::string Describe(const TokenStream& ts) {
  char out[kTokenTextBuffer];
  return ts.TokenText(out);
}

// Every token up to the end of input, as TokenText gives it.
std::vector<std::string> Scan(const std::string& input, uint32_t options = 0) {
  TokenStream ts(input.c_str());
  // Added with OR, because the memory constructor has already set BufferNotOwned and an assignment
  // would drop it.
  ts.options |= options;
  std::vector<std::string> tokens;
  // The guard turns a scanner that never reaches TokEnd into a failed comparison instead of a
  // hang.
  for (int guard = 0; guard < 10000 && ts.NextToken() != TokEnd; ++guard)
    tokens.push_back(Describe(ts));
  return tokens;
}

// One input with the option bits to add and the complete list of tokens expected from it, in
// TokenText form.
struct ScanCase {
  const char* name;
  std::string input;
  uint32_t options;
  std::vector<std::string> tokens;
};

// The longest text one string token holds. In String135 the token stops after these 130 bytes, the
// next byte "b" is dropped, "cdef" is scanned as an identifier, and the closing quote then opens a
// new, empty string. With exactly 130 bytes the closing quote is still taken as the end.
const std::string k130(130, 'a');
// The longest identifier. Unlike an overlong string it loses nothing: the 134th character starts
// the next token, which may be of another kind, as in Identifier133ThenDigit.
const std::string kIdent133 = std::string(133, 'x');

// Digit limits split a number and value limits clamp it. 0x123456789 takes eight hex digits,
// 0x12345678 = 305419896, and leaves 9 as its own token; 33 binary ones give 32 ones and then a 1.
// 4294967296 is one too large for 32 bits and becomes 4294967295. A backslash before a quote keeps
// the string open even when another backslash stands before it, so "a\\"b" is one token. Only a
// carriage return ends a line comment; a line feed does not.
const ScanCase kScanCases[] = {
    {"Empty", "", 0, {}},
    {"BlanksTabsLineFeedsOnly", " \t\n\n  \t", 0, {}},
    {"HexUpperPrefix", "0x1F", 0, {"INT 31"}},
    {"HexLowerDigits", "0X1f", 0, {"INT 31"}},
    {"Binary", "0b101", 0, {"INT 5"}},
    {"Octal", "0o17", 0, {"INT 15"}},
    {"DecimalPrefix", "0d42", 0, {"INT 42"}},
    {"LeadingZero", "09", 0, {"INT 9"}},
    {"HexNineDigits", "0x123456789", 0, {"INT 305419896", "INT 9"}},
    {"HexNoDigits", "0x;", 0, {"INT 0", "OP ';'"}},
    {"BinaryOverLimit", "0b" + std::string(33, '1'), 0, {"INT 4294967295", "INT 1"}},
    {"DecimalPrefixTooLarge", "0d9999999999", 0, {"INT 4294967295"}},
    {"OctalTooLarge", "0o777777777777", 0, {"INT 4294967295"}},
    {"ZeroThenE", "0e1", 0, {"INT 0", "IDENT \"e1\""}},
    {"Exponent", "1e1", 0, {"DOUBLE 10"}},
    {"ZeroThenZ", "0z", 0, {"INT 0", "IDENT \"z\""}},
    {"ZeroThenUnderscore", "0_a", 0, {"INT 0", "IDENT \"_a\""}},
    {"LeadingDot", ".5", 0, {"DOUBLE 0.5"}},
    {"LeadingDotNotNumber", ".5", DotNotNumber, {"OP '.'", "INT 5"}},
    {"DotBeforeLetter", ".x", 0, {"OP '.'", "IDENT \"x\""}},
    {"DotAtEnd", "a.", 0, {"IDENT \"a\"", "OP '.'"}},
    {"FractionStillReadWithDotNotNumber", "1.5", DotNotNumber, {"DOUBLE 1.5"}},
    {"TwoDots", "1.2.3", 0, {"DOUBLE 1.2", "DOUBLE 0.3"}},
    {"DigitsThenLetters", "12abc", 0, {"INT 12", "IDENT \"abc\""}},
    {"TwoToThe32", "4294967296", 0, {"INT 4294967295"}},
    {"Largest32", "4294967295", 0, {"INT 4294967295"}},
    {"BareExponent", "1e", 0, {"DOUBLE 1"}},
    {"BareExponentSign", "1e+", 0, {"DOUBLE 1"}},
    {"NegativeExponent", "2.5e-1x", 0, {"DOUBLE 0.25", "IDENT \"x\""}},
    {"FractionThenExponent", "3.E2", 0, {"DOUBLE 300"}},
    {"IntegerDigitLimit", "1" + std::string(41, '0'), 0, {"INT 4294967295", "INT 0"}},
    {"FractionLimit", "0." + std::string(79, '1') + "22", 0, {"DOUBLE 0.111111", "INT 22"}},
    {"ExponentLimit", "1e" + std::string(125, '0'), 0, {"DOUBLE 1", "INT 0"}},
    {"NumberNeverSigned", "-5+2", 0, {"OP '-'", "INT 5", "OP '+'", "INT 2"}},
    {"AssignmentAtEnd", "x = 12", 0, {"IDENT \"x\"", "OP '='", "INT 12"}},
    {"OperatorAtEnd", "x <", 0, {"IDENT \"x\"", "OP '<'"}},
    {"CharLiteral", "'A'", 0, {"INT 65"}},
    {"CharLiteralUnclosed", "'A", 0, {"INT 65"}},
    {"CharLiteralThenIdent", "'AB", 0, {"INT 65", "IDENT \"B\""}},
    {"CharLiteralApostrophe", "'''", 0, {"INT 39"}},
    {"CharLiteralHighByte", "'\xe9'", 0, {"INT 233"}},
    {"CharLiteralNoEscape", "'\\n'", 0, {"INT 92", "IDENT \"n\"", "OP '''"}},
    {"ApostropheAtEnd", "x '", 0, {"IDENT \"x\"", "OP '''"}},
    {"ApostropheSplitsIdent", "don't", 0, {"IDENT \"don\"", "INT 116"}},
    {"ApostropheInIdent", "don't 'x", ApostropheInIdent, {"IDENT \"don't\"", "INT 120"}},
    {"LessEqual", "a<=b", 0, {"IDENT \"a\"", "OP '<='", "IDENT \"b\""}},
    {"Less", "a<b", 0, {"IDENT \"a\"", "OP '<'", "IDENT \"b\""}},
    {"EqualEqual", "a==b", 0, {"IDENT \"a\"", "OP '=='", "IDENT \"b\""}},
    {"Equal", "a=b", 0, {"IDENT \"a\"", "OP '='", "IDENT \"b\""}},
    {"Greater", "> >= >>", 0, {"OP '>'", "OP '>='", "OP '>'", "OP '>'"}},
    {"AndOr", "& && | ||", 0, {"OP '&'", "OP '&&'", "OP '|'", "OP '||'"}},
    {"Not", "! != !!", 0, {"OP '!'", "OP '!='", "OP '!'", "OP '!'"}},
    {"ThreeEquals", "===", 0, {"OP '=='", "OP '='"}},
    {"SingleCharacters", "(),;+-~#@", 0,
     {"OP '('", "OP ')'", "OP ','", "OP ';'", "OP '+'", "OP '-'", "OP '~'", "OP '#'", "OP '@'"}},
    {"Slash", "a/b /", 0, {"IDENT \"a\"", "OP '/'", "IDENT \"b\"", "OP '/'"}},
    {"BlockComment", "a/* b\r c */d", 0, {"IDENT \"a\"", "IDENT \"d\""}},
    {"BlockCommentSlashStarSlash", "/*/ x */y", 0, {"IDENT \"y\""}},
    {"BlockCommentEmpty", "/**/y", 0, {"IDENT \"y\""}},
    {"BlockCommentStars", "/***/y", 0, {"IDENT \"y\""}},
    {"BlockCommentUnclosed", "a /* b", 0, {"IDENT \"a\""}},
    {"LineComment", "a // b c\rd", 0, {"IDENT \"a\"", "IDENT \"d\""}},
    {"LineCommentUnclosed", "a // b", 0, {"IDENT \"a\""}},
    {"LineFeedEndsNoLineComment", "a // b\nc\rd", 0, {"IDENT \"a\"", "IDENT \"d\""}},
    {"String", "\"abc def\"", 0, {"STRING \"abc def\""}},
    {"StringEmpty", "\"\"", 0, {"STRING \"\""}},
    {"StringEscapedQuote", "\"a\\\"b\"", 0, {"STRING \"a\\\"b\""}},
    {"StringBackslashPairThenQuote", "\"a\\\\\"b\" c", 0, {"STRING \"a\\\\\"b\"", "IDENT \"c\""}},
    {"StringUnterminated", "\"abc", 0, {"STRING \"abc\""}},
    {"StringByte255Ends", "\"ab\xff" "cd", 0, {"STRING \"ab\"", "IDENT \"cd\""}},
    {"StringKeepsHighBytes", "\"\xe9t\xe9\"", 0, {"STRING \"\xe9t\xe9\""}},
    {"StringKeepsLineBreaks", "\"a\r\nb\"", 0, {"STRING \"a\r\nb\""}},
    {"QuoteAsChar", "\"a\"", QuoteAsChar, {"OP '\"'", "IDENT \"a\"", "OP '\"'"}},
    {"HighBytesAreBlanks", "ab\xe9\x80\xff" "cd", 0, {"IDENT \"ab\"", "IDENT \"cd\""}},
    {"ControlBytesAreBlanks", "a\x01\x7f\x1f" "b", 0, {"IDENT \"a\"", "IDENT \"b\""}},
    {"Identifier140", std::string(133, 'x') + "yyyyyyy", 0,
     {"IDENT \"" + kIdent133 + "\"", "IDENT \"yyyyyyy\""}},
    {"Identifier133ThenDigit", kIdent133 + "7", 0, {"IDENT \"" + kIdent133 + "\"", "INT 7"}},
    {"String135", "\"" + k130 + "bcdef\"", 0,
     {"STRING \"" + k130 + "\"", "IDENT \"cdef\"", "STRING \"\""}},
    {"String130ThenQuote", "\"" + k130 + "\"x", 0, {"STRING \"" + k130 + "\"", "IDENT \"x\""}},
    {"LineTokensOnCrLf", "a\r\nb", LineTokens, {"IDENT \"a\"", "<CR>", "IDENT \"b\""}},
    {"LineTokensLineComment", "a // c\rb", LineTokens, {"IDENT \"a\"", "<CR>", "IDENT \"b\""}},
    {"LineTokensNotInBlockComment", "a /*\r*/ b", LineTokens, {"IDENT \"a\"", "IDENT \"b\""}},
    {"NoLineTokensByDefault", "a\r\rb", 0, {"IDENT \"a\"", "IDENT \"b\""}},
};

class ScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, Tokens) {
  EXPECT_EQ(Scan(GetParam().input, GetParam().options), GetParam().tokens);
}

// GoogleTest builds the test names from the name field, so each name in the table must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Scanner, ScanTable, testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenStream, MemoryConstructor) {
  const char* text = "abc";
  TokenStream ts(text);
  EXPECT_EQ(ts.options, static_cast<uint32_t>(BufferNotOwned));
  // The length without the closing NUL.
  EXPECT_EQ(ts.capacity, 3u);
  EXPECT_EQ(ts.fill, 3);
  EXPECT_EQ(ts.position, 0);
  EXPECT_EQ(ts.line, 1);
  EXPECT_EQ(ts.kind, 0);
  EXPECT_EQ(ts.text, nullptr);
  EXPECT_EQ(ts.file, nullptr);
  // The stream reads the caller's text in place, so the text must outlive the stream.
  EXPECT_EQ(reinterpret_cast<const char*>(ts.buffer), text);
  EXPECT_FALSE(ts.AttachFile(nullptr));
}

// The end is a state that can be read again and again, not an error. NextByte reports it as 256,
// which no byte value 0 to 255 can equal, and position stays at 1 instead of moving past the text.
TEST(TokenStream, EndOfInputRepeats) {
  TokenStream ts("x");
  EXPECT_EQ(ts.NextToken(), TokIdent);
  EXPECT_EQ(ts.NextToken(), TokEnd);
  EXPECT_EQ(ts.NextToken(), TokEnd);
  EXPECT_EQ(ts.NextByte(), 256);
  EXPECT_EQ(ts.position, 1);
}

// Checks the value fields themselves, because TokenText prints doubles rounded: the table's long
// run of ones shows as 0.111111. The scanned 1.2 must be the same double as the compiler's
// literal, with no tolerance.
TEST(TokenStream, ExactValues) {
  TokenStream ts(".5 1.2 'A' 4294967296 2.5e-1");
  ts.NextToken();
  EXPECT_EQ(ts.floatingValue, 0.5);
  ts.NextToken();
  EXPECT_EQ(ts.floatingValue, 1.2);
  ts.NextToken();
  EXPECT_EQ(ts.integerValue, 65u);
  ts.NextToken();
  EXPECT_EQ(ts.integerValue, 4294967295u);
  ts.NextToken();
  EXPECT_EQ(ts.floatingValue, 0.25);
}

// The windows adopt the user's locale, and one whose decimals take a comma read "2.5" as 2.
TEST(TokenStream, DecimalsTakeAPointWhateverTheLocale) {
  ::test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  if (const std::string why = test::MakeCommaLocale(dir.path()); !why.empty()) GTEST_SKIP() << why;
  const locale_t comma = test::OpenCommaLocale(dir.path());
  ASSERT_NE(comma, static_cast<locale_t>(nullptr)) << "the compiled locale does not load";
  // uselocale changes the calling thread only and returns the locale to put back at the end.
  const locale_t before = uselocale(comma);
  // Under a comma locale strtod stops at the point and gives 2.
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.0) << "the locale does not take a comma, so this shows nothing";
  TokenStream ts("2.5 .25 1.5e2 3. 2,5");
  const double expected[] = {2.5, 0.25, 150.0, 3.0};
  for (double value : expected) {
    EXPECT_EQ(ts.NextToken(), TokDouble);
    EXPECT_EQ(ts.floatingValue, value);
  }
  // A comma stays a separator: 2 and 5 are integers.
  EXPECT_EQ(ts.NextToken(), TokInt);
  EXPECT_EQ(ts.NextToken(), ',');
  // Restored before freelocale, since a locale that is still in use must not be freed.
  uselocale(before);
  freelocale(comma);
}

// Each kind of token writes its own field and leaves the others alone. After "+" the text is still
// "name" and the integer still 7, so a caller must look at kind before it trusts a field.
TEST(TokenStream, ValuesChangeOnlyWithTheirTokens) {
  TokenStream ts("name 7 + 2.5 ; \"lit\" 9");
  ts.NextToken();
  ts.NextToken();
  ts.NextToken();  // "+"
  EXPECT_STREQ(ts.text, "name");
  EXPECT_EQ(ts.integerValue, 7u);
  ts.NextToken();
  ts.NextToken();  // ";"
  EXPECT_EQ(ts.integerValue, 7u);
  EXPECT_EQ(ts.floatingValue, 2.5);
  ts.NextToken();
  ts.NextToken();
  EXPECT_STREQ(ts.text, "lit");
  EXPECT_EQ(ts.floatingValue, 2.5);
}

TEST(TokenStream, CountsLines) {
  // kind and line after each token
  TokenStream ts("a\r\nb \"x\ry\" /* \r\r */ c // z\r d\n e");
  std::vector<std::pair<int, int>> seen;
  while (ts.NextToken() != TokEnd) seen.push_back({ts.kind, ts.line});
  const std::vector<std::pair<int, int>> expected = {
      {TokIdent, 1}, {TokIdent, 2}, {TokString, 3}, {TokIdent, 5}, {TokIdent, 6}, {TokIdent, 6}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ts.line, 6);
}

// A counter near its limit (what 2^31 line ends would bring it to) stops there, by every path
// that counts a line: between tokens, in a string, in both comment forms.
TEST(TokenStream, LineCountStopsAtItsLimit) {
  // Six line ends with room for two. The one inside the string reaches the limit; those in the
  // block comment, after the line comment and at the end must leave it there. A wrapped counter
  // would turn negative and fail the check in the loop.
  TokenStream ts("\r a \"x\ry\" /* \r */ // z\r b\r\r");
  ts.line = INT32_MAX - 2;
  while (ts.NextToken() != TokEnd) EXPECT_GT(ts.line, 0);
  EXPECT_EQ(ts.line, INT32_MAX);
}

// value counts only when ok is true. kindAfter is checked either way: after a success it is the
// token following the number, after a failure the token that could not be used.
struct SignedCase {
  const char* name;
  const char* input;
  bool ok;
  int32_t value;
  int32_t kindAfter;
};

// The accepted order is a minus, then a plus, then the integer. "-+5" is -5, while "+-5" fails
// with the plus already consumed and the minus current. The unsigned token value is taken as 32
// signed bits, so 4294967295 reads as -1, and 2147483648 with a minus gives INT32_MIN.
const SignedCase kSignedIntCases[] = {
    {"Plain", "5 x", true, 5, TokIdent},
    {"Minus", "-5 x", true, -5, TokIdent},
    {"MinusPlus", "-+5", true, -5, TokEnd},
    {"PlusMinusFails", "+-5", false, 0, '-'},
    {"MinusIdentFails", "- x", false, 0, TokIdent},
    {"DoubleFails", "2.5", false, 0, TokDouble},
    {"Largest", "4294967295", true, -1, TokEnd},
    {"Smallest", "-2147483648", true, INT32_MIN, TokEnd},
    {"CharLiteral", "-'A'", true, -65, TokEnd},
};

class SignedIntTable : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedIntTable, Reads) {
  TokenStream ts(GetParam().input);
  // ReadSignedInt starts from the current token, so the first one has to be fetched beforehand.
  ts.NextToken();
  int32_t value = 0;
  EXPECT_EQ(ts.ReadSignedInt(&value), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(value, GetParam().value);
  }
  EXPECT_EQ(ts.kind, GetParam().kindAfter);
}

INSTANTIATE_TEST_SUITE_P(Scanner, SignedIntTable, testing::ValuesIn(kSignedIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same input goes to both readers. value is what each must give if it succeeds.
struct NumberCase {
  const char* name;
  const char* input;
  bool signedDoubleOk;
  bool numberOk;
  double value;
};

// ReadSignedDouble refuses integer tokens, while ReadNumber takes both kinds. An integer goes
// through the signed 32-bit reading first, which is why 4294967295 comes out as -1.0 and not as a
// large double.
const NumberCase kNumberCases[] = {
    {"Double", "2.5", true, true, 2.5},
    {"NegativeDouble", "-2.5", true, true, -2.5},
    {"MinusPlusDouble", "-+.5", true, true, -0.5},
    {"PlusMinusDoubleFails", "+-.5", false, false, 0},
    {"Integer", "7", false, true, 7.0},
    {"NegativeInteger", "-3", false, true, -3.0},
    {"LargestIntegerIsMinusOne", "4294967295", false, true, -1.0},
    {"Identifier", "x", false, false, 0},
};

class NumberTable : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, Reads) {
  double value = 0;
  {
    TokenStream ts(GetParam().input);
    ts.NextToken();
    EXPECT_EQ(ts.ReadSignedDouble(&value), GetParam().signedDoubleOk);
    if (GetParam().signedDoubleOk) {
      EXPECT_EQ(value, GetParam().value);
    }
  }
  // A fresh stream, because the first reader has moved the other one on, even where it failed
  // after a sign.
  TokenStream ts(GetParam().input);
  ts.NextToken();
  EXPECT_EQ(ts.ReadNumber(&value), GetParam().numberOk);
  if (GetParam().numberOk) {
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(ts.kind, TokEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Scanner, NumberTable, testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenStream, ReadLineKeepsPrintableBytes) {
  // The tab, the 0x01 byte and the 0xE9 byte are left out of the line; the blanks and "~" stay.
  TokenStream ts("x abc\tdef\x01 g\xe9~\rnext");
  ts.NextToken();
  EXPECT_STREQ(ts.ReadLine(), " abcdef g~");
  // ReadLine replaces text but leaves kind and line as they were, so the return it consumes is not
  // counted.
  EXPECT_EQ(ts.kind, TokIdent);
  EXPECT_EQ(ts.line, 1);
  EXPECT_STREQ(ts.text, " abcdef g~");
  EXPECT_EQ(ts.NextToken(), TokIdent);
  EXPECT_STREQ(ts.text, "next");
  // At the end of input the result is an empty string, not null.
  EXPECT_STREQ(ts.ReadLine(), "");
  EXPECT_EQ(ts.kind, TokIdent);
}

TEST(TokenStream, ReadLineStopsAfter133Bytes) {
  // The line has 140 bytes before its return. The first call gives 133 of them and the second the
  // other 7, so a long line comes in pieces and nothing is lost. The second call also takes the
  // return, or the third would give an empty line instead of "z".
  const std::string line = std::string(133, 'a') + "bcdefgh\rz";
  TokenStream ts(line.c_str());
  EXPECT_EQ(std::string(ts.ReadLine()), std::string(133, 'a'));
  EXPECT_STREQ(ts.ReadLine(), "bcdefgh");
  EXPECT_STREQ(ts.ReadLine(), "z");
}

TEST(TokenStream, SkipToEndOfLine) {
  TokenStream ts("a b c\rd");
  // TokLineEnd is produced only with this option.
  ts.options |= LineTokens;
  ts.NextToken();
  ts.SkipToEndOfLine();
  EXPECT_EQ(ts.kind, TokLineEnd);
  ts.SkipToEndOfLine();  // already at a line end: nothing happens
  EXPECT_EQ(ts.NextToken(), TokIdent);
  EXPECT_STREQ(ts.text, "d");
  // The last line has no return, so the skip stops at the end of input.
  ts.SkipToEndOfLine();
  EXPECT_EQ(ts.kind, TokEnd);
}

TEST(TokenStream, SaveAndRestoreSlotsAreIndependent) {
  TokenStream ts("alpha 1\r beta 2.5 \"s\" gamma");
  ts.NextToken();
  ts.SaveSlotA();
  ts.NextToken();
  ts.NextToken();
  // Slot B is taken at "beta", after the integer 1 has been read, so the two slots differ in text,
  // integer value and line.
  ts.SaveSlotB();
  while (ts.NextToken() != TokEnd) {
  }
  EXPECT_STREQ(ts.text, "gamma");

  ts.RestoreSlotA();
  EXPECT_EQ(ts.kind, TokIdent);
  EXPECT_STREQ(ts.text, "alpha");
  // The integer goes back to its value at the time of saving, from before the 1 was read. Scanning
  // then resumes behind "alpha" and reads the 1 again.
  EXPECT_EQ(ts.integerValue, 0u);
  EXPECT_EQ(ts.line, 1);
  EXPECT_EQ(ts.NextToken(), TokInt);
  EXPECT_EQ(ts.integerValue, 1u);

  ts.RestoreSlotB();
  EXPECT_STREQ(ts.text, "beta");
  EXPECT_EQ(ts.integerValue, 1u);
  EXPECT_EQ(ts.line, 2);
  EXPECT_EQ(ts.NextToken(), TokDouble);
  EXPECT_EQ(ts.floatingValue, 2.5);
  // The slots keep their own copies.
  EXPECT_STREQ(ts.slotAText, "alpha");
  EXPECT_STREQ(ts.slotBText, "beta");
}

TEST(TokenStream, RestoringATextlessSlotClearsTheText) {
  TokenStream ts("a b");
  // Saved before the first token, when there is no text and kind is 0. That equals TokEnd, so kind
  // alone does not tell a stream that has not started from one that has ended.
  ts.SaveSlotA();
  EXPECT_EQ(ts.slotAText, nullptr);
  ts.NextToken();
  ts.RestoreSlotA();
  EXPECT_EQ(ts.text, nullptr);
  EXPECT_EQ(ts.kind, TokEnd);
  EXPECT_EQ(ts.NextToken(), TokIdent);
  EXPECT_STREQ(ts.text, "a");
}

TEST(TokenStream, TokenTextForms) {
  TokenStream ts("id \"str\" 42 0.5 1e20 <= == >= && || != ; \r");
  ts.options |= LineTokens;
  std::vector<std::string> forms;
  while (ts.NextToken() != TokEnd) forms.push_back(Describe(ts));
  const std::vector<std::string> expected = {
      "IDENT \"id\"", "STRING \"str\"", "INT 42",  "DOUBLE 0.5", "DOUBLE 1e+20", "OP '<='",
      "OP '=='",      "OP '>='",        "OP '&&'", "OP '||'",    "OP '!='",      "OP ';'",
      "<CR>"};
  EXPECT_EQ(forms, expected);

  TokenStream bare("x \"y\"");
  bare.NextToken();
  // TakeText hands the text to the caller, who releases it with std::free. TokenText then shows
  // empty quotes for that token.
  std::free(bare.TakeText());
  EXPECT_EQ(Describe(bare), "IDENT \"\"");
  bare.NextToken();
  std::free(bare.TakeText());
  EXPECT_EQ(Describe(bare), "STRING \"\"");
}

TEST(TokenStream, TokenTextFitsLongestIdentifier) {
  const std::string input(200, 'q');
  TokenStream ts(input.c_str());
  ts.NextToken();
  char out[kTokenTextBuffer];
  EXPECT_EQ(std::string(ts.TokenText(out)), "IDENT \"" + std::string(133, 'q') + "\"");
  // The longest form fills the buffer exactly: 7 characters for IDENT, a blank and the opening
  // quote, 133 letters and the closing quote make 141, and the NUL takes the last place.
  EXPECT_EQ(std::strlen(out), kTokenTextBuffer - 1);
}

// ---- Buffer source -------------------------------------------------------------------------

std::FILE* FileHolding(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Back to the start, or the stream would begin reading behind the bytes just written.
  std::rewind(f);
  return f;
}

TEST(TokenStream, BufferConstructor) {
  TokenStream ts(16u);
  // BufferNotOwned is not set here, unlike with a memory text.
  EXPECT_EQ(ts.options, 0u);
  EXPECT_EQ(ts.capacity, 16u);
  EXPECT_EQ(ts.fill, 0);
  EXPECT_EQ(ts.position, 0);
  EXPECT_EQ(ts.line, 1);
  EXPECT_NE(ts.buffer, nullptr);
  // No file: the end of input at the first read.
  EXPECT_EQ(ts.NextByte(), 256);
  EXPECT_EQ(ts.NextToken(), TokEnd);
}

TEST(TokenStream, NextByteRefills) {
  // Two bytes of buffer for three bytes of file. The third read refills: fill becomes 1 and
  // position starts over, reaching 1 after "c". The read after that finds nothing, so fill is 0
  // and the result 256.
  TokenStream ts(2u);
  ASSERT_TRUE(ts.AttachFile(FileHolding("abc")));
  EXPECT_EQ(ts.NextByte(), 'a');
  EXPECT_EQ(ts.fill, 2);
  EXPECT_EQ(ts.position, 1);
  EXPECT_EQ(ts.NextByte(), 'b');
  EXPECT_EQ(ts.NextByte(), 'c');
  EXPECT_EQ(ts.fill, 1);
  EXPECT_EQ(ts.position, 1);
  EXPECT_EQ(ts.NextByte(), 256);
  EXPECT_EQ(ts.fill, 0);
}

const char kLongScript[] =
    "// A song\r\n"
    "music_tempo = 2.5;\r\n"
    "/* block\r\n comment */ music_stacatto_factor = 0x1F + 'A' - .5e1;\r\n"
    "\"Title line\\n\" \"<hidden>\"\r\n"
    "Play(\"q4CeDER\", \"Twin\\0kle\\0\");\r\n"
    "if (a <= b && c != d || e >= f) x == 0b101; 12abc 1.2.3 0o17 0d42\r\n";

class RefillSizes : public testing::TestWithParam<uint32_t> {};

// Tokens straddling every refill boundary come out as from the same text in memory.
TEST_P(RefillSizes, SameTokensAsMemorySource) {
  TokenStream ts(GetParam());
  ts.AttachFile(FileHolding(kLongScript));
  std::vector<std::string> tokens;
  while (ts.NextToken() != TokEnd) tokens.push_back(Describe(ts));
  EXPECT_EQ(tokens, Scan(kLongScript));
  EXPECT_EQ(ts.line, 8);
}

// Size 1 puts a refill between any two bytes; 4096 holds the whole script at once.
INSTANTIATE_TEST_SUITE_P(Scanner, RefillSizes, testing::Values(1u, 2u, 3u, 7u, 64u, 4096u));

TEST(TokenStream, ClosesItsFile) {
  std::FILE* f = FileHolding("x");
  // The descriptor is noted now because f must not be used once the stream has closed it. fcntl
  // then returns -1 for the closed descriptor.
  const int fd = fileno(f);
  {
    TokenStream ts(8u);
    ts.AttachFile(f);
    EXPECT_EQ(ts.NextToken(), TokIdent);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(TokenStream, FileSourceAsksAgainAfterTheEnd) {
  TokenStream ts(4u);
  std::FILE* f = std::tmpfile();
  ts.AttachFile(f);
  // The end of a file is not remembered: the next NextToken asks the file again and finds what was
  // written meanwhile. The test may go on using f because the stream that owns it is still alive.
  EXPECT_EQ(ts.NextToken(), TokEnd);
  std::fputs("more", f);
  // Clears the end-of-file mark and goes back to the start of the new text.
  std::rewind(f);
  EXPECT_EQ(ts.NextToken(), TokIdent);
  EXPECT_STREQ(ts.text, "more");
}

}  // namespace
}  // namespace velmora
