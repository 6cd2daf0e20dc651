// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rules of capsule processing that no boot of the shipped module reaches:
// the relocation's page count at its edges, a build whose intake runs
// checks, and the image-address fix-up on records and HOBs that a boot
// never gives it. Each runs the module's code on a host machine.
#include <cstring>

#include "BootFixture.h"
#include "CapsuleBuilder.h"
#include "CapsuleIntake.h"
#include "CapsuleRelocation.h"
#include "Guids.h"
#include "ImageAddressFixup.h"
#include "fixtures/MachineTest.h"

namespace scenario {
namespace {

// --- Page count ------------------------------------------------------------

TEST(RelocationPageCount, HoldsTheCapsuleAndTheLayoutImage) {
  struct Case {
    uint32_t CapsuleImageSize;
    uint32_t Pages;
  };
  for (Case C : {Case{0x1000000, 0x1680}, Case{0x1000020, 0x1681}, Case{0x1001000, 0x1681}, Case{0, 0x680},
                 Case{0xFF97F000, 0xFFFFF}, Case{0xFF97F001, 0x100000}}) {
    EXPECT_EQ(RelocationPageCount(C.CapsuleImageSize), C.Pages) << std::hex << C.CapsuleImageSize;
  }
  // Every low 12 bits at the rounding's edges: whole pages for the capsule
  // grown by the layout image, counted plainly.
  for (uint32_t Low : {0x000u, 0x001u, 0x7FFu, 0x800u, 0x801u, 0xFFFu}) {
    const uint32_t Size = 0x1000000 + Low;
    const uint32_t Pages = static_cast<uint32_t>((uint64_t{Size} + LAYOUT_IMAGE_SIZE + 0xFFF) / 0x1000);
    EXPECT_EQ(RelocationPageCount(Size), Pages) << std::hex << Size;
  }
}

// --- Host machine fixtures ----------------------------------------------

class CapsuleRulesTest : public MachineTest {
 protected:
  // Returns a pointer to the record inside the HOB list, not to State, so a test sees what the
  // module writes there.
  UPDATE_STATE *AddRecord(const UPDATE_STATE &State) {
    uint8_t Bytes[sizeof(UPDATE_STATE)];
    std::memcpy(Bytes, &State, sizeof(State));
    AddedRecord = M.Core.AddGuidHob(UpdateStateHobGuid, Bytes);
    return Record();
  }
  // The data begins right behind the HOB's GUID header. Valid only after AddRecord, which sets the
  // address.
  UPDATE_STATE *Record() { return At<UPDATE_STATE>(AddedRecord + sizeof(EFI_HOB_GUID_TYPE)); }

  uint32_t AddedRecord = 0;
};

// --- Checks before intake ------------------------------------------------

struct CheckCall {
  int Check;
  // Compared by address, so equal entries mean the check was handed the placed capsule itself, not
  // a copy with the same bytes.
  const EFI_CAPSULE_HEADER *Capsule;
  bool operator==(const CheckCall &) const = default;
};

// A hook is a plain function given only the capsule, so the checks log to static storage. The list
// outlives a test and has to be emptied before the next one.
std::vector<CheckCall> &ChecksCalled() {
  static std::vector<CheckCall> Called;
  return Called;
}

// Each pair of Id and Status makes a separate function, so one hook list can hold checks that log
// different numbers and return different statuses.
template <int Id, EFI_STATUS Status>
EFI_STATUS Check(const EFI_CAPSULE_HEADER *Capsule) {
  ChecksCalled().push_back({Id, Capsule});
  return Status;
}

constexpr EFI_STATUS Warning = 1;  // high bit clear: not an error

class CapsuleChecks : public CapsuleRulesTest, public ::testing::WithParamInterface<const EFI_GUID *> {
 protected:
  void SetUp() override { ChecksCalled().clear(); }

