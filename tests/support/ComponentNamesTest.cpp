// SPDX-License-Identifier: BSD-2-Clause-Patent
// NameLength, CompareNames and CopyName: the worked names, what CopyName
// writes and leaves alone, its overlap refusals, and reads that must stop
// inside an unterminated 12-byte field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ComponentNames.h"
#include "GuardedBytes.h"

namespace {

using Field = std::vector<uint8_t>;

Field FieldOf(const char *Name, uint8_t Fill) {
  Field Bytes(12, Fill);
  std::memcpy(Bytes.data(), Name, std::strlen(Name) + 1);
  return Bytes;
}

TEST(ComponentNames, NameLength_CountsBeforeTheNulUpToTwelve) {
  struct Case {
    const char *Name;
    uint32_t Length;
  };
  for (const Case &C : {Case{"IBB", 3}, Case{"", 0}, Case{"NvStorage", 9}, Case{"ABCDEFGHIJK", 11},
                        Case{"ABCDEFGHIJKL", 12}, Case{"ABCDEFGHIJKLMNOP", 12}}) {
    EXPECT_EQ(NameLength(C.Name), C.Length) << C.Name;
  }
  EXPECT_EQ(NameLength(nullptr), 0u);
}

TEST(ComponentNames, NameLength_ReadsAtMostTwelveBytes) {
  GuardedBytes Memory(12);
  std::memcpy(Memory.Bytes(), "ABCDEFGHIJKL", 12);
  EXPECT_EQ(NameLength(reinterpret_cast<const CHAR8 *>(Memory.Bytes())), 12u);
}

TEST(ComponentNames, CompareNames_SignedDifferenceWhereTheNamesPart) {
  struct Case {
    const char *A, *B;
    int32_t Result;
  };
  for (const Case &C : {Case{"IBB", "IBB", 0}, Case{"IBBL", "IBB", 'L'}, Case{"IBB", "IBBL", -'L'},
                        Case{"OBB", "IBB", 'O' - 'I'}, Case{"", "", 0}, Case{"", "OBB", -'O'},
                        Case{"\x80", "A", -128 - 'A'}, Case{"A", "\xFF", 'A' + 1}}) {
    EXPECT_EQ(CompareNames(C.A, C.B), C.Result) << '"' << C.A << "\" vs \"" << C.B << '"';
  }
}

TEST(ComponentNames, CompareNames_StopsInsideAnUnterminatedField) {
  // A 12-byte name without terminator at the very end of accessible memory,
  // compared with shorter literals on either side.
  GuardedBytes Memory(12);
  std::memcpy(Memory.Bytes(), "NvStorageXYZ", 12);
  const CHAR8 *Name = reinterpret_cast<const CHAR8 *>(Memory.Bytes());
  EXPECT_EQ(CompareNames(Name, "NvStorage"), 'X');
  EXPECT_EQ(CompareNames(Name, "IBB"), 'N' - 'I');
  EXPECT_EQ(CompareNames("NvStorage", Name), -'X');
}

TEST(ComponentNames, CopyName_StatusAndTheFieldAfterwards) {
  constexpr uint8_t Fill = 0xEE;
  struct Case {
    const char *Source;
    EFI_STATUS Status;
    Field After;
  };
  const Case Cases[] = {
      {"IBB", EFI_SUCCESS, FieldOf("IBB", Fill)},  // later bytes left as they were
      {"", EFI_SUCCESS, FieldOf("", Fill)},
      {"ABCDEFGHIJK", EFI_SUCCESS, FieldOf("ABCDEFGHIJK", Fill)},  // 12 bytes, the last NUL
      {"ABCDEFGHIJKL", EFI_BUFFER_TOO_SMALL, Field(12, Fill)},
      {"ABCDEFGHIJKLMNOP", EFI_BUFFER_TOO_SMALL, Field(12, Fill)},
      {nullptr, EFI_INVALID_PARAMETER, Field(12, Fill)},
  };
  for (const Case &C : Cases) {
    Field Destination(12, Fill);
    EXPECT_EQ(CopyName(C.Source, reinterpret_cast<CHAR8 *>(Destination.data())), C.Status)
        << (C.Source ? C.Source : "(null)");
    EXPECT_EQ(Destination, C.After) << (C.Source ? C.Source : "(null)");
  }
  EXPECT_EQ(CopyName("IBB", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CopyName(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(ComponentNames, CopyName_RefusesANameThatOverlapsTheField) {
  // The source sits at offset 32 of one buffer; the field at 32 + Shift.
  // The 7 bytes of "ExtOBB" and its NUL must lie wholly outside the field.
  struct Case {
    const char *Source;
    int Shift;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"ExtOBB", 4, EFI_ACCESS_DENIED},
      {"ExtOBB", 6, EFI_ACCESS_DENIED},  // the NUL would land in the field
      {"ExtOBB", 7, EFI_SUCCESS},
      {"ExtOBB", 0, EFI_ACCESS_DENIED},
      {"ExtOBB", -11, EFI_ACCESS_DENIED},
      {"ExtOBB", -12, EFI_SUCCESS},
      {"ExtOBB", 40, EFI_SUCCESS},
      {"ABCDEFGHIJKL", 4, EFI_BUFFER_TOO_SMALL},  // length is checked first
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Bytes(80, 0xEE);
    std::memcpy(&Bytes[32], C.Source, std::strlen(C.Source) + 1);
    std::vector<uint8_t> Expected = Bytes;
    if (C.Status == EFI_SUCCESS) {
      std::memcpy(&Expected[32 + C.Shift], C.Source, std::strlen(C.Source) + 1);
    }
    const CHAR8 *Source = reinterpret_cast<const CHAR8 *>(&Bytes[32]);
    EXPECT_EQ(CopyName(Source, reinterpret_cast<CHAR8 *>(&Bytes[32 + C.Shift])), C.Status)
        << C.Source << " to source " << C.Shift;
    EXPECT_EQ(Bytes, Expected) << C.Source << " to source " << C.Shift;
  }
}

}  // namespace
