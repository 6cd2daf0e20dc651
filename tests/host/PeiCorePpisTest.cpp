// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PPI database of the stand-in core, used through the services table as
// PEIMs use it: installing descriptor lists, locating instances, and
// callback notifications on either side of the install.
#include "fixtures/MachineTest.h"

namespace {

EFI_GUID GuidA = {0xAAAAAAAA, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID GuidB = {0xBBBBBBBB, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Notified {
  EFI_PEI_SERVICES **Services;
  EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  VOID *Ppi;
  bool operator==(const Notified &) const = default;
};
std::vector<Notified> Log;

EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  Log.push_back({Services, Descriptor, Ppi});
  return EFI_SUCCESS;
}

constexpr UINTN kLastPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kLastCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

class PeiCorePpis : public MachineTest {
 protected:
  void SetUp() override { Log.clear(); }
  CONST EFI_PEI_SERVICES **S = M.Core.ServicesPointer();
  EFI_PEI_SERVICES **Mutable() { return const_cast<EFI_PEI_SERVICES **>(S); }
  int Interface[3] = {};
};

TEST_F(PeiCorePpis, LocatePpi_GivesEachInstanceInInstallOrder) {
  EFI_PEI_PPI_DESCRIPTOR List[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, &Interface[0]},
                                   {EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, &Interface[1]},
                                   {kLastPpi, &GuidA, &Interface[2]}};
  ASSERT_EQ((*S)->InstallPpi(S, List), EFI_SUCCESS);
  struct Case {
    EFI_GUID *Guid;
    UINTN Instance;
    EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  };
  for (const Case &C : {Case{&GuidA, 0, &List[0]}, Case{&GuidA, 1, &List[2]}, Case{&GuidB, 0, &List[1]}}) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    VOID *Ppi = nullptr;
    EXPECT_EQ((*S)->LocatePpi(S, C.Guid, C.Instance, &Descriptor, &Ppi), EFI_SUCCESS);
    EXPECT_EQ(Descriptor, C.Descriptor) << "the core keeps the caller's descriptor";
    EXPECT_EQ(Ppi, C.Descriptor->Ppi);
  }
  VOID *Ppi = nullptr;
  EXPECT_EQ((*S)->LocatePpi(S, &GuidA, 2, nullptr, &Ppi), EFI_NOT_FOUND);
  EXPECT_EQ((*S)->LocatePpi(S, &GuidB, 1, nullptr, &Ppi), EFI_NOT_FOUND);
  EXPECT_EQ(Ppi, nullptr);
}

TEST_F(PeiCorePpis, InstallPpi_RefusesAWholeListWithANonPpiDescriptor) {
  EFI_PEI_PPI_DESCRIPTOR List[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, nullptr},
                                   {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    &GuidB, nullptr}};
  EXPECT_EQ((*S)->InstallPpi(S, List), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(M.Core.IsPpiInstalled(GuidA));
  EXPECT_FALSE(M.Core.IsPpiInstalled(GuidB));
}

TEST_F(PeiCorePpis, NotifyPpi_RegisteredFirstIsCalledOnInstall) {
  EFI_PEI_NOTIFY_DESCRIPTOR Notify = {kLastCallback, &GuidA, Record};
  ASSERT_EQ((*S)->NotifyPpi(S, &Notify), EFI_SUCCESS);
  EXPECT_TRUE(Log.empty());
  M.Core.InstallPpi(GuidB, &Interface[1]);
  EXPECT_TRUE(Log.empty()) << "another GUID";
  M.Core.InstallPpi(GuidA, &Interface[0]);
  EXPECT_EQ(Log, (std::vector<Notified>{{Mutable(), &Notify, &Interface[0]}}));
  EXPECT_EQ(M.Core.Notifications(), std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *>{&Notify});
}

