/*
 * Checks SHA-256 against known digests, and that random bytes are really filled in.
 */
#include "base/crypto/crypto.h"

#include <gtest/gtest.h>

namespace drovan::crypto {
namespace {

TEST(Sha256, MatchesKnownDigests) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [in, want] : cases) {
    auto d = Sha256(in);
    EXPECT_EQ(HexLower(d.data(), d.size()), want) << in;
  }
}

TEST(RandomBytes, FillsWithFreshBytes) {
  unsigned char a[16] = {}, b[16] = {};
  ASSERT_FALSE(RandomBytes(a, sizeof a));
  ASSERT_FALSE(RandomBytes(b, sizeof b));
  // Two equal draws of 16 bytes are practically impossible, so equality would mean the buffers
  // were left at zero or got repeated output.
  EXPECT_NE(HexLower(a, sizeof a), HexLower(b, sizeof b));
  EXPECT_EQ(HexLower(a, sizeof a).size(), 32u);
}

}  // namespace
}  // namespace drovan::crypto
