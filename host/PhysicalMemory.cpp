// The simulated physical address space: a 4 GiB window of inaccessible
// virtual memory in which declared RAM is made read-write page by page.
#include "PhysicalMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// One page more than the space, never made accessible, so that an access
// running past 0xFFFFFFFF faults instead of reaching other host memory.
constexpr uint64_t kWindowSize = kPhysicalSpaceSize + kPageSize;

[[noreturn]] void Fail(const char *What, uint64_t Base, uint64_t Length) {
  std::fprintf(stderr, "physical memory: %s [0x%llX, +0x%llX)\n", What, static_cast<unsigned long long>(Base),
               static_cast<unsigned long long>(Length));
  std::abort();
}

struct PageSpan {
  uint64_t First;
  uint64_t Count;
};

// The pages covering [Base, Base + Length), which must lie below 4 GiB.
PageSpan PagesOf(uint32_t Base, uint64_t Length) {
  if (Length > kPhysicalSpaceSize - Base) {
    Fail("range runs past 4 GiB", Base, Length);
  }
  if (Length == 0) {
    return {Base / kPageSize, 0};
  }
  uint64_t First = Base / kPageSize;
  uint64_t Last = (Base + Length - 1) / kPageSize;
  return {First, Last - First + 1};
}

}  // namespace

PhysicalMemory::PhysicalMemory() : RamPages(kPhysicalSpaceSize / kPageSize, false) {
  void *Reserved = mmap(nullptr, kWindowSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Reserved == MAP_FAILED) {
    std::perror("physical memory: cannot reserve the 4 GiB window");
    std::abort();
  }
  Window = static_cast<std::byte *>(Reserved);
}

PhysicalMemory::~PhysicalMemory() { munmap(Window, kWindowSize); }

void PhysicalMemory::DeclareRam(uint32_t Base, uint64_t Length) {
  PageSpan Span = PagesOf(Base, Length);
  if (Span.Count == 0) {
    return;
  }
  if (mprotect(Window + Span.First * kPageSize, Span.Count * kPageSize, PROT_READ | PROT_WRITE) != 0) {
    Fail("cannot make RAM of", Base, Length);
  }
  std::fill_n(RamPages.begin() + static_cast<std::ptrdiff_t>(Span.First), Span.Count, true);
}

void PhysicalMemory::Revoke(uint32_t Base, uint64_t Length) {
  PageSpan Span = PagesOf(Base, Length);
  if (Span.Count == 0) {
    return;
  }
  std::byte *Start = Window + Span.First * kPageSize;
  // Dropping the pages both frees them and makes them read as zero should
  // they be declared again.
  if (madvise(Start, Span.Count * kPageSize, MADV_DONTNEED) != 0 ||
      mprotect(Start, Span.Count * kPageSize, PROT_NONE) != 0) {
    Fail("cannot revoke", Base, Length);
  }
  std::fill_n(RamPages.begin() + static_cast<std::ptrdiff_t>(Span.First), Span.Count, false);
}

bool PhysicalMemory::IsRam(uint32_t Base, uint64_t Length) const {
  if (Length > kPhysicalSpaceSize - Base) {
    return false;
  }
  PageSpan Span = PagesOf(Base, Length);
  for (uint64_t Page = Span.First; Page < Span.First + Span.Count; Page++) {
    if (!RamPages[Page]) {
      return false;
    }
  }
  return true;
}

bool PhysicalMemory::Contains(const void *Pointer) const {
  auto *Byte = static_cast<const std::byte *>(Pointer);
  return Byte >= Window && Byte < Window + kPhysicalSpaceSize;
}

uint32_t PhysicalMemory::AddressOf(const void *Pointer) const {
  if (!Contains(Pointer)) {
    std::fprintf(stderr, "physical memory: pointer %p is not in physical memory\n", Pointer);
    std::abort();
  }
  return static_cast<uint32_t>(static_cast<const std::byte *>(Pointer) - Window);
}

void PhysicalMemory::Write(uint32_t Address, std::span<const uint8_t> Bytes) {
  if (!IsRam(Address, Bytes.size())) {
    Fail("host write outside RAM", Address, Bytes.size());
  }
  if (!Bytes.empty()) {
    std::memcpy(Pointer(Address), Bytes.data(), Bytes.size());
  }
}

std::vector<uint8_t> PhysicalMemory::Read(uint32_t Address, uint64_t Length) const {
  if (!IsRam(Address, Length)) {
    Fail("host read outside RAM", Address, Length);
  }
  std::vector<uint8_t> Bytes(Length);
  if (Length != 0) {
    std::memcpy(Bytes.data(), Pointer(Address), Length);
  }
  return Bytes;
}

}  // namespace host
