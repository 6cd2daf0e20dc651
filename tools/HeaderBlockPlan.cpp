// Predicting the header block's placement, and the model layout image it is
// looked for in.
#include "HeaderBlockPlan.h"

#include <algorithm>
#include <cstring>

#include "Guids.h"
#include "ImageFile.h"
#include "ModuleRecords.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kSectionTypeOffset = 0x1B;
constexpr uint32_t kSectionGuidOffset = 0x1C;
constexpr uint8_t kFreeformSubtypeGuidSection = 0x18;

bool GuidAt(std::span<const uint8_t> Bytes, uint64_t Offset, const EFI_GUID &Guid) {
  std::optional<EFI_GUID> Found = ReadRecord<EFI_GUID>(Bytes, Offset);
  return Found && std::memcmp(&*Found, &Guid, sizeof(Guid)) == 0;
}

uint32_t BlockEnd(ImageSpan Image) {
  if (ReadU32(Image, kDescriptorSignatureOffset) != kDescriptorSignature) return 0x400000;
  uint32_t Word = ReadU32(Image, kDescriptorBiosRegionOffset).value_or(0);
  uint32_t Base = (Word & 0xFFFF) << 12;
  uint32_t Limit = (Word >> 16) << 12;
  return Base + ((Limit - Base + 0x1000) >> 1);
}

std::optional<uint32_t> FindFile(std::span<const uint8_t> Layout) {
  const auto *Name = reinterpret_cast<const uint8_t *>(&HeaderBlockFileGuid);
  auto Found = std::search(Layout.begin(), Layout.end(), Name, Name + sizeof(EFI_GUID));
  if (Found == Layout.end()) return std::nullopt;
  return static_cast<uint32_t>(Found - Layout.begin());
}

HeaderBlockFate Fate(ImageSpan Image, std::span<const uint8_t> Layout, const HeaderBlockPlan &Plan) {
  if (!Plan.File) return HeaderBlockFate::NoFile;
  std::optional<uint8_t> Type = ReadRecord<uint8_t>(Layout, uint64_t{*Plan.File} + kSectionTypeOffset);
  if (Type != kFreeformSubtypeGuidSection) return HeaderBlockFate::SectionType;
  if (!GuidAt(Layout, uint64_t{*Plan.File} + kSectionGuidOffset, HeaderBlockSectionGuid)) {
    return HeaderBlockFate::SectionGuid;
  }
  if (Plan.BlockFlashOffset >= kFlashImageSize ||
      kHeaderBlockSize > kFlashImageSize - Plan.BlockFlashOffset) {
    return HeaderBlockFate::BlockOutsideImage;
  }
  if (*Plan.File + kHeaderBlockDataOffset > LAYOUT_IMAGE_SIZE - kHeaderBlockSize)
    return HeaderBlockFate::NoRoom;
  if (!GuidAt(Image, Plan.BlockFlashOffset, LayoutCapsuleGuid)) return HeaderBlockFate::NoCapsuleGuid;
  return HeaderBlockFate::Placed;
}

}  // namespace

HeaderBlockPlan PlanHeaderBlock(ImageSpan Image, std::span<const uint8_t> Layout) {
  HeaderBlockPlan Plan;
  Plan.End = BlockEnd(Image);
  Plan.BlockFlashOffset = Plan.End - kHeaderBlockSize;
  Plan.File = FindFile(Layout.first(std::min<size_t>(Layout.size(), LAYOUT_IMAGE_SIZE)));
  Plan.Fate = Fate(Image, Layout, Plan);
  return Plan;
}

std::vector<uint8_t> ModelLayoutImage(const LayoutPlan &Plan, ImageSpan Image) {
  std::vector<uint8_t> Model(LAYOUT_IMAGE_SIZE, 0);
  for (const PlannedCopy &C : MadeCopies(Plan)) {
    std::copy_n(Image.begin() + C.FlashOffset, C.Length, Model.begin() + static_cast<long>(C.LayoutOffset));
  }
  return Model;
}

}  // namespace capsuleprep
