// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core as a PEIM meets it: the services table found through
// the IDT, dispatch before and after memory with RegisterForShadow's
// answers, the record of service calls, and faults planned for them.
#include <cstring>

#include "MachineAccess.h"
#include "fixtures/MachineTest.h"

namespace {

using host::Service;

// What the PEIM under test saw on each of its entries.
struct Entry {
  EFI_PEI_FILE_HANDLE Handle;
  CONST EFI_PEI_SERVICES **Services;
  EFI_STATUS Own;      // RegisterForShadow on its own handle
  EFI_STATUS Foreign;  // ... on another PEIM's handle
};
std::vector<Entry> Entries;
EFI_PEI_FILE_HANDLE ForeignHandle = nullptr;

EFI_STATUS EFIAPI ShadowingPeim(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  EFI_STATUS Own = (*Services)->RegisterForShadow(FileHandle);
  EFI_STATUS Foreign = (*Services)->RegisterForShadow(ForeignHandle);
  Entries.push_back({FileHandle, Services, Own, Foreign});
  return EFI_DEVICE_ERROR;  // any status, handed back by Dispatch
}

EFI_STATUS EFIAPI QuietPeim(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  Entries.push_back({FileHandle, Services, EFI_SUCCESS, EFI_SUCCESS});
  return EFI_SUCCESS;
}

class PeiCoreDispatch : public MachineTest {
 protected:
  void SetUp() override {
    Entries.clear();
    ForeignHandle = M.Core.NewFileHandle();
  }
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();
};

TEST_F(PeiCoreDispatch, ServicesTable_IsFoundThroughTheCellBelowTheIdt) {
  const host::PeiCoreConfig &C = M.Core.Config();
  uint32_t Idt = ReadIdtrBase();
  EXPECT_GE(Idt - 4, C.TemporaryRamBase);
  EXPECT_LT(Idt, C.TemporaryRamBase + C.TemporaryRamSize);
  uint32_t Cell = *AddressToPointer<UINT32>(Idt - 4);
  EXPECT_EQ(AddressToPointer<CONST EFI_PEI_SERVICES *>(Cell), S);
  EXPECT_EQ((*S)->Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ((*S)->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
}

TEST_F(PeiCoreDispatch, RegisterForShadow_AnswersAsThePeimIsDispatchedTwice) {
  EFI_PEI_FILE_HANDLE Shadowing = M.Core.NewFileHandle();
  EFI_PEI_FILE_HANDLE Quiet = M.Core.NewFileHandle();
  EXPECT_EQ(M.Core.Dispatch(ShadowingPeim, Shadowing), EFI_DEVICE_ERROR);
  EXPECT_EQ(M.Core.Dispatch(QuietPeim, Quiet), EFI_SUCCESS);
  M.Core.InstallMemory();
  M.Core.DispatchShadowed();
  M.Core.DispatchShadowed();  // each PEIM comes back from memory once

  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].Handle, Shadowing);
  EXPECT_EQ(Entries[0].Services, S);
  EXPECT_EQ(Entries[0].Own, EFI_SUCCESS);
  EXPECT_EQ(Entries[0].Foreign, EFI_NOT_FOUND) << "not the PEIM being dispatched";
  EXPECT_EQ(Entries[1].Handle, Quiet);
  EXPECT_EQ(Entries[2].Handle, Shadowing) << "only the PEIM that registered comes back";
  EXPECT_EQ(Entries[2].Own, EFI_ALREADY_STARTED);
  EXPECT_EQ(Entries[2].Foreign, EFI_NOT_FOUND);

  // Outside a dispatch, and for a handle the core never handed out.
  int MadeUp = 0;
  EXPECT_EQ((*S)->RegisterForShadow(Shadowing), EFI_NOT_FOUND);
  EXPECT_EQ(M.Core.Dispatch(ShadowingPeim, &MadeUp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Entries.back().Own, EFI_NOT_FOUND);
}

// After memory, a PI core calls a PEIM that registers for shadowing again at
// once, from memory; DispatchShadowed does not call it a third time.
TEST_F(PeiCoreDispatch, DispatchAfterMemory_CallsARegisteringPeimAgainAtOnce) {
  M.Core.InstallMemory();
  EFI_PEI_FILE_HANDLE Shadowing = M.Core.NewFileHandle();
  EFI_PEI_FILE_HANDLE Quiet = M.Core.NewFileHandle();
  EXPECT_EQ(M.Core.Dispatch(ShadowingPeim, Shadowing), EFI_DEVICE_ERROR);
  EXPECT_EQ(M.Core.Dispatch(QuietPeim, Quiet), EFI_SUCCESS);
  M.Core.DispatchShadowed();
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].Handle, Shadowing);
  EXPECT_EQ(Entries[0].Own, EFI_SUCCESS);
  EXPECT_EQ(Entries[1].Handle, Shadowing);
  EXPECT_EQ(Entries[1].Own, EFI_ALREADY_STARTED);
  EXPECT_EQ(Entries[2].Handle, Quiet);
}

