// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host machine: its parts, the thread's current machine, and the
// routing of port and register accesses to the devices, each one logged.
#include "Machine.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace host {
namespace {

thread_local Machine *CurrentMachine = nullptr;

[[noreturn]] void Stray(const char *Format, uint32_t Address, uint8_t Width) {
  std::fprintf(stderr, Format, Address, Width * 8);
  std::abort();
}

bool ValidWidth(uint8_t Width) { return Width == 1 || Width == 2 || Width == 4; }

// What the machine maps: the core's areas and its permanent memory (the
// core refuses a top at or below the base).
std::vector<PhysicalRange> RangesOf(const PeiCoreConfig &C) {
  return {{C.TemporaryRamBase, C.TemporaryRamSize},
          {C.HobAreaBase, C.HobAreaSize},
          {C.PoolBase, C.PoolSize},
          {C.MemoryBase, C.MemoryTop > C.MemoryBase ? uint64_t{C.MemoryTop} - C.MemoryBase : 0}};
}

}  // namespace

Machine::ThreadClaim::ThreadClaim(Machine *Self) {
  if (CurrentMachine != nullptr) {
    std::fprintf(stderr, "host machine: a second machine on this thread while the first still lives\n");
    std::abort();
  }
  CurrentMachine = Self;
}

Machine::ThreadClaim::~ThreadClaim() { CurrentMachine = nullptr; }

Machine::Machine(const MachineConfig &Config)
    : Claim(this), Memory(RangesOf(Config.Core)), Core(Memory, Config.Core) {}

Machine::~Machine() = default;

Machine &Machine::Current() {
  if (CurrentMachine == nullptr) {
    std::fprintf(stderr, "host machine: the module reached for the machine, but none is running on this thread\n");
    std::abort();
  }
  return *CurrentMachine;
}

uint8_t Machine::IoRead8(uint16_t Port) {
  if (Port < Cmos::kFirstPort || Port > Cmos::kLastPort) {
    Stray("stray I/O port access 0x%X (read%d)\n", Port, 1);
  }
  uint8_t Value = CmosRam.ReadPort(Port);
  Accesses.push_back(IoRead(Port, Value));
  return Value;
}

void Machine::IoWrite8(uint16_t Port, uint8_t Value) {
  if (Port < Cmos::kFirstPort || Port > Cmos::kLastPort) {
    Stray("stray I/O port access 0x%X (write%d)\n", Port, 1);
  }
  Accesses.push_back(IoWrite(Port, Value));
  CmosRam.WritePort(Port, Value);
}

uint32_t Machine::MmioRead(uint32_t Address, uint8_t Width) {
  if (!ValidWidth(Width) || !Spi.Claims(Address) || !Spi.Claims(Address + Width - 1u) ||
      Address > 0xFFFFFFFFu - (Width - 1u)) {
    Stray("stray MMIO access at 0x%08X (read%d)\n", Address, Width);
  }
  uint32_t Value = Spi.Read(Address, Width);
  Accesses.push_back(host::MmioRead(Address, Width, Value));
  return Value;
}

void Machine::MmioWrite(uint32_t Address, uint8_t Width, uint32_t Value) {
  if (!ValidWidth(Width) || !Spi.Claims(Address) || !Spi.Claims(Address + Width - 1u) ||
      Address > 0xFFFFFFFFu - (Width - 1u)) {
    Stray("stray MMIO access at 0x%08X (write%d)\n", Address, Width);
  }
  Accesses.push_back(host::MmioWrite(Address, Width, Value));
  Spi.Write(Address, Width, Value);
}

}  // namespace host
