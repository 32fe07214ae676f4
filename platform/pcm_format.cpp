/*
 * Fills in a PCM format and derives its sizes: 16-bit stereo at 44100 gives blockAlign 4 and
 * avgBytesPerSec 176400.
 */
#include "platform/wave_out.h"

namespace velmora {

PcmFormat MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  PcmFormat f;
  f.formatTag = 1;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(bits * channels / 8);
  f.avgBytesPerSec = f.blockAlign * rate;
  return f;
}

}  // namespace velmora
