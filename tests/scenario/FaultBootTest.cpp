// SPDX-License-Identifier: BSD-2-Clause-Patent
// Flash-update boots of the sample's flash-image capsule with a PEI service
// failing: the HOB, pool and page requests where each one matters, with the
// whole end state; then every call of every service, one at a time, with an
// end state that must stay consistent.
#include <functional>

#include "BootFixture.h"
#include "ModuleEntry.h"

namespace scenario {
namespace {

using namespace calls;

const std::string OutOfResources = "OUT_OF_RESOURCES";

struct FaultCase {
  const char *Name;
  host::Service Which;
  unsigned Nth;
  std::function<ExpectedEnd()> End;
  friend void PrintTo(const FaultCase &C, std::ostream *Out) { *Out << C.Name; }
};

class ServiceFailing : public BootTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServiceFailing, EndState) {
  const FaultCase &C = GetParam();
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.Prepare = [&C](host::Machine &Machine) { Machine.Core.FailCall(C.Which, C.Nth); };
  Boot(O);
  ExpectEnd(C.End());
}

ExpectedEnd NothingRelocated(std::vector<Callback> Notifications, std::vector<std::string> Calls) {
  ExpectedEnd End;
  End.Records = FlashCapsuleRecords(0);
  End.Capsules = {{Form::AsPlaced}};
  End.Notifications = std::move(Notifications);
  End.Calls = std::move(Calls);
  return End;
}

INSTANTIATE_TEST_SUITE_P(
    FaultBoot, ServiceFailing,
    ::testing::Values(
        // No record: the module neither registers for shadowing nor runs a pass.
        FaultCase{"CreateHobFirstCall_ModuleNeverRuns", host::Service::CreateHob, 1,
                  [] {
                    ExpectedEnd End;
                    End.BootMode = BOOT_WITH_FULL_CONFIGURATION;
                    End.Capsules = {{Form::AsPlaced}};
                    End.Signalled = false;
                    End.Calls = {Answered(CreateRecord, OutOfResources)};
                    return End;
                  }},
        FaultCase{"CreateHobSecondCall_FirstRecordStaysAtPhase1", host::Service::CreateHob, 2,
                  [] {
                    ExpectedEnd End;
                    End.Records = {{UPDATE_PHASE_PRE_MEMORY, 0, 0, 0}};
                    End.Capsules = {{Form::AsPlaced}};
                    End.Signalled = false;
                    End.Calls = Join({InPlace(), {Answered(CreateRecord, OutOfResources)}});
                    return End;
                  }},
        // The conversion fails at its table: the HOB stays re-pointed at an
        // unconverted copy, and the record names the incoming image.
        FaultCase{"CreateHobForTable_CopyUnconvertedButRecorded", host::Service::CreateHob, 3,
                  [] {
                    ExpectedEnd End = NormalBootEnd();
                    End.Capsules = {{Form::Unconverted}};
                    End.Tables = {};
                    End.Calls = Join(
                        {InPlace(),
                         FromMemory({PagesForCopy, LocateFullFlash, Answered(CreateTable, OutOfResources)}),
                         Fixup()});
                    return End;
                  }},
        FaultCase{"PoolForRelocation_NothingRelocated", host::Service::AllocatePool, 1,
                  [] {
                    return NothingRelocated({Callback::Fixup},
                                            Join({InPlace(),
                                                  {CreateRecord, ShadowStarted, InstallSignal,
                                                   Answered(PoolForDescriptor, OutOfResources), PoolForDescriptor,
                                                   NotifyFixup},
                                                  Fixup()}));
                  }},
        FaultCase{"PoolForFixup_RelocatedButNothingPublished", host::Service::AllocatePool, 2,
                  [] {
                    ExpectedEnd End = NormalBootEnd();
                    End.ImageAddress = ImageAddressBefore;
                    End.Notifications = {Callback::Relocation};
                    End.Calls = Join(
                        {InPlace(),
                         {CreateRecord, ShadowStarted, InstallSignal, PoolForDescriptor, NotifyRelocation},
                         Relocation(),
                         {Answered(PoolForDescriptor, OutOfResources)}});
                    return End;
                  }},
        FaultCase{"PagesForCopy_NothingRelocated", host::Service::AllocatePages, 1,
                  [] {
                    return NothingRelocated(
                        {Callback::Relocation, Callback::Fixup},
                        Join({InPlace(), FromMemory({Answered(PagesForCopy, OutOfResources)}), Fixup()}));
                  }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// --- Every call of every service -----------------------------------------

struct Swept {
  host::Service Which;
  bool MasterBootModeAgain;  // installed once more after the second call
  friend void PrintTo(const Swept &S, std::ostream *Out) {
    *Out << host::ServiceName(S.Which) << (S.MasterBootModeAgain ? ", relocation triggered again" : "");
  }
};

constexpr host::Service Services[] = {
    host::Service::InstallPpi,  host::Service::LocatePpi,     host::Service::NotifyPpi,
    host::Service::GetBootMode, host::Service::SetBootMode,   host::Service::GetHobList,
    host::Service::CreateHob,   host::Service::AllocatePages, host::Service::AllocatePool,
    host::Service::RegisterForShadow};

// Each service, with the Master Boot Mode PPI (the relocation trigger)
// installed once before the first call, and once more after the second: a
// repeated trigger must not relocate the copy, whichever call failed.
std::vector<Swept> SweptServices() {
  std::vector<Swept> All;
  for (bool Again : {false, true}) {
    for (host::Service S : Services) All.push_back({S, Again});
  }
  return All;
}

// What holds whichever call fails: the capsule placed is never written and
// its HOB describes it or a whole relocated copy; the records are the two of
// a boot; the image-address HOB holds its old value or the incoming flash
// image, and the latter only once it is recorded; a converted copy comes
// with the image's component table.
void ExpectConsistent(const host::Machine &M, const host::BootOptions &Options, const host::BootResult &Result) {
  const uint32_t Image = CapsuleAddress + HeaderSize;
  ASSERT_EQ(Result.CapsuleHobs.size(), 1u);
  std::optional<Form> Capsule = CapsuleFormAtEnd(M, Options.Capsules[0], Result.CapsuleAddresses[0], Result.CapsuleHobs[0]);
  ASSERT_TRUE(Capsule) << "the capsule placed was written, or its HOB describes neither it nor a copy";
  EXPECT_TRUE(Result.BootMode == BOOT_WITH_FULL_CONFIGURATION || Result.BootMode == BOOT_ON_FLASH_UPDATE);
  const std::vector<UPDATE_STATE> &Records = Result.UpdateStates;
  ASSERT_LE(Records.size(), 2u);
  if (!Records.empty()) {
    const UPDATE_STATE &First = Records[0];
    EXPECT_TRUE(First.Phase == UPDATE_PHASE_PRE_MEMORY || First.Phase == UPDATE_PHASE_POST_MEMORY);
    EXPECT_TRUE(First.CapsuleImageSize == 0 || First.CapsuleImageSize == FlashCapsuleSize);
    EXPECT_TRUE(First.HeaderSize == 0 || First.HeaderSize == HeaderSize);
    EXPECT_TRUE(First.ImageBase == 0 || First.ImageBase == CapsuleAddress);
    if (First.ImageBase != 0) {
      EXPECT_NE(*Capsule, Form::AsPlaced) << "an image recorded that was never relocated";
    }
  }
  if (Records.size() == 2) {
    EXPECT_EQ(Records[1], (UPDATE_STATE{UPDATE_PHASE_CREATED, 0, 0, 0}));
  }
  ASSERT_TRUE(Result.ImageAddressAfter);
  EXPECT_TRUE(*Result.ImageAddressAfter == ImageAddressBefore || *Result.ImageAddressAfter == Image);
  if (*Result.ImageAddressAfter == Image) {
    ASSERT_FALSE(Records.empty());
    EXPECT_EQ(Records[0].ImageBase, CapsuleAddress) << "an image published that nothing recorded";
  }
  std::vector<std::vector<Entry>> Tables = TablesOf(Result);
  EXPECT_LE(Tables.size(), 1u);
  if (*Capsule == Form::Converted) {
    EXPECT_EQ(Tables, (std::vector<std::vector<Entry>>{SampleComponentTable(Image)}));
  }
}

// Every call of the service that a normal boot makes fails in turn, and one
// call more (which the boot never makes).
class EveryCallFailing : public ::testing::TestWithParam<Swept> {};

TEST_P(EveryCallFailing, EndStaysConsistent) {
  const host::Service Which = GetParam().Which;
  host::BootOptions Normal = SampleBoot({FlashCapsule()});
  if (GetParam().MasterBootModeAgain) {
    Normal.AfterSecondCall = {host::Trigger::MasterBootMode, host::Trigger::Fixup};
  }
  size_t Calls = 0;
  {
    host::Machine M;
    host::RunFlashUpdateBoot(M, Normal, ModuleEntry);
    Calls = M.Core.CallCount(Which);
  }
  for (unsigned Nth = 1; Nth <= Calls + 1; Nth++) {
    SCOPED_TRACE(std::string(host::ServiceName(Which)) + " call " + std::to_string(Nth) + " failing");
    host::Machine M;
    host::BootOptions O = Normal;
    O.Prepare = [Which, Nth](host::Machine &Machine) { Machine.Core.FailCall(Which, Nth); };
    host::BootResult Result = host::RunFlashUpdateBoot(M, O, ModuleEntry);
    ExpectConsistent(M, O, Result);
  }
}

INSTANTIATE_TEST_SUITE_P(FaultBoot, EveryCallFailing, ::testing::ValuesIn(SweptServices()),
                         [](const auto &Info) {
                           return std::string(host::ServiceName(Info.param.Which)) +
                                  (Info.param.MasterBootModeAgain ? "_RelocationAgain" : "");
                         });

}  // namespace
}  // namespace scenario
