// SPDX-License-Identifier: BSD-2-Clause-Patent
// What relocation leaves behind: the pages a flash-update boot allocates
// (the copy's, and nothing more), the copy's bytes for capsules whose
// CapsuleImageSize reaches past the combined body or whose capsule HOB's
// Length reaches past CapsuleImageSize, converted or not, with the HOB
// describing no more than the copy holds; and capsule HOBs whose range runs
// past 4 GB, which neither intake nor relocation reads.
#include <cstring>

#include "BootFixture.h"
#include "CapsuleBuilder.h"
#include "CapsuleIntake.h"
#include "CapsuleRelocation.h"
#include "Guids.h"
#include "fixtures/MachineTest.h"
#include "layout/ExpectedLayout.h"

namespace scenario {
namespace {

struct Allocation {
  uint64_t Base;
  uint64_t Length;
  EFI_MEMORY_TYPE Type;
  bool operator==(const Allocation &) const = default;
  friend void PrintTo(const Allocation &A, std::ostream *Out) {
    *Out << std::hex << "{0x" << A.Base << ", 0x" << A.Length << ", " << std::dec << A.Type << "}";
  }
};

std::vector<Allocation> Allocations(const host::Machine &M) {
  std::vector<Allocation> Found;
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(M.Memory.Pointer(Address));
    if (Hob->Header.HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      const EFI_HOB_MEMORY_ALLOCATION_HEADER &D = Hob->AllocDescriptor;
      Found.push_back({D.MemoryBaseAddress, D.MemoryLength, D.MemoryType});
    }
  }
  return Found;
}

std::vector<std::string> PageCalls(const host::Machine &M) {
  std::vector<std::string> Found;
  for (const std::string &Call : ServiceCalls(M)) {
    if (Call.rfind("AllocatePages", 0) == 0) Found.push_back(Call);
  }
  return Found;
}

using FlashUpdatePages = BootTest;

// On a platform whose core has allocated memory low down (as OVMF's at
// 0x807000), the memory below that allocation stays as it was.
TEST_F(FlashUpdatePages, AreTheCopysAndNothingMore) {
  constexpr uint64_t OtherModule = 0x807000;
  host::BootOptions Options = SampleBoot({FlashCapsule()});
  Options.Prepare = [](host::Machine &Machine) {
    Machine.Core.AddMemoryAllocationHob(OtherModule, 0x1000, EfiBootServicesData);
  };
  Boot(Options);

  ASSERT_EQ(Result.CapsuleHobs.size(), 1u);
  const uint64_t Copy = Result.CapsuleHobs[0].BaseAddress;
  EXPECT_EQ(Allocations(M), (std::vector<Allocation>{{OtherModule, 0x1000, EfiBootServicesData},
                                                     {Copy, 0x1681000, EfiRuntimeServicesData}}));
  EXPECT_EQ(PageCalls(M), std::vector<std::string>{calls::PagesForCopy});
  const uint32_t Bottom = M.Core.Config().MemoryBase;
  EXPECT_EQ(M.Memory.Read(Bottom, OtherModule - Bottom), std::vector<uint8_t>(OtherModule - Bottom, 0));
  ExpectEnd(NormalBootEnd());
}

// --- The copy's bytes ------------------------------------------------------

struct CopyCase {
  const char *Name;
  uint32_t Beyond;    // body bytes after the flash image, within CapsuleImageSize
  uint32_t Trailing;  // bytes after CapsuleImageSize, within the HOB's Length
  std::optional<uint64_t> HobLength = std::nullopt;  // default: every byte placed
  bool Converted = true;                             // else the conversion fails (no FullFlashImage PPI)
  friend void PrintTo(const CopyCase &C, std::ostream *Out) { *Out << C.Name; }
};

// The sample's flash image, Beyond bytes of noise after it in the body,
// then Trailing bytes of other noise after CapsuleImageSize.
std::vector<uint8_t> CapsuleOf(const CopyCase &C) {
  std::vector<uint8_t> Body = SampleImage().Bytes;
  for (uint32_t Index = 0; Index < C.Beyond; Index++) Body.push_back(static_cast<uint8_t>(Index * 7 + 1));
  std::vector<uint8_t> Bytes = imagebuilder::BuildCapsule(FlashImageCapsuleGuid, Body);
  for (uint32_t Index = 0; Index < C.Trailing; Index++) Bytes.push_back(static_cast<uint8_t>(Index * 13 + 5));
  return Bytes;
}

// The layout image of the sample's conversion in pages that start out zero.
const std::vector<uint8_t> &SampleLayoutImage() {
  static const std::vector<uint8_t> Value =
      layouttest::ExpectLayout(Sample(), SampleImage(), std::vector<uint8_t>(LAYOUT_IMAGE_SIZE, 0)).Layout;
  return Value;
}

class RelocatedCopy : public BootTest, public ::testing::WithParamInterface<CopyCase> {};

// The copy holds the capsule's CapsuleImageSize bytes at their offsets and
// zeros after them; a conversion puts the combined body after the header.
// The HOB describes CapsuleImageSize + 0x680000 bytes of it, all within the
// copy's pages, whatever Length it gave before.
TEST_P(RelocatedCopy, HoldsTheCapsuleAndTheCombinedBody) {
  const CopyCase &C = GetParam();
  const std::vector<uint8_t> Placed = CapsuleOf(C);
  const uint32_t Size = FlashCapsuleSize + C.Beyond;
  host::BootOptions Options = SampleBoot({{Placed, CapsuleAddress, C.HobLength}});
  Options.FullFlashImagePpi = C.Converted;
  Boot(Options);

  std::vector<uint8_t> Expected(Placed.begin(), Placed.begin() + Size);
  Expected.resize(uint64_t{Size} + LAYOUT_IMAGE_SIZE, 0);
  if (C.Converted) {
    std::copy(SampleLayoutImage().begin(), SampleLayoutImage().end(), Expected.begin() + HeaderSize);
    std::copy(SampleImage().Bytes.begin(), SampleImage().Bytes.end(),
              Expected.begin() + HeaderSize + LAYOUT_IMAGE_SIZE);
  }
  ASSERT_EQ(Result.CapsuleHobs.size(), 1u);
  const host::CapsuleHobState &Hob = Result.CapsuleHobs[0];
  EXPECT_NE(Hob.BaseAddress, CapsuleAddress);
  EXPECT_EQ(Hob.Length, Expected.size());
  ASSERT_EQ(Allocations(M), (std::vector<Allocation>{{Hob.BaseAddress, RelocationPageCount(Size) * 0x1000ull,
                                                      EfiRuntimeServicesData}}));
  EXPECT_TRUE(host::CapsuleBytes(M, Hob) == Expected) << "the copy's bytes";
  EXPECT_EQ(M.Memory.Read(CapsuleAddress, Placed.size()), Placed) << "the incoming capsule was written";
  EXPECT_EQ(Result.UpdateStates,
            (std::vector<UPDATE_STATE>{{UPDATE_PHASE_POST_MEMORY, Size, CapsuleAddress, HeaderSize},
                                       {UPDATE_PHASE_CREATED, 0, 0, 0}}));
  EXPECT_EQ(Result.ImageAddressAfter, CapsuleAddress + HeaderSize);
}

INSTANTIATE_TEST_SUITE_P(
    Relocation, RelocatedCopy,
    ::testing::Values(CopyCase{"TheSampleCapsule", 0, 0}, CopyCase{"BodyBytesAfterTheImage", 0x1000, 0},
                      CopyCase{"MoreBodyBytesAfterTheImageThanTheLayoutImage", 0x700000, 0},
                      CopyCase{"HobLength4065BytesPastTheImageSize", 0, 4065},
                      CopyCase{"HobLengthFarPastTheImageSize", 0, 0x800000},
                      // 0x20000000 + 0xE0000000 ends exactly at 4 GB.
                      CopyCase{"HobRangeEndingAt4G", 0, 0, 0xE0000000},
                      CopyCase{"Unconverted_TheSampleCapsule", 0, 0, std::nullopt, false},
                      CopyCase{"Unconverted_MoreBodyBytesAfterTheImageThanTheLayoutImage", 0x700000, 0,
                               std::nullopt, false},
                      CopyCase{"Unconverted_HobLength4065BytesPastTheImageSize", 0, 4065, std::nullopt,
                               false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// --- Capsule HOBs past 4 GB --------------------------------------------------

// Capsules placed on a machine with memory installed, each described by a
// capsule HOB as given, and the update-state record as the post-memory pass
// leaves it before intake.
class HobPast4G : public MachineTest {
 protected:
  void SetUp() override {
    M.Core.InstallMemory();
    uint8_t Bytes[sizeof(UPDATE_STATE)];
    const UPDATE_STATE Fresh = {UPDATE_PHASE_POST_MEMORY, 0, 0, 0};
    std::memcpy(Bytes, &Fresh, sizeof(Fresh));
    Record = M.Core.AddGuidHob(UpdateStateHobGuid, Bytes) + sizeof(EFI_HOB_GUID_TYPE);
  }

  void Place(const EFI_GUID &Guid, uint32_t Address, uint64_t HobBase, uint64_t HobLength) {
    M.Core.PlaceBuffer(imagebuilder::BuildCapsule(Guid, SampleImage().Bytes), Address);
    M.Core.AddCapsuleHob(HobBase, HobLength);
  }

  UPDATE_STATE &State() { return *At<UPDATE_STATE>(Record); }

  uint32_t Record = 0;
};

struct IntakeCase {
  const char *Name;
  uint64_t HobBase;
  uint64_t HobLength;
  EFI_STATUS Status;
  friend void PrintTo(const IntakeCase &C, std::ostream *Out) { *Out << C.Name; }
};

class HobPast4GIntake : public HobPast4G, public ::testing::WithParamInterface<IntakeCase> {};

// A refused HOB leaves the record as it was: not even the header's sizes
// are read.
TEST_P(HobPast4GIntake, IsRefusedUnread) {
  const IntakeCase &C = GetParam();
  Place(FlashImageCapsuleGuid, CapsuleAddress, C.HobBase, C.HobLength);
  M.Core.ClearCalls();

  EXPECT_EQ(ProcessCapsuleHob(&State()), C.Status);
  if (EFI_ERROR(C.Status)) {
    EXPECT_EQ(State(), (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, 0, 0, 0}));
    EXPECT_EQ(ServiceCalls(M), std::vector<std::string>{});
  } else {
    EXPECT_EQ(State(), (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, 0, HeaderSize}));
    EXPECT_EQ(ServiceCalls(M), (std::vector<std::string>{calls::PoolForDescriptor, calls::NotifyRelocation}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    CapsuleIntake, HobPast4GIntake,
    ::testing::Values(IntakeCase{"OneBytePast4G", CapsuleAddress, 0xE0000001, EFI_INVALID_PARAMETER},
                      IntakeCase{"LengthAllOnes", CapsuleAddress, UINT64_MAX, EFI_INVALID_PARAMETER},
                      // The low half would name the capsule placed.
                      IntakeCase{"BaseAbove4G", 0x100000000ull + CapsuleAddress, FlashCapsuleSize,
                                 EFI_INVALID_PARAMETER},
                      IntakeCase{"EndingAt4G", CapsuleAddress, 0xE0000000, EFI_SUCCESS}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Without an update-state record a relocation cannot tell the copy from the
// capsule: EFI_NOT_FOUND, nothing allocated, no HOB changed.
TEST(RelocationWithoutRecord, FindsNothingAndAllocatesNothing) {
  host::Machine M;
  M.Core.InstallMemory();
  M.Core.PlaceBuffer(imagebuilder::BuildCapsule(FlashImageCapsuleGuid, SampleImage().Bytes), CapsuleAddress);
  M.Core.AddCapsuleHob(CapsuleAddress, FlashCapsuleSize);
  const std::vector<uint8_t> Hobs = HobListBytes(M);
  M.Core.ClearCalls();

  EXPECT_EQ(RelocateCapsuleNotify(nullptr, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(HobListBytes(M), Hobs);
  EXPECT_EQ(ServiceCalls(M), std::vector<std::string>{});
}

// Relocation passes over a flash-image capsule whose HOB runs past 4 GB,
// unread: alone, nothing is relocated; with a sound one after it, that one
// is.
TEST_F(HobPast4G, Relocation_AloneFindsNoCapsule) {
  Place(FlashImageCapsuleGuid, CapsuleAddress, CapsuleAddress, 0xE0000001);
  const std::vector<uint8_t> Hobs = HobListBytes(M);
  M.Core.ClearCalls();

  EXPECT_EQ(RelocateCapsuleNotify(nullptr, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(HobListBytes(M), Hobs);
  EXPECT_EQ(ServiceCalls(M), std::vector<std::string>{});
}

TEST_F(HobPast4G, Relocation_TakesTheSoundCapsuleAfterIt) {
  constexpr uint32_t Second = 0x30000000;
  Place(FlashImageCapsuleGuid, CapsuleAddress, CapsuleAddress, 0xE0000001);
  Place(FlashImageCapsuleGuid, Second, Second, FlashCapsuleSize);
  M.Core.InstallPpi(FullFlashImagePpiGuid);
  M.Spi.BiosRegion = Sample().BiosRegionRegister;

  EXPECT_EQ(RelocateCapsuleNotify(nullptr, nullptr, nullptr), EFI_SUCCESS);
  std::vector<host::CapsuleHobState> Capsules;
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = At<EFI_HOB_UEFI_CAPSULE>(Address);
    if (Hob->Header.HobType == EFI_HOB_TYPE_UEFI_CAPSULE) Capsules.push_back({Hob->BaseAddress, Hob->Length});
  }
  ASSERT_EQ(Capsules.size(), 2u);
  EXPECT_EQ(Capsules[0].BaseAddress, CapsuleAddress);
  EXPECT_EQ(Capsules[0].Length, 0xE0000001u);
  EXPECT_NE(Capsules[1].BaseAddress, Second);
  EXPECT_EQ(Capsules[1].Length, FlashCapsuleSize + LAYOUT_IMAGE_SIZE);
  EXPECT_EQ(State(), (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, Second, HeaderSize}));
}

// A flash image whose ROM layout gives 256 areas, one more than a layout
// holds: the conversion refuses it at its search, and the copy holds the
// capsule as it came, as for any failed conversion.
TEST_F(HobPast4G, Relocation_OfALayoutOfMoreThan255AreasKeepsTheCapsule) {
  const imagebuilder::SampleParameters P = imagebuilder::DefaultSampleParameters();
  std::vector<imagebuilder::RomAreaDescription> Areas = imagebuilder::SampleRomAreas(P);
  Areas.resize(256, {{}, 0xFF9C0000, 0x40000, 0x10000});  // the unnamed work space, again and again
  const imagebuilder::SampleImage Image = imagebuilder::MakeSampleImage(P, Areas);
  const std::vector<uint8_t> Capsule =
      imagebuilder::BuildCapsule(FlashImageCapsuleGuid, imagebuilder::BuildFlashImage(Image.Description).Bytes);
  M.Core.PlaceBuffer(Capsule, CapsuleAddress);
  M.Core.AddCapsuleHob(CapsuleAddress, Capsule.size());
  M.Core.InstallPpi(FullFlashImagePpiGuid);
  M.Spi.BiosRegion = Image.BiosRegionRegister;

  EXPECT_EQ(RelocateCapsuleNotify(nullptr, nullptr, nullptr), EFI_SUCCESS);
  std::vector<uint8_t> Expected = Capsule;
  Expected.resize(Capsule.size() + LAYOUT_IMAGE_SIZE, 0);
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = At<EFI_HOB_UEFI_CAPSULE>(Address);
    if (Hob->Header.HobType != EFI_HOB_TYPE_UEFI_CAPSULE) continue;
    EXPECT_NE(Hob->BaseAddress, CapsuleAddress);
    EXPECT_EQ(Hob->Length, Expected.size());
    EXPECT_TRUE(host::CapsuleBytes(M, {Hob->BaseAddress, Hob->Length}) == Expected) << "the copy's bytes";
  }
  EXPECT_EQ(M.Memory.Read(CapsuleAddress, Capsule.size()), Capsule) << "the incoming capsule was written";
  EXPECT_EQ(State(), (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, CapsuleAddress, HeaderSize}));
}

// --- Pages over the incoming capsule ------------------------------------------

// A core hands out pages where the capsule lies when no allocation describes
// it, as for a capsule a loader placed. Relocation takes such pages as pages
// it could not get: it refuses them before its first copy and writes
// nothing, so the capsule HOB, the record and the capsule stay as they came.
struct PagesCase {
  const char *Name;
  int64_t FromCapsule;  // where the pages begin, from the capsule's address
  EFI_STATUS Status;
  friend void PrintTo(const PagesCase &C, std::ostream *Out) { *Out << C.Name; }
};

class HandedOutPages : public HobPast4G, public ::testing::WithParamInterface<PagesCase> {};

TEST_P(HandedOutPages, MeetingTheCapsuleAreRefusedUnwritten) {
  const PagesCase &C = GetParam();
  Place(FlashImageCapsuleGuid, CapsuleAddress, CapsuleAddress, FlashCapsuleSize);
  M.Core.InstallPpi(FullFlashImagePpiGuid);
  M.Spi.BiosRegion = Sample().BiosRegionRegister;
  const uint32_t Copy = static_cast<uint32_t>(CapsuleAddress + C.FromCapsule);
  M.Core.HandOutPagesAt(Copy);
  const std::vector<uint8_t> Capsule = M.Memory.Read(CapsuleAddress, FlashCapsuleSize);

  EXPECT_EQ(RelocateCapsuleNotify(nullptr, nullptr, nullptr), C.Status);
  EXPECT_TRUE(M.Memory.Read(CapsuleAddress, FlashCapsuleSize) == Capsule) << "the capsule was written";
  const bool Relocated = !EFI_ERROR(C.Status);
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = At<EFI_HOB_UEFI_CAPSULE>(Address);
    if (Hob->Header.HobType != EFI_HOB_TYPE_UEFI_CAPSULE) continue;
    EXPECT_EQ(Hob->BaseAddress, Relocated ? Copy : CapsuleAddress);
    EXPECT_EQ(Hob->Length, FlashCapsuleSize + (Relocated ? LAYOUT_IMAGE_SIZE : 0));
  }
  EXPECT_EQ(State(), Relocated ? (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, CapsuleAddress, HeaderSize})
                               : (UPDATE_STATE{UPDATE_PHASE_POST_MEMORY, 0, 0, 0}));
  EXPECT_EQ(M.Core.GuidHobData(ComponentTableHobGuid).size(), Relocated ? 1u : 0u);
}

const int64_t CopyLength = int64_t{RelocationPageCount(FlashCapsuleSize)} * 0x1000;

INSTANTIATE_TEST_SUITE_P(
    CapsuleRelocation, HandedOutPages,
    ::testing::Values(PagesCase{"EndingWhereTheCapsuleBegins", -CopyLength, EFI_SUCCESS},
                      PagesCase{"LastPageOnTheCapsulesFirst", -CopyLength + 0x1000, EFI_OUT_OF_RESOURCES},
                      PagesCase{"AtTheCapsule", 0, EFI_OUT_OF_RESOURCES},
                      PagesCase{"BeginningInsideTheCapsule", 0x1000, EFI_OUT_OF_RESOURCES},
                      PagesCase{"BeginningOnTheCapsulesLastPage", FLASH_IMAGE_SIZE, EFI_OUT_OF_RESOURCES}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace scenario
