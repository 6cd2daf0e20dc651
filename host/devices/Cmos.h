// SPDX-License-Identifier: BSD-2-Clause-Patent
// Model of the PC/AT clock's CMOS RAM: 256 bytes behind ports 0x70/0x71
// (lower bank) and 0x72/0x73 (upper bank). Bit 7 of the index register at
// port 0x70 is the NMI-disable bit; reading port 0x70 returns the index
// register as last written, NMI bit included.
#pragma once

#include <array>
#include <cstdint>

namespace host {

class Cmos {
 public:
  static constexpr uint16_t kFirstPort = 0x70;
  static constexpr uint16_t kLastPort = 0x73;

  uint8_t ReadPort(uint16_t Port);
  void WritePort(uint16_t Port, uint8_t Value);

  // Host-side access to the RAM and the NMI-disable bit, not logged.
  // SetCapsuleMarker writes the address little-endian at 0x4B..0x4E and the
  // flag at 0x4F. SetNmiDisabled leaves the index register as a write of
  // 0x80 or 0x00 to port 0x70 would: the NMI bit alone, index 0.
  uint8_t &Byte(uint8_t Index) { return Ram[Index]; }
  void SetCapsuleMarker(uint32_t CapsuleAddress, uint8_t Flag);
  void SetNmiDisabled(bool Disabled);
  bool NmiDisabled() const { return (LowerIndex & 0x80) != 0; }

 private:
  std::array<uint8_t, 256> Ram{};
  uint8_t LowerIndex = 0;  // port 0x70, NMI bit included
  uint8_t UpperIndex = 0;  // port 0x72
};

}  // namespace host