  // A capsule whose header claims a whole body (the checks run before its
  // sizes are held against the HOB).
  const EFI_CAPSULE_HEADER *PlaceCapsule(const EFI_GUID &Guid) {
    imagebuilder::CapsuleDescription D;
    D.CapsuleGuid = Guid;
    D.CapsuleImageSize = ImageSize;
    Placed = imagebuilder::BuildCapsule(D, std::vector<uint8_t>(0x100, 0xC3));
    uint32_t Address = M.Core.PlaceBuffer(Placed);
    // The HOB carries the length really placed, well below the size the header claims.
    M.Core.AddCapsuleHob(Address, Placed.size());
    return At<EFI_CAPSULE_HEADER>(Address);
  }

  static constexpr uint32_t ImageSize = CombinedCapsuleSize;
  // The capsule as built, kept so that a test can compare it with what is in memory after intake.
  std::vector<uint8_t> Placed;
};

TEST_P(CapsuleChecks, FailingCheck_StopsIntakeWithItsStatus) {
  const EFI_CAPSULE_HEADER *Capsule = PlaceCapsule(*GetParam());
  // The fill values differ by field to show which ones intake writes before a check stops it: both
  // sizes are replaced, while 0xBBBBBBBB in ImageBase survives.
  UPDATE_STATE *State = AddRecord({UPDATE_PHASE_POST_MEMORY, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
  // The null entry ends the list. The third check would succeed, so its absence from the log shows
  // that the failing second one ended the walk.
  const CAPSULE_CHECK_HOOK Checks[] = {Check<1, EFI_SUCCESS>, Check<2, EFI_ACCESS_DENIED>, Check<3, EFI_SUCCESS>,
                                       nullptr};
  M.Core.ClearCalls();

  EXPECT_EQ(ProcessCapsuleHobWithChecks(State, Checks), EFI_ACCESS_DENIED);
  EXPECT_EQ(ChecksCalled(), (std::vector<CheckCall>{{1, Capsule}, {2, Capsule}}));
  EXPECT_EQ(*State, (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, ImageSize, 0xBBBBBBBB, HeaderSize}));
  EXPECT_EQ(M.Memory.Read(M.Memory.AddressOf(Capsule), Placed.size()), Placed) << "the header was written";
  EXPECT_EQ(ServiceCalls(M), std::vector<std::string>{}) << "no HOB, pool or notification";
  EXPECT_TRUE(M.Core.Notifications().empty());
}

// Both GUIDs are held to the same expectations: a failing check stops intake before any step
// particular to one kind of capsule.
INSTANTIATE_TEST_SUITE_P(CapsuleIntake, CapsuleChecks, ::testing::Values(&LayoutCapsuleGuid, &FlashImageCapsuleGuid),
                         [](const auto &Info) {
                           return std::string(Info.param == &LayoutCapsuleGuid ? "LayoutCapsule" : "FlashImageCapsule");
                         });

using CapsuleCheckList = CapsuleChecks;

// The alias gives this test a suite name of its own, because googletest does not allow TEST_F and
// TEST_P in one suite. It has no parameter, so it must not call GetParam.
TEST_F(CapsuleCheckList, WarningStatus_LetsIntakeGoOn) {
  const EFI_CAPSULE_HEADER *Capsule = PlaceCapsule(FlashImageCapsuleGuid);
  UPDATE_STATE *State = AddRecord({UPDATE_PHASE_POST_MEMORY, 0, 0, 0});
  const CAPSULE_CHECK_HOOK Checks[] = {Check<1, EFI_SUCCESS>, Check<2, Warning>, Check<3, EFI_SUCCESS>, nullptr};
  M.Core.ClearCalls();

  // The warning is dropped, not passed on: intake returns plain success.
  EXPECT_EQ(ProcessCapsuleHobWithChecks(State, Checks), EFI_SUCCESS);
  EXPECT_EQ(ChecksCalled(), (std::vector<CheckCall>{{1, Capsule}, {2, Capsule}, {3, Capsule}}));
  // ImageBase stays 0 because intake only registers the relocation here, and nothing triggers the
  // callback.
  EXPECT_EQ(*State, (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, ImageSize, 0, HeaderSize}));
  EXPECT_EQ(ServiceCalls(M), (std::vector<std::string>{calls::PoolForDescriptor, calls::NotifyRelocation}));
  ASSERT_EQ(M.Core.Notifications().size(), 1u);
  EXPECT_EQ(M.Core.Notifications()[0]->Notify, RelocateCapsuleNotify);
}

// --- Image-address fix-up --------------------------------------------------

struct FixupCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique.
  const char *Name;
  EFI_BOOT_MODE BootMode;
  // Without a value, no record HOB is added at all, which differs from a record whose ImageBase is
  // 0.
  std::optional<UPDATE_STATE> Record;
  std::vector<uint64_t> Addresses;  // one image-address HOB each, in list order
  std::vector<uint64_t> After;
  bool BootModeFails = false;
  friend void PrintTo(const FixupCase &C, std::ostream *Out) { *Out << C.Name; }
};

class ImageAddressFixup : public CapsuleRulesTest, public ::testing::WithParamInterface<FixupCase> {
 protected:
  std::vector<uint64_t> ImageAddresses() {
    std::vector<uint64_t> Values;
    for (std::span<uint8_t> Data : M.Core.GuidHobData(ImageAddressHobGuid)) {
      uint64_t Value = 0;
      // Copies no more than the HOB holds, so a short one reads as zero-extended instead of
      // running into the next HOB.
      std::memcpy(&Value, Data.data(), std::min(Data.size(), sizeof(Value)));
      Values.push_back(Value);
    }
    return Values;
  }
};

TEST_P(ImageAddressFixup, WritesOnlyARecordedImage) {
  const FixupCase &C = GetParam();
  M.Core.Phit().BootMode = C.BootMode;
  if (C.Record) AddRecord(*C.Record);
  for (uint64_t Address : C.Addresses) {
    uint8_t Bytes[sizeof(Address)];
    std::memcpy(Bytes, &Address, sizeof(Address));
    M.Core.AddGuidHob(ImageAddressHobGuid, Bytes);
  }
  // Makes the first GetBootMode call fail, which is the only one the fix-up makes.
  if (C.BootModeFails) M.Core.FailCall(host::Service::GetBootMode, 1);
  M.Core.ClearCalls();

  // Success is expected in every case, including those where nothing is written and the one where
  // GetBootMode fails.
  EXPECT_EQ(FixupImageAddressNotify(nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(ImageAddresses(), C.After);
  if (C.Record) {
    EXPECT_EQ(*Record(), *C.Record) << "the fix-up wrote the record";
  }
  EXPECT_EQ(M.Core.Phit().BootMode, C.BootMode);
  std::vector<std::string> Calls = ServiceCalls(M);
  EXPECT_EQ(Calls, (std::vector<std::string>{C.BootModeFails ? Answered(calls::GetMode, "OUT_OF_RESOURCES")
                                                             : calls::GetMode}));
}

constexpr uint64_t Before = 0xFEFF0000;
// The address published is ImageBase plus HeaderSize, where the flash image starts behind the
// capsule header: 0x20000000 + 0x20 = 0x20000020.
constexpr UPDATE_STATE Relocated = {UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, 0x20000000, HeaderSize};
constexpr EFI_BOOT_MODE FlashUpdate = BOOT_ON_FLASH_UPDATE;

// An address HOB is replaced only if its 64-bit value is not zero, so 0x100000000 counts although
// its low half is 0. The sum is kept to 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10. Phase 3 passes like
// the post-memory phase, so the phase is a minimum, not an exact match. An ImageBase of 0 means no
// image; adding the header size to it would publish 0x20.
INSTANTIATE_TEST_SUITE_P(
    Fixup, ImageAddressFixup,
    ::testing::Values(
        FixupCase{"RelocatedImage", FlashUpdate, Relocated, {Before}, {0x20000020}},
        FixupCase{"LayoutCapsuleImage",
                  FlashUpdate,
                  UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, CombinedCapsuleSize, 0x10680000, HeaderSize},
                  {Before},
                  {0x10680020}},
        FixupCase{"HighHalfOnly_Replaced", FlashUpdate, Relocated, {0x100000000}, {0x20000020}},
        FixupCase{"SumWrapsAt32Bits",
                  FlashUpdate,
                  UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, 0, 0xFFFFFFF0, HeaderSize},
                  {Before},
                  {0x10}},
        FixupCase{"LaterPhase_Replaced", FlashUpdate, UPDATE_STATE{3, FlashCapsuleSize, 0x20000000, HeaderSize},
                  {Before}, {0x20000020}},
        FixupCase{"OnlyTheFirstOfTwo", FlashUpdate, Relocated, {Before, 0xFEFE0000}, {0x20000020, 0xFEFE0000}},
        FixupCase{"ZeroKept", FlashUpdate, Relocated, {0}, {0}},
        FixupCase{"OtherBootMode", BOOT_WITH_FULL_CONFIGURATION, Relocated, {Before}, {Before}},
        FixupCase{"BootModeFailing", FlashUpdate, Relocated, {Before}, {Before}, true},
        FixupCase{"Phase1", FlashUpdate, UPDATE_STATE{UPDATE_PHASE_PRE_MEMORY, FlashCapsuleSize, 0x20000000, HeaderSize},
                  {Before}, {Before}},
        FixupCase{"NoRecord", FlashUpdate, std::nullopt, {Before}, {Before}},
        // The record was created cleared and nothing recorded an image.
        FixupCase{"NothingRecorded", FlashUpdate, UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, 0, HeaderSize},
                  {Before}, {Before}},
        FixupCase{"NoImageAddressHob", FlashUpdate, Relocated, {}, {}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

using ShortImageAddressHob = CapsuleRulesTest;

TEST_F(ShortImageAddressHob, AloneIsLeftAsItIs) {
  M.Core.Phit().BootMode = BOOT_ON_FLASH_UPDATE;
  AddRecord(Relocated);
  M.Core.AddGuidHob(ImageAddressHobGuid, {});  // no data: the end HOB follows at once
  // Taken once all HOBs are in place; comparing the whole list also catches a write that lands in
  // the end HOB.
  std::vector<uint8_t> Hobs = HobListBytes(M);

  EXPECT_EQ(FixupImageAddressNotify(nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(HobListBytes(M), Hobs);
}

// A GUID HOB too short for what is read there is treated as absent: the
// first image-address HOB is then the well-formed one behind it.
TEST_F(ShortImageAddressHob, AheadOfAnother_IsPassedOver) {
  M.Core.Phit().BootMode = BOOT_ON_FLASH_UPDATE;
  AddRecord(Relocated);
  // Eight bytes read at this HOB's data would be the header of the next HOB, and writing the
  // address there would destroy that HOB's type and length.
  uint32_t Short = M.Core.AddGuidHob(ImageAddressHobGuid, {});
  uint8_t Bytes[sizeof(Before)];
  std::memcpy(Bytes, &Before, sizeof(Before));
  uint32_t Full = M.Core.AddGuidHob(ImageAddressHobGuid, Bytes);

  EXPECT_EQ(FixupImageAddressNotify(nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(At<EFI_HOB_GENERIC_HEADER>(Short)->HobLength, sizeof(EFI_HOB_GUID_TYPE));
  // The second HOB is updated here, unlike in OnlyTheFirstOfTwo, because the short one ahead of it
  // does not count as the first.
  EXPECT_EQ(*At<uint64_t>(Full + sizeof(EFI_HOB_GUID_TYPE)), 0x20000020u);
}

}  // namespace
}  // namespace scenario