TEST_F(PeiCoreDispatch, AnswerRegisterForShadow_OverridesLaterCalls) {
  EFI_PEI_FILE_HANDLE Peim = M.Core.NewFileHandle();
  M.Core.AnswerRegisterForShadow(EFI_ALREADY_STARTED);
  M.Core.Dispatch(ShadowingPeim, Peim);
  M.Core.AnswerRegisterForShadow(EFI_SUCCESS);
  M.Core.Dispatch(ShadowingPeim, Peim);
  ASSERT_EQ(Entries.size(), 2u);
  EXPECT_EQ(Entries[0].Own, EFI_ALREADY_STARTED);
  EXPECT_EQ(Entries[0].Foreign, EFI_ALREADY_STARTED);
  EXPECT_EQ(Entries[1].Own, EFI_SUCCESS);
  EXPECT_EQ(Entries[1].Foreign, EFI_SUCCESS);
}

TEST_F(PeiCoreDispatch, Calls_RecordArgumentsGuidAndResult) {
  EFI_GUID Guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  M.Core.InstallPpi(Guid);  // host-side: not a module call
  M.Core.InstallMemory();
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Guid,
                                       nullptr};
  VOID *Hob = nullptr;
  VOID *Pool = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EFI_BOOT_MODE Mode = 0;
  (*S)->InstallPpi(S, &Descriptor);
  VOID *Ppi = nullptr;
  (*S)->LocatePpi(S, &Guid, 3, nullptr, &Ppi);
  (*S)->CreateHob(S, 0x0004, 30, &Hob);
  (*S)->AllocatePages(S, EfiBootServicesData, 2, &Pages);
  (*S)->AllocatePool(S, 12, &Pool);
  (*S)->SetBootMode(S, BOOT_ON_FLASH_UPDATE);
  (*S)->GetBootMode(S, &Mode);
  const std::vector<host::ServiceCall> &Calls = M.Core.Calls();
  ASSERT_EQ(Calls.size(), 7u);
  struct Expected {
    Service Which;
    std::vector<uint64_t> Arguments;
    bool HasGuid;
    EFI_STATUS Result;
  };
  const Expected Want[] = {
      {Service::InstallPpi, {reinterpret_cast<uintptr_t>(&Descriptor)}, true, EFI_SUCCESS},
      {Service::LocatePpi, {3}, true, EFI_NOT_FOUND},
      {Service::CreateHob, {0x0004, 30}, false, EFI_SUCCESS},
      {Service::AllocatePages, {EfiBootServicesData, 2}, false, EFI_SUCCESS},
      {Service::AllocatePool, {12}, false, EFI_SUCCESS},
      {Service::SetBootMode, {BOOT_ON_FLASH_UPDATE}, false, EFI_SUCCESS},
      {Service::GetBootMode, {}, false, EFI_SUCCESS},
  };
  for (size_t I = 0; I < Calls.size(); I++) {
    EXPECT_EQ(Calls[I].Which, Want[I].Which) << I;
    EXPECT_EQ(Calls[I].Arguments, Want[I].Arguments) << host::ServiceName(Want[I].Which);
    EXPECT_EQ(Calls[I].Guid.has_value(), Want[I].HasGuid) << host::ServiceName(Want[I].Which);
    EXPECT_EQ(Calls[I].Result, Want[I].Result) << host::ServiceName(Want[I].Which);
  }
  EXPECT_EQ(Calls[0].Guid, Guid);
  EXPECT_EQ(M.Core.CallCount(Service::InstallPpi), 1u);

  // A descriptor in simulated memory is recorded by its physical address.
  uint32_t InMemory = M.Core.PlaceBuffer(sizeof(Descriptor));
  std::memcpy(At<VOID>(InMemory), &Descriptor, sizeof(Descriptor));
  (*S)->InstallPpi(S, At<EFI_PEI_PPI_DESCRIPTOR>(InMemory));
  EXPECT_EQ(M.Core.Calls().back().Arguments, std::vector<uint64_t>{InMemory});
}

