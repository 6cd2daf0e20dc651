// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading CMOS RAM through the PC/AT clock ports and testing the capsule
// marker.
#include "CmosMarker.h"

#include "MachineAccess.h"

namespace {

constexpr UINT16 LowerIndexPort = 0x70;
constexpr UINT16 LowerDataPort = 0x71;
constexpr UINT16 UpperIndexPort = 0x72;
constexpr UINT16 UpperDataPort = 0x73;
constexpr UINT8 NmiDisableBit = 0x80;
constexpr UINT8 FirstUpperIndex = 0x80;

constexpr UINT8 CapsuleAddressIndex = 0x4B;
constexpr UINT8 CapsuleFlagIndex = 0x4F;
constexpr UINT8 CapsulePendingFlag = 0xDD;
constexpr UINT32 NoCapsuleAddress = 0x7FFFFFFF;

}  // namespace

UINT8 ReadCmos8(UINT8 Index) {
  // Port 0x70 is read for every index: its NMI bit goes into the index
  // write, so the access leaves it unchanged.
  UINT8 NmiBit = IoRead8(LowerIndexPort) & NmiDisableBit;
  BOOLEAN Upper = Index >= FirstUpperIndex;
  IoWrite8(Upper ? UpperIndexPort : LowerIndexPort, static_cast<UINT8>(NmiBit | Index));
  return IoRead8(Upper ? UpperDataPort : LowerDataPort);
}

UINT32 ReadCmosCapsuleAddress() {
  UINT32 Address = 0;
  for (UINT32 Byte = 0; Byte < 4; Byte++) {
    Address |= static_cast<UINT32>(ReadCmos8(static_cast<UINT8>(CapsuleAddressIndex + Byte))) << (8 * Byte);
  }
  return Address;
}

BOOLEAN CapsuleMarkerPresent() {
  UINT32 Address = ReadCmosCapsuleAddress();
  if (Address == 0 || Address == NoCapsuleAddress) {
    return FALSE;
  }
  return ReadCmos8(CapsuleFlagIndex) == CapsulePendingFlag;
}