TEST_F(PeiCorePpis, NotifyPpi_RegisteredAfterTheInstallIsCalledAtOnce) {
  M.Core.InstallPpi(GuidA, &Interface[0]);
  M.Core.InstallPpi(GuidA, &Interface[1]);
  EFI_PEI_NOTIFY_DESCRIPTOR Notify = {kLastCallback, &GuidA, Record};
  ASSERT_EQ((*S)->NotifyPpi(S, &Notify), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<Notified>{{Mutable(), &Notify, &Interface[0]}, {Mutable(), &Notify, &Interface[1]}}));
}

TEST_F(PeiCorePpis, NotifyPpi_RefusesAWholeListWithoutANotifyType) {
  M.Core.InstallPpi(GuidA);
  EFI_PEI_NOTIFY_DESCRIPTOR List[] = {{EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, Record},
                                      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA,
                                       Record}};
  EXPECT_EQ((*S)->NotifyPpi(S, List), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(M.Core.Notifications().empty());
}

// A descriptor that a PI core keeps and later reads through: its GUID (and
// a notification's function) must be there, or the boot faults later, far
// from the call. Descriptors past the one the core stops at are not read.
TEST_F(PeiCorePpis, DescriptorsWithNullPointers_Abort) {
  EFI_PEI_PPI_DESCRIPTOR NoGuid[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidA, nullptr},
                                     {kLastPpi, nullptr, nullptr}};
  EXPECT_DEATH((*S)->InstallPpi(S, NoGuid), "InstallPpi called with a descriptor's Guid NULL");
  EFI_PEI_NOTIFY_DESCRIPTOR NoNotify = {kLastCallback, &GuidA, nullptr};
  EXPECT_DEATH((*S)->NotifyPpi(S, &NoNotify), "NotifyPpi called with a descriptor's Notify NULL");
  EFI_PEI_NOTIFY_DESCRIPTOR NoNotifyGuid = {kLastCallback, nullptr, Record};
  EXPECT_DEATH((*S)->NotifyPpi(S, &NoNotifyGuid), "NotifyPpi called with a descriptor's Guid NULL");
  EFI_PEI_PPI_DESCRIPTOR Refused[] = {{EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, nullptr},
                                      {kLastPpi, nullptr, nullptr}};
  EXPECT_EQ((*S)->InstallPpi(S, Refused), EFI_INVALID_PARAMETER) << "the core stops at the first descriptor";
}

// A callback on A that installs B and registers for A once more: both the
// inner install and the inner registration run their callbacks before the
// outer call returns.
EFI_PEI_PPI_DESCRIPTOR InstallB = {kLastPpi, &GuidB, nullptr};
EFI_PEI_NOTIFY_DESCRIPTOR AgainOnA = {kLastCallback, &GuidA, Record};

EFI_STATUS EFIAPI InstallAndRegister(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  Record(Services, Descriptor, Ppi);
  (*Services)->InstallPpi(const_cast<CONST EFI_PEI_SERVICES **>(Services), &InstallB);
  (*Services)->NotifyPpi(const_cast<CONST EFI_PEI_SERVICES **>(Services), &AgainOnA);
  return EFI_SUCCESS;
}

TEST_F(PeiCorePpis, Callbacks_MayInstallPpisAndRegisterNotifications) {
  EFI_PEI_NOTIFY_DESCRIPTOR Notify[] = {{EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &GuidA, InstallAndRegister},
                                        {kLastCallback, &GuidB, Record}};
  ASSERT_EQ((*S)->NotifyPpi(S, Notify), EFI_SUCCESS);
  M.Core.InstallPpi(GuidA, &Interface[0]);
  EXPECT_EQ(Log, (std::vector<Notified>{{Mutable(), &Notify[0], &Interface[0]},
                                        {Mutable(), &Notify[1], nullptr},
                                        {Mutable(), &AgainOnA, &Interface[0]}}));
  EXPECT_TRUE(M.Core.IsPpiInstalled(GuidB));
  EXPECT_EQ(M.Core.Notifications().size(), 3u);
}

}  // namespace
