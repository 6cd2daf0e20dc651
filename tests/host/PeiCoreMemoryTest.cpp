// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory from the stand-in core: pages top-down after memory is installed,
// guarded pool blocks, and buffers placed from the host, each ending
// against an inaccessible page.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "fixtures/MachineTest.h"

namespace {

using host::kPageSize;

EFI_STATUS AllocatePages(host::Machine &M, UINTN Pages, EFI_PHYSICAL_ADDRESS *Address,
                         EFI_MEMORY_TYPE Type = EfiRuntimeServicesData) {
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();
  return (*S)->AllocatePages(S, Type, Pages, Address);
}

EFI_STATUS AllocatePool(host::Machine &M, UINTN Size, VOID **Buffer) {
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();
  return (*S)->AllocatePool(S, Size, Buffer);
}

void ExpectFaultAt(host::Machine &M, uint32_t Address) {
  EXPECT_FALSE(M.Memory.IsRam(Address, 1)) << std::hex << Address;
  EXPECT_DEATH((void)*reinterpret_cast<volatile uint8_t *>(M.Memory.Pointer(Address)), "") << std::hex << Address;
}

class PeiCoreMemory : public MachineTest {
 protected:
  const host::PeiCoreConfig &C = M.Core.Config();
};

TEST_F(PeiCoreMemory, AllocatePages_RefusedBeforeMemoryIsInstalled) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(AllocatePages(M, 1, &Address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(M.Core.AllocatePages(EfiBootServicesData, 1), 0u);
  EXPECT_EQ(M.Core.Hobs().size(), 1u);
}

TEST_F(PeiCoreMemory, AllocatePages_TopDownEachWithAGuardPageAndAHob) {
  M.Core.InstallMemory();
  EFI_PHYSICAL_ADDRESS First = 0;
  EFI_PHYSICAL_ADDRESS Second = 0;
  ASSERT_EQ(AllocatePages(M, 3, &First), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(M, 1, &Second, EfiBootServicesData), EFI_SUCCESS);
  EXPECT_EQ(First, C.MemoryTop - 4 * kPageSize);
  EXPECT_EQ(Second, First - 2 * kPageSize) << "a guard page between the two";
  EXPECT_TRUE(M.Memory.IsRam(static_cast<uint32_t>(First), 3 * kPageSize));
  ExpectFaultAt(M, static_cast<uint32_t>(First + 3 * kPageSize));
  ExpectFaultAt(M, static_cast<uint32_t>(Second + kPageSize));
  EXPECT_EQ(M.Core.Phit().EfiFreeMemoryTop, Second);

  std::vector<uint32_t> Hobs = M.Core.Hobs();
  ASSERT_EQ(Hobs.size(), 3u);
  const auto &Hob = *At<EFI_HOB_MEMORY_ALLOCATION>(Hobs[1]);
  EXPECT_EQ(Hob.Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(Hob.Header.HobLength, sizeof(EFI_HOB_MEMORY_ALLOCATION));
  EXPECT_EQ(Hob.AllocDescriptor.Name, EFI_GUID{});
  EXPECT_EQ(Hob.AllocDescriptor.MemoryBaseAddress, First);
  EXPECT_EQ(Hob.AllocDescriptor.MemoryLength, 3u * kPageSize);
  EXPECT_EQ(Hob.AllocDescriptor.MemoryType, EfiRuntimeServicesData);
  EXPECT_EQ(At<EFI_HOB_MEMORY_ALLOCATION>(Hobs[2])->AllocDescriptor.MemoryType, EfiBootServicesData);
}

TEST_F(PeiCoreMemory, AllocatePages_HandsOutZeroedPagesOfFreeMemory) {
  M.Core.InstallMemory();
  uint32_t Below = C.MemoryTop - 2 * kPageSize;  // where a one-page allocation lands
  std::fill_n(At<uint8_t>(Below), kPageSize, 0xAA);  // free memory, used as scratch
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(AllocatePages(M, 1, &Address), EFI_SUCCESS);
  ASSERT_EQ(Address, Below);
  EXPECT_EQ(M.Memory.Read(Below, kPageSize), std::vector<uint8_t>(kPageSize, 0));
}

// Whether every page of the range is resident in the host process.
bool Resident(host::Machine &M, uint32_t Base, uint32_t Length) {
  std::vector<unsigned char> Pages(Length / kPageSize);
  if (mincore(M.Memory.Pointer(Base), Length, Pages.data()) != 0) {
    return false;
  }
  return std::all_of(Pages.begin(), Pages.end(), [](unsigned char Page) { return (Page & 1) != 0; });
}

// Memory as firmware has it: pages at the top mapped before the module
// runs, handed out as they lie (as a PI core does), so that they never
// fault; pages below are cleared as ever.
TEST(PeiCoreMappedMemory, AllocatePages_HandsOutTheMappedTopAsItLies) {
  host::MachineConfig Config;
  Config.Core.MappedMemorySize = 4 * kPageSize;
  host::Machine M(Config);
  const uint32_t Top = Config.Core.MemoryTop;
  M.Core.InstallMemory();
  EXPECT_TRUE(Resident(M, Top - 4 * kPageSize, 4 * kPageSize));
  EXPECT_FALSE(Resident(M, Top - 5 * kPageSize, kPageSize));

  std::memset(M.Memory.Pointer(Top - 2 * kPageSize), 0xAA, kPageSize);  // free memory, used as scratch
  std::memset(M.Memory.Pointer(Top - 6 * kPageSize), 0xBB, kPageSize);
  const std::vector<std::pair<uint32_t, uint8_t>> Expected = {
      {Top - 2 * kPageSize, 0xAA}, {Top - 4 * kPageSize, 0x00}, {Top - 6 * kPageSize, 0x00}};
  for (const auto &[Address, Byte] : Expected) {
    EFI_PHYSICAL_ADDRESS Page = 0;
    ASSERT_EQ(AllocatePages(M, 1, &Page), EFI_SUCCESS);
    EXPECT_EQ(Page, Address);
    EXPECT_EQ(M.Memory.Read(Address, kPageSize), std::vector<uint8_t>(kPageSize, Byte)) << std::hex << Address;
    ExpectFaultAt(M, Address + kPageSize);
  }
}

TEST_F(PeiCoreMemory, AllocatePages_RefusesWhatItCannotGive) {
  M.Core.InstallMemory();
  struct Case {
    UINTN Pages;
    EFI_MEMORY_TYPE Type;
    EFI_STATUS Status;
  };
  for (const Case &Bad : {Case{0, EfiBootServicesData, EFI_INVALID_PARAMETER},
                          Case{1, EfiConventionalMemory, EFI_INVALID_PARAMETER},
                          Case{1, EfiMaxMemoryType, EFI_INVALID_PARAMETER},
                          Case{(C.MemoryTop - C.MemoryBase) / kPageSize, EfiBootServicesData, EFI_OUT_OF_RESOURCES},
                          Case{~UINTN{0}, EfiBootServicesData, EFI_OUT_OF_RESOURCES}}) {
    EFI_PHYSICAL_ADDRESS Address = 0x1234;
    EXPECT_EQ(AllocatePages(M, Bad.Pages, &Address, Bad.Type), Bad.Status) << Bad.Pages << " of " << Bad.Type;
    EXPECT_EQ(Address, 0x1234u);
  }
  EXPECT_EQ(M.Core.Hobs().size(), 1u);
  EXPECT_EQ(M.Core.Phit().EfiFreeMemoryTop, C.MemoryTop);
}

TEST(PeiCoreSmallMemory, AllocatePages_FillsMemoryExactlyThenRunsOut) {
  host::MachineConfig Config;
  Config.Core.MemoryTop = Config.Core.MemoryBase + 16 * kPageSize;
  host::Machine M(Config);
  M.Core.InstallMemory();
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(AllocatePages(M, 16, &Address), EFI_OUT_OF_RESOURCES) << "no room for the guard page";
  ASSERT_EQ(AllocatePages(M, 15, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, Config.Core.MemoryBase);
  EXPECT_EQ(AllocatePages(M, 1, &Address), EFI_OUT_OF_RESOURCES);
}

TEST_F(PeiCoreMemory, AllocatePages_PassesOverPlacedBuffers) {
  M.Core.InstallMemory();
  uint32_t Buffer = M.Core.PlaceBuffer(kPageSize, C.MemoryTop - 3 * kPageSize);
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(AllocatePages(M, 2, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address + 3 * kPageSize, Buffer) << "below the buffer, with its own guard page in between";
  ExpectFaultAt(M, Buffer + kPageSize);
}

TEST_F(PeiCoreMemory, HostAllocatePages_IsNoModuleCall) {
  M.Core.InstallMemory();
  uint32_t Address = M.Core.AllocatePages(EfiBootServicesData, 2);
  EXPECT_EQ(Address, C.MemoryTop - 3 * kPageSize);
  EXPECT_EQ(M.Core.Hobs().size(), 2u);
  EXPECT_EQ(M.Core.CallCount(host::Service::AllocatePages), 0u);
}

TEST_F(PeiCoreMemory, AllocatePool_EachBlockEndsAgainstAGuardPage) {
  std::vector<uint32_t> Blocks;
  for (UINTN Size : {UINTN{1}, UINTN{12}, UINTN{24}, UINTN{kPageSize}, UINTN{kPageSize + 1}}) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(AllocatePool(M, Size, &Buffer), EFI_SUCCESS) << Size;
    uint32_t Address = M.Memory.AddressOf(Buffer);
    uint32_t End = Address + static_cast<uint32_t>((Size + 7) & ~UINTN{7});
    EXPECT_EQ(Address % 8, 0u);
    EXPECT_EQ(End % kPageSize, 0u) << Size;
    EXPECT_TRUE(M.Memory.IsRam(Address, Size));
    EXPECT_FALSE(M.Memory.IsRam(End, 1)) << Size;
    EXPECT_GE(Address, C.PoolBase);
    EXPECT_LE(End, C.PoolBase + C.PoolSize);
    if (!Blocks.empty()) {
      EXPECT_GT(Address, Blocks.back());
    }
    Blocks.push_back(Address);
  }
  ExpectFaultAt(M, Blocks[1] + 16);
}

// A PI core's pool is a memory-pool HOB: no more than a HOB's data.
TEST_F(PeiCoreMemory, AllocatePool_NoLargerThanAHobHolds) {
  VOID *Buffer = nullptr;
  EXPECT_EQ(AllocatePool(M, 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(AllocatePool(M, 0xFFF0, &Buffer), EFI_SUCCESS);
  EXPECT_NE(Buffer, nullptr);
}

TEST(PeiCoreSmallPool, AllocatePool_FailsWhenTheArenaIsUsedUp) {
  host::MachineConfig Config;
  Config.Core.PoolSize = 3 * kPageSize;
  host::Machine M(Config);
  VOID *Buffer = nullptr;
  EXPECT_EQ(AllocatePool(M, 2 * kPageSize + 1, &Buffer), EFI_OUT_OF_RESOURCES) << "three pages and a guard";
  ASSERT_EQ(AllocatePool(M, 2 * kPageSize, &Buffer), EFI_SUCCESS);
  Buffer = nullptr;
  EXPECT_EQ(AllocatePool(M, 1, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(PeiCoreMemory, PlaceBuffer_PickedEndsExactlyAtAGuardPage) {
  std::vector<uint8_t> Bytes(0x1234);
  for (size_t I = 0; I < Bytes.size(); I++) {
    Bytes[I] = static_cast<uint8_t>(I * 7);
  }
  uint32_t Address = M.Core.PlaceBuffer(Bytes);
  EXPECT_EQ((Address + Bytes.size()) % kPageSize, 0u);
  EXPECT_EQ(M.Memory.Read(Address, Bytes.size()), Bytes);
  ExpectFaultAt(M, Address + static_cast<uint32_t>(Bytes.size()));
  uint32_t FirstPage = Address & ~(kPageSize - 1);
  EXPECT_EQ(FirstPage + 2 * kPageSize, Address + Bytes.size()) << "only the pages it needs";
  EXPECT_FALSE(M.Memory.IsRam(FirstPage - 1, 1));

  uint32_t Next = M.Core.PlaceBuffer(16);
  EXPECT_GE(Next, Address + Bytes.size() + kPageSize) << "the guard page stays a guard";
}

TEST_F(PeiCoreMemory, PlaceBuffer_AtAnAddressStartsThere) {
  struct Case {
    uint32_t Address;
    uint64_t Length;
    bool EndGuarded;
  };
  for (const Case &P : {Case{0x20000000, 0x1000, true}, Case{0x21000800, 0x1801, false}}) {
    EXPECT_EQ(M.Core.PlaceBuffer(P.Length, P.Address), P.Address);
    uint32_t End = P.Address + static_cast<uint32_t>(P.Length);
    EXPECT_TRUE(M.Memory.IsRam(P.Address, P.Length));
    EXPECT_EQ(M.Memory.IsRam(End, 1), !P.EndGuarded);
    uint32_t PageEnd = (End + kPageSize - 1) & ~(kPageSize - 1);
    EXPECT_FALSE(M.Memory.IsRam(PageEnd, 1));
  }
  ExpectFaultAt(M, 0x20001000);
}

TEST_F(PeiCoreMemory, InstallMemory_KeepsPlacedBytesAndGuardPages) {
  std::vector<uint8_t> Bytes(100, 0x5A);
  uint32_t Picked = M.Core.PlaceBuffer(Bytes);
  uint32_t Fixed = M.Core.PlaceBuffer(std::vector<uint8_t>(0x1000, 0x3C), 0x20000000);
  M.Core.InstallMemory();
  EXPECT_EQ(M.Memory.Read(Picked, Bytes.size()), Bytes);
  EXPECT_EQ(M.Memory.Read(Fixed, 0x1000), std::vector<uint8_t>(0x1000, 0x3C));
  EXPECT_FALSE(M.Memory.IsRam(Picked + 100, 1));
  EXPECT_FALSE(M.Memory.IsRam(Fixed + 0x1000, 1));
  EXPECT_TRUE(M.Memory.IsRam(0x20002000, 0x100000)) << "free memory is RAM";
  EXPECT_GT(M.Core.Phit().EfiFreeMemoryBottom, Picked) << "the picked buffer is not free memory";
}

}  // namespace
