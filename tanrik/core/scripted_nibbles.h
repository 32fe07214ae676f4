// Nibble drawers that do not wait for presses: a given list, and a seeded pseudo-random source,
// for tanrik-compose and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tanrik/core/nibble_source.h"

namespace tanrik {

// The listed values in order, then kNoNibble.
class ListedNibbles : public NibbleDrawer {
 public:
  explicit ListedNibbles(std::vector<int64_t> values) : values_(std::move(values)) {}
  int64_t DrawNibble() override {
    return next_ < values_.size() ? values_[next_++] : kNoNibble;
  }
  size_t drawn() const { return next_; }

 private:
  std::vector<int64_t> values_;
  size_t next_ = 0;
};

// splitmix64 (state += 0x9E3779B97F4A7C15, then the usual two xor-shift-multiply rounds and a
// final xor-shift), starting from the seed; each draw is the top four bits of the next output.
class SeededNibbles : public NibbleDrawer {
 public:
  explicit SeededNibbles(uint64_t seed) : state_(seed) {}
  int64_t DrawNibble() override { return static_cast<int64_t>(Next() >> 60); }
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace tanrik
