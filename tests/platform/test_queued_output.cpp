/*
 * Checks a producer's writes that pass through a small set of buffers into an output file. One
 * test cuts a known text into uneven pieces and compares the committed file with it; the other
 * writes to a full device until the failure comes back. Both call Finish before they look at the
 * file or its error.
 */
#include "platform/queued_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace velmora {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(QueuedOutput, PiecesOfEverySizeArriveInOrder) {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char dir[] = "/tmp/velmora_queued_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.txt";
  // Pieces around the buffer size of 1000 bytes, so that pieces end, straddle and span buffers.
  std::string expected;
  // A fixed seed gives the same letters on every run; the unsigned product simply wraps.
  uint32_t seed = 7;
  for (size_t size : {1u, 7u, 999u, 1000u, 1001u, 0u, 2500u, 3u, 4000u, 1u, 1999u}) {
    std::string piece;
    for (size_t i = 0; i < size; ++i) piece += char('a' + (seed = seed * 1103515245 + 12345) % 26);
    expected += piece;
  }
  OutputFile out;
  ASSERT_TRUE(out.Open(path)) << out.error();
  {
    QueuedOutput queued(out, 1000, 2);
    size_t at = 0;
    // Must repeat the sizes above: they add up to 11511 bytes, and a larger sum would read past
    // `expected`.
    for (size_t size : {1u, 7u, 999u, 1000u, 1001u, 0u, 2500u, 3u, 4000u, 1u, 1999u}) {
      ASSERT_TRUE(queued.Write(expected.data() + at, size));
      at += size;
    }
    ASSERT_TRUE(queued.Finish()) << out.error();
  }
  ASSERT_TRUE(out.Commit()) << out.error();
  EXPECT_EQ(Slurp(path), expected);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(QueuedOutput, AFailedWriteStopsTheProducerAndIsReported) {
  OutputFile out;
  // Linux opens this device normally but fails writes with ENOSPC.
  ASSERT_TRUE(out.Open("/dev/full")) << out.error();
  QueuedOutput queued(out, 4096, 2);
  const std::string piece(4096, 'x');
  // The writer finds the device full; the producer is told within a few buffers.
  int accepted = 0;
  while (accepted < 1000 && queued.Write(piece.data(), piece.size())) ++accepted;
  EXPECT_LT(accepted, 1000);
  EXPECT_FALSE(queued.Finish());
  EXPECT_NE(out.error().find("No space left on device"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace velmora
