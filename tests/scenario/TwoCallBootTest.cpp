// SPDX-License-Identifier: BSD-2-Clause-Patent
// Flash-update boots of the sample's flash-image capsule on the host machine,
// the Master Boot Mode PPI installed before the first call as on a PI
// platform: the two calls with the fix-up trigger after the second call or
// before it, a further call, triggers installed again (a fix-up before a
// later relocation among them), a boot without a capsule or without the
// CMOS marker,
// RegisterForShadow failing on the first call, a conversion that fails,
// capsule HOBs ahead of the flash-image capsule and a short record ahead.
// Each test holds the whole end state.
#include "BootFixture.h"
#include "CapsuleBuilder.h"
#include "Guids.h"
#include "ModuleEntry.h"

namespace scenario {
namespace {

using namespace calls;

using TwoCallBoot = BootTest;

// The relocation runs inside the second call, as intake registers for the
// PPI already installed; the fix-up trigger comes later.
TEST_F(TwoCallBoot, RelocatesAsIntakeRegistersAndPublishesTheIncomingFlashImage) {
  Boot(SampleBoot({FlashCapsule()}));
  ExpectEnd(NormalBootEnd());
}

// A platform whose fix-up trigger is there before the capsule is processed:
// the fix-up runs as the pass registers it, right after intake's
// relocation, so the boot ends as the normal one.
TEST_F(TwoCallBoot, FixupTriggerBeforeTheCapsuleIsProcessed_RunsAfterTheRelocation) {
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.BeforeSecondCall = {host::Trigger::Fixup};
  O.AfterSecondCall = {};
  Boot(O);
  ExpectEnd(NormalBootEnd());
}

TEST_F(TwoCallBoot, NoCapsuleHob_SignalsButRegistersNothing) {
  Boot(SampleBoot({}));
  ExpectedEnd End;
  End.Records = {{UPDATE_PHASE_POST_MEMORY, 0, 0, 0}, {UPDATE_PHASE_CREATED, 0, 0, 0}};
  End.Calls = Join({InPlace(), {CreateRecord, ShadowStarted, InstallSignal}});
  ExpectEnd(End);
}

TEST_F(TwoCallBoot, NoCmosMarker_RelocatesButTheFixupLeavesTheHob) {
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.CmosMarker = false;
  Boot(O);
  ExpectedEnd End = NormalBootEnd();
  End.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  End.ImageAddress = ImageAddressBefore;
  End.Calls = Join({{CreateRecord, ShadowRegistered}, FromMemory(), Fixup()});
  ExpectEnd(End);
}

TEST_F(TwoCallBoot, RegisterForShadowFailingFirst_RunsThePostMemoryPassBeforeMemory) {
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.Prepare = [](host::Machine &Machine) { Machine.Core.FailCall(host::Service::RegisterForShadow, 1, EFI_NOT_FOUND); };
  Boot(O);
  // The pass finds no capsule HOB yet, and the module, never registered for
  // shadowing, is not called again from memory.
  ExpectedEnd End;
  End.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  End.Records = {{UPDATE_PHASE_POST_MEMORY, 0, 0, 0}};
  End.Capsules = {{Form::AsPlaced}};
  End.Calls = {CreateRecord, Answered(ShadowRegistered, "NOT_FOUND"), InstallSignal};
  ExpectEnd(End);
}

TEST_F(TwoCallBoot, ConversionFailing_LeavesTheCopyUnconvertedButRecorded) {
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.FullFlashImagePpi = false;  // fixed offsets miss the descriptor image's partitions
  Boot(O);
  ExpectedEnd End = NormalBootEnd();
  End.Capsules = {{Form::Unconverted}};
  End.Tables = {{}};
  End.Calls = Join(
      {InPlace(),
       FromMemory({PagesForCopy, Answered(LocateFullFlash, "NOT_FOUND"), "CreateHob 0x4 0x1c = SUCCESS"}),
       Fixup()});
  ExpectEnd(End);
}

TEST_F(TwoCallBoot, FurtherCall_FindsPhase2AndDoesNothing) {
  Boot(SampleBoot({FlashCapsule()}));
  std::vector<uint8_t> Hobs = HobListBytes(M);
  M.Core.ClearCalls();
  EXPECT_EQ(M.Core.Dispatch(ModuleEntry, M.Core.NewFileHandle()), EFI_SUCCESS);
  EXPECT_EQ(ServiceCalls(M), std::vector<std::string>{}) << "no record created, no RegisterForShadow";
  EXPECT_EQ(HobListBytes(M), Hobs);
}

// --- Triggers installed again ----------------------------------------------

struct RepeatCase {
  const char *Name;
  std::vector<host::Trigger> AfterSecondCall;
  bool FirstPagesFail;
  std::vector<std::string> IntakeRelocationCalls;  // as intake registers
  std::vector<std::string> LaterCalls;             // of the triggers after the second call
  bool Published;                                  // the fix-up wrote the incoming image
  friend void PrintTo(const RepeatCase &C, std::ostream *Out) { *Out << C.Name; }
};

class RepeatedTrigger : public BootTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedTrigger, EndsWithTheCopyConverted) {
  const RepeatCase &C = GetParam();
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.AfterSecondCall = C.AfterSecondCall;
  if (C.FirstPagesFail) {
    O.Prepare = [](host::Machine &Machine) { Machine.Core.FailCall(host::Service::AllocatePages, 1); };
  }
  Boot(O);
  ExpectedEnd End = NormalBootEnd();
  if (!C.Published) End.ImageAddress = ImageAddressBefore;
  End.Calls = Join({InPlace(), FromMemory(C.IntakeRelocationCalls), C.LaterCalls});
  ExpectEnd(End);
}

using host::Trigger;
const std::string PagesFailing = Answered(PagesForCopy, "OUT_OF_RESOURCES");

INSTANTIATE_TEST_SUITE_P(TwoCallBoot, RepeatedTrigger,
                         ::testing::Values(
                             // The copy still carries the flash-image GUID: the Master Boot Mode
                             // PPI installed again must not relocate it again.
                             RepeatCase{"RelocationAgain_ChangesNothing",
                                        {Trigger::MasterBootMode, Trigger::Fixup},
                                        false,
                                        Relocation(),
                                        Fixup(),
                                        true},
                             RepeatCase{"FixupTwice_WritesTheSameAddress",
                                        {Trigger::Fixup, Trigger::Fixup},
                                        false,
                                        Relocation(),
                                        {GetMode, GetMode},
                                        true},
                             // Nothing was recorded by the first: the second relocates.
                             RepeatCase{"RelocationAgainAfterPagesFailed_Relocates",
                                        {Trigger::MasterBootMode, Trigger::Fixup},
                                        true,
                                        {PagesFailing},
                                        Join({Relocation(), Fixup()}),
                                        true},
                             // The fix-up runs before anything is recorded (the record was created
                             // cleared) and leaves the image-address HOB; the later relocation
                             // does not publish.
                             RepeatCase{"FixupBeforeARelocationAgain_PublishesNothing",
                                        {Trigger::Fixup, Trigger::MasterBootMode},
                                        true,
                                        {PagesFailing},
                                        Join({Fixup(), Relocation()}),
                                        false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// --- Capsule HOBs ahead of the flash-image capsule ----------------------

constexpr uint32_t OtherAddress = 0x30000000;

host::PlacedCapsule OtherCapsule() {
  constexpr EFI_GUID OtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  return {imagebuilder::BuildCapsule(OtherGuid, std::vector<uint8_t>(0x1000, 0x5A)), OtherAddress, std::nullopt};
}

using CapsulesAhead = BootTest;

TEST_F(CapsulesAhead, OtherGuidFirst_TheFlashImageCapsuleBehindIsRelocated) {
  Boot(SampleBoot({OtherCapsule(), FlashCapsule()}));
  ExpectedEnd End = NormalBootEnd();
  End.Capsules = {{Form::AsPlaced}, {Form::Converted}};
  ExpectEnd(End);
}

TEST_F(CapsulesAhead, OtherGuidFirst_ALayoutCapsuleBehindIsIgnored) {
  std::vector<uint8_t> Body(COMBINED_BODY_SIZE, 0);
  std::copy(SampleImage().Bytes.begin(), SampleImage().Bytes.end(), Body.begin() + LAYOUT_IMAGE_SIZE);
  host::PlacedCapsule Layout{imagebuilder::BuildCapsule(LayoutCapsuleGuid, Body), CapsuleAddress, std::nullopt};
  Boot(SampleBoot({OtherCapsule(), Layout}));
  // Intake copied the first capsule's sizes; relocation found no flash-image
  // capsule.
  ExpectedEnd End;
  End.Records = {{UPDATE_PHASE_POST_MEMORY, HeaderSize + 0x1000, 0, HeaderSize}, {UPDATE_PHASE_CREATED, 0, 0, 0}};
  End.Capsules = {{Form::AsPlaced}, {Form::AsPlaced}};
  End.Notifications = {Callback::Relocation, Callback::Fixup};
  End.Calls = Join({InPlace(), FromMemory({}), Fixup()});
  ExpectEnd(End);
}

TEST_F(CapsulesAhead, HobTooShortForACapsuleHob_IsPassedOver) {
  host::BootOptions O = SampleBoot({FlashCapsule()});
  // Header and BaseAddress, without Length.
  O.Prepare = [](host::Machine &Machine) { Machine.Core.AppendHob(EFI_HOB_TYPE_UEFI_CAPSULE, 16); };
  Boot(O);
  ExpectEnd(NormalBootEnd());
}

// --- Update-state records the module did not make -------------------------

// A record HOB too short for the record is treated as absent: the first
// record is then the first well-formed one, which the module creates.
TEST_F(TwoCallBoot, ShortRecordAhead_IsPassedOver) {
  const std::vector<uint8_t> Short = {2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};  // Phase 2, then cut off
  host::BootOptions O = SampleBoot({FlashCapsule()});
  O.Prepare = [&Short](host::Machine &Machine) { Machine.Core.AddGuidHob(UpdateStateHobGuid, Short); };
  Boot(O);
  ExpectedEnd End = NormalBootEnd();
  End.Records.insert(End.Records.begin(), UPDATE_STATE{2, 0x12345678, 0, 0});  // its 8 bytes, as read back
  ExpectEnd(End);
  std::vector<std::span<uint8_t>> Data = M.Core.GuidHobData(UpdateStateHobGuid);
  ASSERT_FALSE(Data.empty());
  EXPECT_EQ(std::vector<uint8_t>(Data[0].begin(), Data[0].end()), Short);
}

}  // namespace
}  // namespace scenario
