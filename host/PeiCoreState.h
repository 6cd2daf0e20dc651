// What the stand-in PEI core holds behind its interface: the services
// table, the HOB area, the PPI database, the memory plan and pool, the
// dispatcher, and the bookkeeping of recorded calls and planned faults.
// Private to the host machine's sources.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "HobArea.h"
#include "MemoryPlan.h"
#include "PeiCore.h"
#include "PeimDispatcher.h"
#include "PoolArena.h"
#include "PpiDatabase.h"

namespace host {

constexpr size_t kServiceCount = static_cast<size_t>(Service::RegisterForShadow) + 1;

struct PeiCore::Impl {
  explicit Impl(PeiCore &Owner);

  PeiCore &Core;
  EFI_PEI_SERVICES Table{};
  HobArea Hobs;
  PpiDatabase Ppis;
  MemoryPlan Plan;
  PoolArena Pool;
  PeimDispatcher Peims;

  // PPIs installed from the host, with the GUIDs their descriptors point to.
  struct HostPpi {
    EFI_GUID Guid;
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
  };
  std::deque<HostPpi> HostPpis;

  std::optional<EFI_STATUS> ShadowAnswer;
  struct PlannedFault {
    Service Which;
    uint64_t Call;  // the service's call number, counted from the machine's start
    EFI_STATUS Status;
  };
  std::vector<PlannedFault> Faults;
  std::array<uint64_t, kServiceCount> CallsMade{};

  // The bodies of the services whose work goes beyond one database.
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob);
  EFI_STATUS AllocatePages(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS AllocatePool(UINTN Size, VOID **Buffer);
  EFI_STATUS RegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);

  // A memory-allocation HOB; nothing when the HOB area is full.
  std::optional<uint32_t> BuildAllocationHob(uint64_t Base, uint64_t Length, EFI_MEMORY_TYPE Type,
                                             const EFI_GUID &Name);
  // Brings the PHIT's memory description up to date.
  void DescribeMemory();

  // Recording: opens a call's record and says whether a planned fault
  // answers it instead; closes the record with the result.
  size_t BeginCall(Service Which, std::vector<uint64_t> Arguments, std::optional<EFI_GUID> Guid,
                   std::optional<EFI_STATUS> &Fault);
  EFI_STATUS EndCall(size_t Record, EFI_STATUS Result);
  uint64_t ArgumentOf(const void *Pointer) const;
};

}  // namespace host

namespace host {

// The entry points of the services table (PeiCoreServices.cpp). They reach
// the core of the machine in force, as a real core reaches its private data
// from the services pointer.
struct PeiServiceEntries {
  static PeiCore::Impl &Current();
  static void Fill(EFI_PEI_SERVICES &Table);
};

}  // namespace host
