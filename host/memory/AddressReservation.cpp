// SPDX-License-Identifier: BSD-2-Clause-Patent
// The process's reservations of host address space: kept after use and
// handed to the next machine that fits, grown when one needs more.
#include "AddressReservation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {
namespace {

struct Space {
  std::byte *Base;
  uint64_t Length;
  bool Lent;
};

// Leaked on purpose: reservations live as long as the process.
std::mutex &PoolLock() {
  static auto *Lock = new std::mutex;
  return *Lock;
}
std::vector<Space> &Pool() {
  static auto *Spaces = new std::vector<Space>;
  return *Spaces;
}

std::byte *Map(std::byte *At, uint64_t Length, int Placement) {
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | Placement;
  void *Mapped = mmap(At, static_cast<size_t>(Length), PROT_NONE, Flags, -1, 0);
  if (Mapped == MAP_FAILED) return nullptr;
  // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a
  // hint only: elsewhere is no use to a space that grows in place.
  if (At != nullptr && Mapped != At) {
    munmap(Mapped, static_cast<size_t>(Length));
    return nullptr;
  }
  return static_cast<std::byte *>(Mapped);
}

// Where a 32-bit process has room for Length bytes: the lowest hole
// between its mappings that holds them (leaving the first 64 MB of a hole
// to whatever grows there, the break of the heap). The kernel would place
// the space at the top of the highest hole, where the process's later
// mappings go right below it and a larger space could not take its room
// back; from the bottom, later mappings come from above and the space can
// grow in place. A 64-bit process has room enough anywhere: nullptr.
std::byte *LowestRoom(uint64_t Length) {
  if (sizeof(void *) == 8) return nullptr;
  constexpr uint64_t Margin = 64ull << 20;
  std::ifstream Maps("/proc/self/maps");
  uint64_t Previous = 0x10000;  // below lies what no process may map
  std::string Line;
  while (std::getline(Maps, Line)) {
    uint64_t Start = 0, End = 0;
    if (std::sscanf(Line.c_str(), "%llx-%llx", reinterpret_cast<unsigned long long *>(&Start),
                    reinterpret_cast<unsigned long long *>(&End)) != 2) {
      continue;
    }
    if (Start > Previous && Start - Previous >= Length + Margin) {
      return reinterpret_cast<std::byte *>(static_cast<uintptr_t>(Previous + Margin));
    }
    if (Start > Previous && Start - Previous >= Length) {
      return reinterpret_cast<std::byte *>(static_cast<uintptr_t>(Previous));
    }
    Previous = std::max(Previous, End);
  }
  return nullptr;
}

// A new space: where LowestRoom says, else wherever the kernel finds room.
std::byte *Reserve(uint64_t Length) {
  if (std::byte *At = LowestRoom(Length)) {
    if (std::byte *Placed = Map(At, Length, MAP_FIXED_NOREPLACE)) return Placed;
  }
  return Map(nullptr, Length, 0);
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

AddressReservation::AddressReservation(uint64_t Size) {
  if (Size > SIZE_MAX) {
    throw std::runtime_error("host memory: " + Hex(Size) + " bytes of address space do not fit this process");
  }
  std::lock_guard<std::mutex> Hold(PoolLock());
  std::vector<Space> &Spaces = Pool();
  auto Free = std::find_if(Spaces.begin(), Spaces.end(), [&](const Space &S) { return !S.Lent; });
  if (Free != Spaces.end() && Free->Length < Size &&
      Map(Free->Base + Free->Length, Size - Free->Length, MAP_FIXED_NOREPLACE) != nullptr) {
    Free->Length = Size;  // grown in place, into the room above it
  }
  if (Free != Spaces.end() && Free->Length >= Size) {
    Free->Lent = true;
    Base = Free->Base;
    return;
  }
  // Nothing free is large enough: free spaces are given back first, so that
  // their room can be part of the larger one.
  std::erase_if(Spaces, [](const Space &S) {
    if (!S.Lent) {
      munmap(S.Base, static_cast<size_t>(S.Length));
    }
    return !S.Lent;
  });
  Base = Reserve(Size);
  if (Base == nullptr) {
    throw std::runtime_error("host memory: cannot reserve " + Hex(Size) +
                             " bytes of address space for the machine's physical ranges");
  }
  Spaces.push_back({Base, Size, true});
}

AddressReservation::~AddressReservation() {
  std::lock_guard<std::mutex> Hold(PoolLock());
  for (Space &S : Pool()) {
    if (S.Base == Base) {
      // Mapping the whole space afresh drops every page the machine touched
      // and makes all of it inaccessible in one call.
      if (Map(S.Base, S.Length, MAP_FIXED) == nullptr) {
        std::perror("host memory: cannot empty a reservation");
        std::abort();
      }
      S.Lent = false;
      return;
    }
  }
}

}  // namespace host
