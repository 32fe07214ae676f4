// Any image: the decoder stays inside it and its text; expanding it through a sliding window gives
// the same text and status; a short text it expands whole survives a round trip through the writer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "script/cpz_decoder.h"
#include "script/cpz_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Claims above 16 MB are lowered: huge texts only slow the search down.
  std::vector<uint8_t> image(data, data + size);
  if (size >= 12 && image[11] != 0) image[11] = 0;
  velmora::CpzDecodeResult r = velmora::DecodeCpzImage(image.data(), image.size());
  // A window of a few dozen bytes, so that strings keep falling out of it.
  std::vector<uint8_t> streamed;
  const uint32_t window = 2 + (size > 0 ? data[size - 1] : 0);
  velmora::CpzStreamResult s = velmora::StreamCpzImage(
      image.data(), image.size(),
      [](void* to, const uint8_t* bytes, size_t count) {
        auto* v = static_cast<std::vector<uint8_t>*>(to);
        v->insert(v->end(), bytes, bytes + count);
        return true;
      },
      &streamed, window);
  if (s.status != r.status || s.length != r.length ||
      (r.length > 0 && std::memcmp(streamed.data(), r.text.get(), r.length) != 0))
    std::abort();
  if (r.status != velmora::CpzStatus::Ok || r.length > 4096) return 0;
  const auto* text = reinterpret_cast<const uint8_t*>(r.text.get());
  for (int method = 0; method <= 2; ++method) {
    auto packed = velmora::EncodeCpzImage(text, r.length, method);
    if (!packed) continue;
    velmora::CpzDecodeResult back = velmora::DecodeCpzImage(packed->data(), packed->size());
    if (back.status != velmora::CpzStatus::Ok || back.length != r.length ||
        std::memcmp(back.text.get(), text, r.length) != 0)
      std::abort();
  }
  return 0;
}
