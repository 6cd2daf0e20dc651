// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in PI PEI core: the services table in the standard layout, the
// HOB list in simulated RAM (PHIT first, end HOB last), the PPI database with
// callback notifications, the boot mode, page and pool allocation,
// RegisterForShadow, and the dispatcher that calls a PEIM's entry point
// before and after permanent memory is installed. Every service call is
// recorded, and any service can be made to fail on its Nth call.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "HobArea.h"
#include "MemoryPlan.h"
#include "PeimDispatcher.h"
#include "PiHob.h"
#include "PiPei.h"
#include "PoolArena.h"
#include "PpiDatabase.h"

namespace host {

class PhysicalMemory;

// Where the core keeps things in the simulated space. Every buffer ends
// against an inaccessible page.
struct PeiCoreConfig {
  // Temporary RAM holds the IDT and, 4 bytes below its base, the address of
  // the cell that holds the services pointer.
  uint32_t TemporaryRamBase = 0xFEF00000;
  uint32_t TemporaryRamSize = 0x10000;
  // The HOB list: a fixed area, PHIT HOB first.
  uint32_t HobAreaBase = 0x00100000;
  uint32_t HobAreaSize = 0x40000;
  // Pool: one guarded block per allocation.
  uint32_t PoolBase = 0xFEF20000;
  uint32_t PoolSize = 0x40000;
  // Permanent memory, installed by InstallMemory; pages are allocated
  // top-down inside it, each allocation followed by a guard page.
  uint32_t MemoryBase = 0x00200000;
  uint32_t MemoryTop = 0x80000000;
  // Bytes at the top of permanent memory that are written when it is
  // installed, so that the pages allocated there are mapped before the
  // module touches them, as firmware's memory is (it never page-faults),
  // and handed out as they lie. Benchmarks use it; 0 leaves every page to
  // fault in on first touch.
  uint32_t MappedMemorySize = 0;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
};

// The services the module may call, for recording and fault injection.
// Besides the statuses of the PI standard, the core answers:
//   CreateHob      EFI_OUT_OF_RESOURCES when the length's rounding to 8
//                  would overflow 16 bits or the area is full; a length
//                  of 1 to 7 gives an 8-byte HOB, as on a PI core.
//   AllocatePages  EFI_INVALID_PARAMETER for 0 pages or a type pages
//                  cannot have; EFI_OUT_OF_RESOURCES before memory is
//                  installed or when no range (plus its guard page) fits.
//   AllocatePool   EFI_OUT_OF_RESOURCES above 0xFFF0 bytes (a PI core's
//                  pool is a HOB) or when the pool arena is used up.
//   GetBootMode    EFI_INVALID_PARAMETER for a null BootMode.
// Where a PI core writes or reads through a pointer unchecked, a null one
// aborts the process, naming the service: LocatePpi's Guid and Ppi (only
// the descriptor's place is optional), GetHobList's, CreateHob's,
// AllocatePages' and AllocatePool's out-pointers, and the Guid (and
// Notify) of a descriptor handed to InstallPpi or NotifyPpi. So does a
// CreateHob of length 0, whose HOB would break the list.
enum class Service {
  InstallPpi,
  LocatePpi,
  NotifyPpi,
  GetBootMode,
  SetBootMode,
  GetHobList,
  CreateHob,
  AllocatePages,
  AllocatePool,
  RegisterForShadow,
};
const char *ServiceName(Service S);
constexpr size_t kServiceCount = static_cast<size_t>(Service::RegisterForShadow) + 1;

// One recorded call: the service, its arguments as integers (pointers into
// simulated memory as physical addresses, other pointers as their value),
// the GUID it was about, and what it returned. Arguments are what the
// caller passes in, after the services pointer; out-pointers are left out:
//   InstallPpi {list}          LocatePpi {instance}      NotifyPpi {list}
//   GetBootMode {}             SetBootMode {mode}        GetHobList {}
//   CreateHob {type, length}   AllocatePages {type, pages}
//   AllocatePool {size}        RegisterForShadow {file handle}
struct ServiceCall {
  Service Which;
  std::vector<uint64_t> Arguments;
  std::optional<EFI_GUID> Guid;  // for LocatePpi, and the first descriptor of InstallPpi/NotifyPpi
  EFI_STATUS Result;
};

class PeiCore {
 public:
  // While it lives, the core is the one its thread's service calls reach
  // (one at a time per thread, as the machine that holds it).
  PeiCore(PhysicalMemory &Memory, const PeiCoreConfig &Config);
  ~PeiCore();
  PeiCore(const PeiCore &) = delete;
  PeiCore &operator=(const PeiCore &) = delete;

  // The core that a PEIM's service call on this thread reaches; aborts when
  // there is none.
  static PeiCore &Current();

  const PeiCoreConfig &Config() const { return Cfg; }

  // --- What the module sees ---------------------------------------------
  // The address of the cell holding the services pointer, as a PEIM gets it.
  CONST EFI_PEI_SERVICES **ServicesPointer() const;
  // The simulated IDT base; the UINT32 at IdtBase - 4 is the cell's address.
  uint32_t IdtBase() const;

