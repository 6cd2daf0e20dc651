// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's number arguments and its conversion of the flash descriptor's
// BIOS region word into the controller register's form.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NumberArgument.h"
#include "Platform.h"

namespace tooltest {
namespace {

TEST(ToolPlatform, Platform_NumbersAreHexOrDecimal) {
  struct Case {
    const char *Text;
    std::optional<uint32_t> Value;
  };
  const Case Cases[] = {
      {"0x0FFF0100", 0x0FFF0100},   {"0XffFF", 0xFFFF},   {"0xFFFFFFFF", 0xFFFFFFFF},
      {"4294967295", 0xFFFFFFFF},   {"0100", 100},        {"0", 0},
      {"0x", std::nullopt},         {"", std::nullopt},   {"0x100000000", std::nullopt},
      {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {" 1", std::nullopt},         {"1 ", std::nullopt}, {"0x0x1", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const Case &C : Cases) EXPECT_EQ(capsuleprep::ParseU32(C.Text), C.Value) << '"' << C.Text << '"';
}

TEST(ToolPlatform, Platform_DescriptorWordFitsTheRegistersFields) {
  struct Case {
    uint32_t Word;
    uint32_t Register;
  };
  const Case Cases[] = {
      {0x0FFF0100, 0x0FFF0100},                            // fields that fit are copied
      {0x00000000, 0x00000000}, {0x7FFE7FFE, 0x7FFE7FFE},  // the largest the register holds
      {0x7FFF0100, 0x7FFE0100},                            // 0x7FFF would read as 0
      {0x01007FFF, 0x01007FFE}, {0x80000100, 0x7FFE0100},  // bit 15 of a field would be lost
      {0x0FFF8001, 0x0FFF7FFE},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(capsuleprep::RegisterFromDescriptorWord(C.Word), C.Register) << std::hex << C.Word;
  }
}

}  // namespace
}  // namespace tooltest
