// The process's reservations of host address space: kept after use and
// handed to the next machine that fits, grown when one needs more.
#include "AddressReservation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

std::byte *Map(std::byte *At, uint64_t Length) {
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (At != nullptr ? MAP_FIXED : 0);
  void *Mapped = mmap(At, static_cast<size_t>(Length), PROT_NONE, Flags, -1, 0);
  return Mapped == MAP_FAILED ? nullptr : static_cast<std::byte *>(Mapped);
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
  auto Fits = std::find_if(Spaces.begin(), Spaces.end(), [&](const Space &S) { return !S.Lent && S.Length >= Size; });
  if (Fits != Spaces.end()) {
    Fits->Lent = true;
    Base = Fits->Base;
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
  Base = Map(nullptr, Size);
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
      if (Map(S.Base, S.Length) == nullptr) {
        std::perror("host memory: cannot empty a reservation");
        std::abort();
      }
      S.Lent = false;
      return;
    }
  }
}

}  // namespace host
