// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host machine: simulated physical memory, the PEI core stand-in and the
// CMOS and SPI controller models, wired to the host side of the machine seam.
// Each test builds its own; while it lives it is the machine the module's
// seam calls reach (one at a time per thread).
#pragma once

#include "Bus.h"
#include "Cmos.h"
#include "PeiCore.h"
#include "PhysicalMemory.h"
#include "SpiController.h"

namespace host {

struct MachineConfig {
  PeiCoreConfig Core;
};

class Machine {
 public:
  explicit Machine(const MachineConfig &Config = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The machine the seam reaches; aborts when there is none.
  static Machine &Current();

 private:
  // Makes the machine the thread's current one, before any of its parts is
  // built (a second machine on the thread aborts without reserving its
  // memory); and no longer current when it is gone.
  struct ThreadClaim {
    explicit ThreadClaim(Machine *Self);
    ~ThreadClaim();
  };
  ThreadClaim Claim;

 public:
  PhysicalMemory Memory;
  Cmos CmosRam;
  SpiController Spi;
  PeiCore Core;

  // Every device access of the module, in order.
  const BusLog &Log() const { return Accesses; }
  void ClearLog() { Accesses.clear(); }

  // The seam's entry points land here. A port or register that no device
  // claims is a stray access and aborts with its address.
  uint8_t IoRead8(uint16_t Port);
  void IoWrite8(uint16_t Port, uint8_t Value);
  uint32_t MmioRead(uint32_t Address, uint8_t Width);
  void MmioWrite(uint32_t Address, uint8_t Width, uint32_t Value);

 private:
  BusLog Accesses;
};

}  // namespace host
