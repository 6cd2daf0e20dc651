// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixed area map and AREA_NAME_TABLE, constant data of the module, and
// the naming of an area by them.
#include "AreaNames.h"

#include "ComponentNames.h"
#include "MemoryBytes.h"

namespace {

struct FIXED_AREA {
  UINT64 Address;  // compared whole: the high half must be 0
  CONST CHAR8 *Name;
  BOOLEAN SecondHalf;
};

constexpr FIXED_AREA FixedAreaMap[] = {
    {0xFEF51000, "IBB", FALSE},  {0xFF980000, "NvStorage", FALSE}, {0xFF9A0000, "NvStorage", TRUE},
    {0xFFA00000, "OBB", FALSE},  {0xFFEAB000, "IBBR", FALSE},      {0xFFFBD000, "IBB", FALSE},
    {0xFFFFF000, "IBBL", FALSE},
};

}  // namespace

CONST AREA_NAME_ENTRY AREA_NAME_TABLE[] = {
    {0xFFF2B000, 0x2C000, "FSPS"},
    {0xFF9D0000, 0x30000, "FVROMHOLE"},
    {0, 0, NULL},
};

VOID NameArea(CONST ROM_AREA *Area, CHAR8 *Name, BOOLEAN *SecondHalf) {
  ZeroBytes(Name, COMPONENT_NAME_LENGTH);
  *SecondHalf = FALSE;
  for (CONST FIXED_AREA &Fixed : FixedAreaMap) {
    if (Fixed.Address == Area->Address) {
      CopyBytes(Name, Fixed.Name, NameLength(Fixed.Name));
      *SecondHalf = Fixed.SecondHalf;
      return;
    }
  }
  UINT32 LowAddress = static_cast<UINT32>(Area->Address);
  for (CONST AREA_NAME_ENTRY *Row = AREA_NAME_TABLE; Row->Name != NULL; Row++) {
    if (Row->Address == LowAddress) {
      CopyBytes(Name, Row->Name, NameLength(Row->Name));
      return;
    }
  }
}
