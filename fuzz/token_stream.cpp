// Scans the input to its end. The first byte picks the option bits (low four bits) and, in its
// high four bits, whether to read from memory or from a file through a buffer of 1 to 15 bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "script/token_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t options = data[0] & 0x0F;
  const uint32_t bufferSize = data[0] >> 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto scan = [&](velmora::TokenStream& ts) {
    ts.options |= options;
    char out[velmora::kTokenTextBuffer];
    int32_t i = 0;
    double d = 0;
    // Every token consumes at least one byte, so the input bounds the loop.
    for (size_t guard = 0; guard <= text.size() + 1 && ts.NextToken() != velmora::TokEnd; ++guard) {
      ts.TokenText(out);
      switch (ts.kind) {
        case '-': ts.SaveSlotA(); ts.ReadSignedInt(&i); ts.RestoreSlotA(); break;
        case '+': ts.SaveSlotB(); ts.ReadNumber(&d); ts.ReadSignedDouble(&d); ts.RestoreSlotB(); break;
        case '#': ts.ReadLine(); break;
        case velmora::TokLineEnd: ts.SkipToEndOfLine(); break;
      }
    }
  };

  if (bufferSize == 0) {
    velmora::TokenStream ts(text.c_str());
    scan(ts);
  } else {
    velmora::TokenStream ts(bufferSize);
    std::FILE* f = std::tmpfile();
    if (!f) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    ts.AttachFile(f);
    scan(ts);
  }
  return 0;
}
