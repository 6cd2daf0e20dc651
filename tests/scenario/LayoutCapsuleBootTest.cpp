// SPDX-License-Identifier: BSD-2-Clause-Patent
// Flash-update boots of a layout capsule, which already carries the combined
// body: accepted in place with the fix-up trigger installed after the second
// call or before the capsule is processed, and with its component table's
// HOB failing.
#include "BootFixture.h"
#include "CapsuleBuilder.h"
#include "Guids.h"

namespace scenario {
namespace {

using namespace calls;

constexpr uint32_t LayoutAddress = 0x10000000;
constexpr uint32_t LayoutImageBase = LayoutAddress + LAYOUT_IMAGE_SIZE;  // + HeaderSize: the flash image
constexpr uint32_t ReducedImageSize = CombinedCapsuleSize - FLASH_IMAGE_SIZE;

// Any layout image will do for intake: bytes that differ from position to
// position, then the sample's flash image.
host::PlacedCapsule LayoutCapsule() {
  std::vector<uint8_t> Body(COMBINED_BODY_SIZE);
  for (size_t Index = 0; Index < LAYOUT_IMAGE_SIZE; Index++) Body[Index] = static_cast<uint8_t>(Index * 7 + (Index >> 9));
  std::copy(SampleImage().Bytes.begin(), SampleImage().Bytes.end(), Body.begin() + LAYOUT_IMAGE_SIZE);
  return {imagebuilder::BuildCapsule(LayoutCapsuleGuid, Body), LayoutAddress, std::nullopt};
}

// Intake builds the table at once, from the image's own descriptor (no
// FullFlashImage lookup), and registers no relocation.
std::vector<std::string> LayoutFromMemory(EFI_STATUS TableStatus) {
  if (TableStatus != EFI_SUCCESS) {
    return {CreateRecord, ShadowStarted, InstallSignal, Answered(CreateTable, "OUT_OF_RESOURCES")};
  }
  return {CreateRecord, ShadowStarted, InstallSignal, CreateTable, PoolForDescriptor, NotifyFixup};
}

ExpectedEnd AcceptedInPlace() {
  ExpectedEnd End;
  End.Records = {{UPDATE_PHASE_POST_MEMORY, CombinedCapsuleSize, LayoutImageBase, HeaderSize},
                 {UPDATE_PHASE_CREATED, 0, 0, 0}};
  End.Capsules = {{Form::AsPlaced, ReducedImageSize}};
  End.ImageAddress = LayoutImageBase + HeaderSize;
  End.Tables = {SampleComponentTable(LayoutImageBase + HeaderSize)};
  End.Notifications = {Callback::Fixup};
  End.Calls = Join({InPlace(), LayoutFromMemory(EFI_SUCCESS), Fixup()});
  return End;
}

// Whether the fix-up trigger is installed before the capsule is processed.
class LayoutCapsuleBoot : public BootTest, public ::testing::WithParamInterface<bool> {};

// The Master Boot Mode PPI is there all along; intake registers no
// relocation for a layout capsule, so it changes nothing. An early fix-up
// trigger runs the fix-up as the pass registers it, after intake.
TEST_P(LayoutCapsuleBoot, AcceptedInPlace) {
  host::BootOptions O = SampleBoot({LayoutCapsule()});
  if (GetParam()) {
    O.BeforeSecondCall = {host::Trigger::Fixup};
    O.AfterSecondCall = {};
  }
  Boot(O);
  ExpectEnd(AcceptedInPlace());
}

INSTANTIATE_TEST_SUITE_P(LayoutCapsule, LayoutCapsuleBoot, ::testing::Bool(), [](const auto &Info) {
  return std::string(Info.param ? "FixupTriggerBeforeTheCapsuleIsProcessed"
                                : "FixupTriggerAfterTheSecondCall");
});

using LayoutCapsuleFault = BootTest;

TEST_F(LayoutCapsuleFault, TableHobFailing_KeepsTheReducedHeaderAndRegistersNoFixup) {
  host::BootOptions O = SampleBoot({LayoutCapsule()});
  O.Prepare = [](host::Machine &Machine) { Machine.Core.FailCall(host::Service::CreateHob, 3); };
  Boot(O);
  ExpectedEnd End = AcceptedInPlace();
  End.ImageAddress = ImageAddressBefore;
  End.Tables = {};
  End.Notifications = {};
  End.Calls = Join({InPlace(), LayoutFromMemory(EFI_OUT_OF_RESOURCES)});
  ExpectEnd(End);
}

}  // namespace
}  // namespace scenario
