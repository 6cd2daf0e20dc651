// SPDX-License-Identifier: BSD-2-Clause-Patent
// `sample`: the default image is the builder's default sample, a seed gives
// the builder's variant of that seed, and the same seed gives the same bytes.
#include "ToolTest.h"

namespace tooltest {
namespace {

TEST_F(ToolTest, Sample_WritesTheBuildersImageForTheSeed) {
  ToolResult Default = Run({"sample", "-o", PathOf("default.bin")});
  ASSERT_EQ(Default.Status, 0) << Default.Err;
  EXPECT_NE(Default.Out.find("default.bin"), std::string::npos);
  ASSERT_EQ(Run({"sample", "-o", PathOf("seed7.bin"), "--seed", "7"}).Status, 0);
  ASSERT_EQ(Run({"sample", "-o", PathOf("seed7-hex.bin"), "--seed", "0x7"}).Status, 0);

  EXPECT_EQ(ReadFile(PathOf("default.bin")), ib::BuildFlashImage(ib::DefaultSampleImage().Description).Bytes);
  std::vector<uint8_t> Seven = ReadFile(PathOf("seed7.bin"));
  EXPECT_EQ(Seven, ib::BuildFlashImage(ib::SeededSampleImage(7).Description).Bytes);
  EXPECT_EQ(ReadFile(PathOf("seed7-hex.bin")), Seven);
  EXPECT_NE(Seven, ReadFile(PathOf("default.bin")));
}

}  // namespace
}  // namespace tooltest
