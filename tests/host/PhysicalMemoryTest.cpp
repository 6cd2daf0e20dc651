// The simulated physical space: RAM is exactly what was declared, page by
// page, and every other access faults.
#include "MachineAccess.h"
#include "fixtures/MachineTest.h"

namespace {

using host::kPageSize;

class PhysicalMemory : public MachineTest {};

TEST_F(PhysicalMemory, DeclareRam_CoversWholePagesAndRevokeDropsThem) {
  M.Memory.DeclareRam(0x30000010, 0x10);
  EXPECT_TRUE(M.Memory.IsRam(0x30000000, kPageSize));
  EXPECT_FALSE(M.Memory.IsRam(0x30000000, kPageSize + 1));
  EXPECT_FALSE(M.Memory.IsRam(0x2FFFFFFF, 1));
  *At<uint8_t>(0x30000FFF) = 0xA5;

  M.Memory.Revoke(0x30000800, 1);
  EXPECT_FALSE(M.Memory.IsRam(0x30000000, 1));
  M.Memory.DeclareRam(0x30000000, kPageSize);
  EXPECT_EQ(*At<uint8_t>(0x30000FFF), 0) << "a revoked page comes back empty";
}

TEST_F(PhysicalMemory, StrayAccess_Faults) {
  M.Memory.DeclareRam(0x30000000, kPageSize);
  for (uint32_t Address : {0x00000000u, 0x2FFFFFFFu, 0x30001000u, 0xFFFFFFFFu}) {
    EXPECT_DEATH(*AddressToPointer<volatile UINT8>(Address) = 1, "") << std::hex << Address;
  }
  // A word read that starts on the last byte of the space runs off its end.
  M.Memory.DeclareRam(0xFFFFF000, kPageSize);
  EXPECT_DEATH((void)*reinterpret_cast<volatile uint16_t *>(AddressToPointer<UINT8>(0xFFFFFFFF)), "");
}

TEST_F(PhysicalMemory, PointerToAddress_IsTheInverseInsideTheWindowOnly) {
  for (uint32_t Address : {0x0u, 0x7A000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PointerToAddress(AddressToPointer<VOID>(Address)), Address);
  }
  int HostVariable = 0;
  EXPECT_DEATH(PointerToAddress(&HostVariable), "not in physical memory");
}

TEST_F(PhysicalMemory, HostCopies_RefuseRangesThatAreNotAllRam) {
  M.Memory.DeclareRam(0x30000000, kPageSize);
  std::vector<uint8_t> Bytes = {1, 2, 3, 4};
  M.Memory.Write(0x30000FFC, Bytes);
  EXPECT_EQ(M.Memory.Read(0x30000FFC, 4), Bytes);
  EXPECT_DEATH(M.Memory.Write(0x30000FFD, Bytes), "host write outside RAM");
  EXPECT_DEATH(M.Memory.Read(0x30000FFD, 4), "host read outside RAM");
}

}  // namespace
