// SPDX-License-Identifier: BSD-2-Clause-Patent
// Capsules whose header does not fit what their capsule HOB describes, or
// leaves no room for the body the module would read and write, and capsule
// HOBs whose range runs past 4 GB, which are not even read: intake
// refuses a layout capsule before writing to it, relocation refuses a
// flash-image capsule before allocating. Either way nothing is published.
#include <cstring>

#include "BootFixture.h"
#include "CapsuleBuilder.h"
#include "Guids.h"

namespace scenario {
namespace {

using namespace calls;

enum class Kind { Layout, FlashImage };

struct RefusedCase {
  const char *Name;
  Kind Capsule;
  uint32_t HeaderSizeField;
  uint32_t ImageSizeField;
  std::optional<uint64_t> HobLength;  // default: the bytes placed
  // The calls of relocation, refused or failing; none for a layout capsule.
  std::vector<std::string> RelocationCalls;
  uint32_t Address = CapsuleAddress;
  friend void PrintTo(const RefusedCase &C, std::ostream *Out) { *Out << C.Name; }
};

// The sample's capsule of that kind with its header's two size fields
// rewritten as the case says; the bytes stay where a 0x20-byte header puts
// them.
host::PlacedCapsule Refused(const RefusedCase &C) {
  std::vector<uint8_t> Body(C.Capsule == Kind::Layout ? COMBINED_BODY_SIZE : FLASH_IMAGE_SIZE, 0);
  std::copy(SampleImage().Bytes.begin(), SampleImage().Bytes.end(), Body.end() - FLASH_IMAGE_SIZE);
  std::vector<uint8_t> Bytes =
      imagebuilder::BuildCapsule(C.Capsule == Kind::Layout ? LayoutCapsuleGuid : FlashImageCapsuleGuid, Body);
  std::memcpy(Bytes.data() + 16, &C.HeaderSizeField, sizeof(uint32_t));
  std::memcpy(Bytes.data() + 24, &C.ImageSizeField, sizeof(uint32_t));
  return {Bytes, C.Address, C.HobLength};
}

class RefusedCapsule : public BootTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCapsule, NothingWrittenNorPublished) {
  const RefusedCase &C = GetParam();
  host::PlacedCapsule Placed = Refused(C);
  const uint64_t Length = Placed.HobLength.value_or(Placed.Bytes.size());
  Boot(SampleBoot({Placed}));
  ExpectedEnd End;
  // Intake copies the two sizes before it checks them, unless the HOB
  // cannot hold even the header or its range runs past 4 GB.
  bool HeaderRead = Length >= 28 && Length <= 0x100000000ull - C.Address;
  End.Records = {{UPDATE_PHASE_POST_MEMORY, HeaderRead ? C.ImageSizeField : 0, 0, HeaderRead ? C.HeaderSizeField : 0},
                 {UPDATE_PHASE_CREATED, 0, 0, 0}};
  End.Capsules = {{Form::AsPlaced}};
  if (C.Capsule == Kind::FlashImage && HeaderRead) {
    End.Notifications = {Callback::Relocation, Callback::Fixup};
    End.Calls = Join({InPlace(), FromMemory(C.RelocationCalls), Fixup()});
  } else {
    End.Calls = Join({InPlace(), {CreateRecord, ShadowStarted, InstallSignal}});
  }
  ExpectEnd(End);
}

constexpr uint32_t Wrapping = 0xFFFFFFF0;  // plus a body size, wraps to a small value
constexpr uint32_t LowCapsule = 0x400000;  // plus 0xFF980000, still below 4 GB

INSTANTIATE_TEST_SUITE_P(
    Intake, RefusedCapsule,
    ::testing::Values(
        RefusedCase{"HobTooShortForTheHeader", Kind::FlashImage, HeaderSize, FlashCapsuleSize, 27, {}},
        // 0x20000000 + 0xE0000001 is one byte past 4 GB, where 32-bit sums
        // wrap to low memory: the header is not even read.
        RefusedCase{
            "FlashImageHobRangePast4G", Kind::FlashImage, HeaderSize, FlashCapsuleSize, 0xE0000001, {}},
        RefusedCase{"LayoutHobRangePast4G", Kind::Layout, HeaderSize, CombinedCapsuleSize, 0xE0000001, {}},
        RefusedCase{
            "HobLengthAllOnes", Kind::FlashImage, HeaderSize, FlashCapsuleSize, 0xFFFFFFFFFFFFFFFF, {}},
        RefusedCase{
            "LayoutHeaderSizeBelowTheHeader", Kind::Layout, 27, CombinedCapsuleSize, std::nullopt, {}},
        RefusedCase{"LayoutImageSizeBeyondHobLength",
                    Kind::Layout,
                    HeaderSize,
                    CombinedCapsuleSize,
                    CombinedCapsuleSize - 1,
                    {}},
        RefusedCase{"LayoutImageSizeShortOfTheCombinedBody",
                    Kind::Layout,
                    HeaderSize,
                    CombinedCapsuleSize - 1,
                    std::nullopt,
                    {}},
        RefusedCase{"LayoutImageSizeBelowTheFlashImage",
                    Kind::Layout,
                    HeaderSize,
                    FLASH_IMAGE_SIZE - 1,
                    std::nullopt,
                    {}},
        RefusedCase{
            "LayoutHeaderSizeWrapping", Kind::Layout, Wrapping, CombinedCapsuleSize, std::nullopt, {}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Relocation, RefusedCapsule,
    ::testing::Values(
        RefusedCase{"HeaderSizeBelowTheHeader", Kind::FlashImage, 27, FlashCapsuleSize, std::nullopt, {}},
        RefusedCase{"ImageSizeBeyondHobLength",
                    Kind::FlashImage,
                    HeaderSize,
                    FlashCapsuleSize,
                    FlashCapsuleSize - 1,
                    {}},
        RefusedCase{"ImageSizeShortOfTheFlashImage",
                    Kind::FlashImage,
                    HeaderSize,
                    FlashCapsuleSize - 1,
                    std::nullopt,
                    {}},
        RefusedCase{"HeaderSizeWrapping", Kind::FlashImage, Wrapping, FlashCapsuleSize, std::nullopt, {}},
        // Growing by the layout image would wrap past 4 GB: refused, even
        // though the HOB claims that much (from low enough to stay within
        // 4 GB itself).
        RefusedCase{
            "ImageSizeTooLargeToGrow", Kind::FlashImage, HeaderSize, 0xFF980000, 0xFF980000, {}, LowCapsule},
        // One byte less still fits 32 bits: the pages are asked for, and
        // there are not 4 GB of them.
        RefusedCase{"ImageSizeAtTheLimit",
                    Kind::FlashImage,
                    HeaderSize,
                    0xFF97FFFF,
                    0xFF97FFFF,
                    {"AllocatePages 0x6 0x100000 = OUT_OF_RESOURCES"},
                    LowCapsule}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace scenario