  // --- HOB list ----------------------------------------------------------
  uint32_t HobListAddress() const;  // the PHIT HOB
  EFI_HOB_HANDOFF_INFO_TABLE &Phit() const;
  // HOBs as other modules or the core would create them; each returns the
  // HOB's physical address. AppendHob writes only the generic header, with
  // HobLength as given (unrounded), for malformed lists.
  uint32_t AppendHob(uint16_t Type, uint16_t Length);
  uint32_t AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data);
  uint32_t AddCapsuleHob(uint64_t BaseAddress, uint64_t Length);
  uint32_t AddMemoryAllocationHob(uint64_t Base, uint64_t Length, EFI_MEMORY_TYPE Type,
                                  const EFI_GUID &Name = {});
  // The list from the PHIT to the end HOB, as HOB addresses (end HOB
  // excluded); and the data of every GUID HOB of a name, in list order.
  std::vector<uint32_t> Hobs() const;
  std::vector<std::span<uint8_t>> GuidHobData(const EFI_GUID &Name) const;

  // --- PPIs ----------------------------------------------------------------
  // Installs a PPI as another module would; notifications run at once.
  void InstallPpi(const EFI_GUID &Guid, void *Ppi = nullptr);
  bool IsPpiInstalled(const EFI_GUID &Guid) const { return Ppis.IsInstalled(Guid); }
  // The notify descriptors registered so far, in order.
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Notifications() const { return Ppis.Notifications(); }

  // --- Memory ----------------------------------------------------------------
  bool MemoryInstalled() const { return Installed; }
  // Installs permanent memory: declares it RAM (placed buffers keep their
  // bytes, guard pages stay inaccessible), and describes it in the PHIT.
  void InstallMemory();
  // Pages as another module would allocate them (with a memory-allocation
  // HOB); 0 when none fit or memory is not installed. Not a module call.
  //
  // PlaceBuffer declares exactly the pages a buffer needs. With no address
  // the core picks one at the bottom of free memory, so that the buffer
  // ends exactly at a page end followed by a guard page; at a chosen
  // address its end is guarded when it falls on a page boundary. Either
  // way the range is taken out of what AllocatePages may hand out, and a
  // buffer that cannot be placed aborts.
  uint32_t AllocatePages(EFI_MEMORY_TYPE Type, uint32_t Pages);
  uint32_t PlaceBuffer(uint64_t Length, std::optional<uint32_t> Address = std::nullopt);
  uint32_t PlaceBuffer(std::span<const uint8_t> Bytes, std::optional<uint32_t> Address = std::nullopt);

  // --- Dispatch --------------------------------------------------------------
  // A new file handle for a PEIM, and its dispatch: before memory is
  // installed the PEIM runs in place; DispatchShadowed (after InstallMemory)
  // calls again, from memory, every PEIM that registered for shadowing and
  // has not come back yet, in the order they registered. A PEIM dispatched
  // after InstallMemory that registers is called again at once. RegisterForShadow
  // answers EFI_NOT_FOUND for a handle not handed out here or not being
  // dispatched, EFI_SUCCESS on a PEIM's first call and EFI_ALREADY_STARTED
  // after it.
  EFI_PEI_FILE_HANDLE NewFileHandle() { return Peims.NewHandle(); }
  EFI_STATUS Dispatch(EFI_PEIM_ENTRY_POINT2 Entry, EFI_PEI_FILE_HANDLE FileHandle) {
    return Peims.Dispatch(Entry, FileHandle, ServicesPointer(), Installed);
  }
  void DispatchShadowed();

  // --- Recording and faults ----------------------------------------------
  const std::vector<ServiceCall> &Calls() const { return Recorded; }
  size_t CallCount(Service S) const;
  void ClearCalls() { Recorded.clear(); }
  // The Nth call (1-based, counted from now) of the service fails with the
  // status given, without doing anything.
  void FailCall(Service S, unsigned Nth, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  // Every later RegisterForShadow call answers this status, whatever the
  // dispatch state.
  void AnswerRegisterForShadow(EFI_STATUS Status) { ShadowAnswer = Status; }
  // The next AllocatePages call that would succeed answers Address, with its
  // memory-allocation HOB, and leaves the pages as they are: a core whose
  // free memory holds a buffer no allocation describes, such as a capsule
  // a loader placed. The pages must be RAM.
  void HandOutPagesAt(uint32_t Address) { HandOut = Address; }

 private:
  friend struct PeiServiceEntries;  // the services table's entry points (PeiCoreServices.cpp)
  friend class MachineSnapshot;     // puts the core back after a fuzzer's run

  // Fills the services table with the entry points (PeiCoreServices.cpp).
  void FillServicesTable();

  // Pages with their memory-allocation HOB, for the module's AllocatePages
  // and the host's alike, with the statuses listed at Service.
  EFI_STATUS AllocatePagesWithHob(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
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

  PhysicalMemory &Mem;
  PeiCoreConfig Cfg;
  bool Installed = false;
  EFI_PEI_SERVICES Table{};
  HobArea HobList;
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
  std::optional<uint32_t> HandOut;
  struct PlannedFault {
    Service Which;
    uint64_t Call;  // the service's call number, counted from the machine's start
    EFI_STATUS Status;
  };
  std::vector<PlannedFault> Faults;
  std::array<uint64_t, kServiceCount> CallsMade{};
  std::vector<ServiceCall> Recorded;
};

}  // namespace host
