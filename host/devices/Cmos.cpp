// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CMOS RAM model: two index/data port pairs over 256 bytes, with the
// NMI-disable bit kept in the lower bank's index register.
#include "Cmos.h"

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

constexpr uint16_t kLowerIndexPort = 0x70;
constexpr uint16_t kLowerDataPort = 0x71;
constexpr uint16_t kUpperIndexPort = 0x72;
constexpr uint16_t kUpperDataPort = 0x73;
constexpr uint8_t kNmiDisable = 0x80;
constexpr uint8_t kIndexMask = 0x7F;
constexpr uint8_t kUpperBank = 0x80;

[[noreturn]] void NotACmosPort(uint16_t Port) {
  std::fprintf(stderr, "cmos: port 0x%X is not a CMOS port\n", Port);
  std::abort();
}

}  // namespace

uint8_t Cmos::ReadPort(uint16_t Port) {
  switch (Port) {
    case kLowerIndexPort:
      return LowerIndex;
    case kLowerDataPort:
      return Ram[LowerIndex & kIndexMask];
    case kUpperIndexPort:
      return UpperIndex;
    case kUpperDataPort:
      return Ram[kUpperBank | (UpperIndex & kIndexMask)];
    default:
      NotACmosPort(Port);
  }
}

void Cmos::WritePort(uint16_t Port, uint8_t Value) {
  switch (Port) {
    case kLowerIndexPort:
      LowerIndex = Value;
      return;
    case kLowerDataPort:
      Ram[LowerIndex & kIndexMask] = Value;
      return;
    case kUpperIndexPort:
      UpperIndex = Value;
      return;
    case kUpperDataPort:
      Ram[kUpperBank | (UpperIndex & kIndexMask)] = Value;
      return;
    default:
      NotACmosPort(Port);
  }
}

void Cmos::SetCapsuleMarker(uint32_t CapsuleAddress, uint8_t Flag) {
  constexpr uint8_t kAddressIndex = 0x4B;
  constexpr uint8_t kFlagIndex = 0x4F;
  for (uint8_t Byte = 0; Byte < 4; Byte++) {
    Ram[kAddressIndex + Byte] = static_cast<uint8_t>(CapsuleAddress >> (8 * Byte));
  }
  Ram[kFlagIndex] = Flag;
}

void Cmos::SetNmiDisabled(bool Disabled) {
  LowerIndex = Disabled ? kNmiDisable : 0;
}

}  // namespace host