TEST_F(PeiCoreDispatch, FailCall_FailsOnlyTheNthCallFromNowAndDoesNothingElse) {
  VOID *Hob = nullptr;
  ASSERT_EQ((*S)->CreateHob(S, 0x0004, 16, &Hob), EFI_SUCCESS);  // not counted: it came before
  M.Core.FailCall(Service::CreateHob, 2, EFI_DEVICE_ERROR);
  M.Core.ClearCalls();  // the count goes on regardless
  size_t Hobs = M.Core.Hobs().size();
  EXPECT_EQ((*S)->CreateHob(S, 0x0004, 16, &Hob), EFI_SUCCESS);
  Hob = nullptr;
  EXPECT_EQ((*S)->CreateHob(S, 0x0004, 16, &Hob), EFI_DEVICE_ERROR);
  EXPECT_EQ(Hob, nullptr);
  EXPECT_EQ(M.Core.Hobs().size(), Hobs + 1);
  EXPECT_EQ((*S)->CreateHob(S, 0x0004, 16, &Hob), EFI_SUCCESS);
  ASSERT_EQ(M.Core.Calls().size(), 3u);
  EXPECT_EQ(M.Core.Calls()[1].Result, EFI_DEVICE_ERROR) << "the failed call is still recorded";

  // Any service can be failed, including one that answers by its flag.
  M.Core.FailCall(Service::GetBootMode, 1);
  EFI_BOOT_MODE Mode = 0x77;
  EXPECT_EQ((*S)->GetBootMode(S, &Mode), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Mode, 0x77u);
  EXPECT_EQ((*S)->GetBootMode(S, &Mode), EFI_SUCCESS);
}

TEST_F(PeiCoreDispatch, UnimplementedService_AbortsNamingIt) {
  EFI_PEI_FV_HANDLE Volume = nullptr;
  EXPECT_DEATH((*S)->FfsFindNextVolume(S, 0, &Volume), "module called unimplemented PEI service FfsFindNextVolume");
  EXPECT_DEATH((*S)->ReInstallPpi(S, nullptr, nullptr), "unimplemented PEI service ReInstallPpi");
  EXPECT_DEATH((*S)->FreePages(S, 0, 1), "unimplemented PEI service FreePages");
}

// Where a PI core writes or reads through a pointer without a check, a null
// one would fault on the board: here it aborts, naming the service, rather
// than answering a status a real core never gives. Only LocatePpi's
// descriptor place is optional, and GetBootMode checks its pointer.
TEST_F(PeiCoreDispatch, NullPointerACoreUses_AbortsNamingIt) {
  M.Core.InstallMemory();
  EFI_GUID Guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  M.Core.InstallPpi(Guid);
  VOID *Out = nullptr;
  EXPECT_DEATH((*S)->LocatePpi(S, &Guid, 0, nullptr, nullptr), "LocatePpi called with Ppi NULL");
  EXPECT_DEATH((*S)->LocatePpi(S, &Guid, 1, nullptr, nullptr), "LocatePpi called with Ppi NULL")
      << "whether or not there is a PPI to write";
  EXPECT_DEATH((*S)->LocatePpi(S, nullptr, 0, nullptr, &Out), "LocatePpi called with Guid NULL");
  EXPECT_DEATH((*S)->GetHobList(S, nullptr), "GetHobList called with HobList NULL");
  EXPECT_DEATH((*S)->CreateHob(S, 0x0004, 16, nullptr), "CreateHob called with Hob NULL");
  EXPECT_DEATH((*S)->AllocatePages(S, EfiBootServicesData, 1, nullptr),
               "AllocatePages called with Memory NULL");
  EXPECT_DEATH((*S)->AllocatePool(S, 16, nullptr), "AllocatePool called with Buffer NULL");
  EXPECT_EQ((*S)->LocatePpi(S, &Guid, 0, nullptr, &Out), EFI_SUCCESS);
  EXPECT_EQ((*S)->GetBootMode(S, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Machine, OnlyOneAtATimeOnAThread) {
  EXPECT_DEATH(host::Machine::Current(), "none is running");
  EXPECT_DEATH(host::PeiCore::Current(), "no core is running");
  host::Machine First;
  EXPECT_EQ(&host::Machine::Current(), &First);
  EXPECT_EQ(&host::PeiCore::Current(), &First.Core);
  EXPECT_DEATH(host::Machine Second, "a second machine");
}

}  // namespace
