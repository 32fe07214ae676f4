// Writing CPZ files that every reader following the format expands exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// A whole CPZ image of the text with method 0 (stored), 1 (7-bit literals) or 2 (8-bit literals).
// Header: total length, text length and method; the other fields are 0. Nothing when the method
// is unknown, method 1 meets a byte of 128 or above, or the image would not fit a 32-bit length.
std::optional<std::vector<uint8_t>> EncodeCpzImage(const uint8_t* text, size_t size, int method);

}  // namespace velmora
