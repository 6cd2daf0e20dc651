// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the conversion writes: the layout image is assembled in the
// capsule's own body and the flash image copied behind it. No page is
// allocated and no memory outside the capsule is written, wherever the
// memory-allocation HOBs lie (the memory below the lowest of them is not
// taken to be free); and a capsule whose body would overlap the image it is
// built from, or whose body or image would run past 4 GB, is refused before
// anything is read or written, while one ending exactly at 4 GB is converted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComponentTable.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "PiFirmware.h"
#include "layout/ConversionRig.h"
#include "layout/LayoutTest.h"
#include "reference/ConversionReference.h"

namespace layouttest {
namespace {

TEST(InPlaceAssembly, Convert_AtTheWorkedAddressesWritesOnlyTheBody) {
  ConversionRig R(ib::DefaultSampleImage(), true);
  R.PlaceCapsule(0x7A000000, 0x20);
  for (uint64_t Base : {0x7A000000ull, 0x79F00000ull, 0x500000ull, 0x100000000ull}) {
    R.M.Core.AddMemoryAllocationHob(Base, 0x10000, EfiBootServicesData);
  }
  // The 0x680000 bytes below the lowest allocation above 0x680000.
  const std::vector<uint8_t> Below = Noise(LAYOUT_IMAGE_SIZE, 5);
  R.M.Memory.Write(0x79880000, Below);
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());

  ASSERT_EQ(R.Convert(), EFI_SUCCESS);
  EXPECT_TRUE(R.AllocatePagesCalls().empty());
  EXPECT_EQ(Difference(Below, R.M.Memory.Read(0x79880000, LAYOUT_IMAGE_SIZE)), "");
  // The layout image at 0x7A000020, the flash image from 0x7A680020 to
  // 0x7B68001F, and nothing after it.
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
  EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(0x7A680020, FLASH_IMAGE_SIZE)), "");
  EXPECT_EQ(Difference(std::vector<uint8_t>(0xFE0, 0), R.M.Memory.Read(0x7B680020, 0xFE0)), "");
}

// Memory-allocation HOBs that would put memory below the lowest of them
// over the HOB list, past the free memory, over the image or over the
// capsule, or that leave nothing below: none of it matters, and the
// conversion needs no pages (AllocatePages would fail).
struct Placement {
  const char *What;
  std::optional<uint32_t> ImageAt;
  std::optional<uint32_t> CapsuleAt;  // placed there, without a HOB; else allocated with one
  std::vector<uint64_t> Allocations;  // further memory-allocation HOBs
  std::optional<uint32_t> FreeMemoryTop = std::nullopt;  // the PHIT's, lowered
};

const std::vector<Placement> Placements = {
    {"below permanent memory, over the HOB list", 0x40000000, std::nullopt, {0x780000}},
    {"crossing the free memory's top", std::nullopt, 0x50000000, {0x48100000}, 0x48000000},
    {"over the flash image", 0x40000000, std::nullopt, {0x40100000}},
    {"over the capsule's start", std::nullopt, 0x50000000, {0x50400000}},
    {"over the capsule's end", std::nullopt, 0x50000000, {0x51C00000}},
    {"a single allocation at exactly 0x680000", std::nullopt, 0x50000000, {0x680000}},
    {"no memory-allocation HOBs", std::nullopt, 0x50000000, {}},
};

TEST(InPlaceAssembly, Convert_WhereverTheAllocationsLieNeedsNoPages) {
  for (const Placement &C : Placements) {
    ConversionRig R(ib::DefaultSampleImage(), true, C.ImageAt);
    if (C.CapsuleAt) {
      R.PlaceCapsule(*C.CapsuleAt);
    } else {
      R.AllocateCapsule();
    }
    for (uint64_t Base : C.Allocations) {
      R.M.Core.AddMemoryAllocationHob(Base, 0x1000, EfiBootServicesData);
    }
    if (C.FreeMemoryTop) {
      R.M.Core.Phit().EfiFreeMemoryTop = *C.FreeMemoryTop;
    }
    ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());
    R.M.Core.FailCall(host::Service::AllocatePages, 1);
    EXPECT_EQ(R.Convert(), EFI_SUCCESS) << C.What;
    EXPECT_TRUE(R.AllocatePagesCalls().empty()) << C.What;
    EXPECT_EQ(R.ConvertedDifference(Expected), "") << C.What;
    EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(R.Image, FLASH_IMAGE_SIZE)), "") << C.What;
  }
}

// A capsule header written just below the image at 0x40000000, its
// HeaderSize placing the body's 0x1680000 bytes against or over the image.
// (The image ends against a guard page, so no body can follow it there.)
struct Overlap {
  const char *What;
  uint32_t Below;  // the header's distance below the image
  uint32_t HeaderSize;
  EFI_STATUS Status;
};

TEST(InPlaceAssembly, Convert_BodyOverlappingTheImageIsRefused) {
  constexpr uint32_t ImageAt = 0x40000000;
  const std::vector<Overlap> Cases = {
      {"the body ending right before the image", 0x20 + COMBINED_BODY_SIZE, 0x20, EFI_SUCCESS},
      {"the body's last byte on the image's first", 0x20 + COMBINED_BODY_SIZE - 1, 0x20,
       EFI_INVALID_PARAMETER},
      {"the body's first byte on the image's last", 0x1000, 0x1000 + FLASH_IMAGE_SIZE - 1,
       EFI_INVALID_PARAMETER},
      {"the image as the body's own flash image: converted in place", 0x20 + LAYOUT_IMAGE_SIZE, 0x20,
       EFI_SUCCESS},
      {"the body a byte below that", 0x20 + LAYOUT_IMAGE_SIZE + 1, 0x20, EFI_INVALID_PARAMETER},
      {"the body a byte above that", 0x20 + LAYOUT_IMAGE_SIZE - 1, 0x20, EFI_INVALID_PARAMETER},
  };
  for (const Overlap &C : Cases) {
    ConversionRig R(ib::DefaultSampleImage(), true, ImageAt);
    const uint32_t Capsule = ImageAt - C.Below;
    std::vector<uint8_t> Header = Noise(C.Below, 4);
    EFI_CAPSULE_HEADER Fields = {FlashImageCapsuleGuid, C.HeaderSize, 0, C.HeaderSize + FLASH_IMAGE_SIZE};
    std::memcpy(Header.data(), &Fields, sizeof(Fields));
    R.M.Memory.Write(Capsule, Header);
    R.M.Core.ClearCalls();

    EXPECT_EQ(ConvertFlashImage(Capsule, ImageAt), C.Status) << C.What;
    EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(ImageAt, FLASH_IMAGE_SIZE)), "") << C.What;
    if (C.Below == C.HeaderSize + LAYOUT_IMAGE_SIZE) {
      // In place: the layout image just below the image, as anywhere else.
      std::span<const uint8_t> Before(Header.data() + C.HeaderSize, LAYOUT_IMAGE_SIZE);
      ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, Before);
      EXPECT_EQ(Difference(Expected.Layout, R.M.Memory.Read(Capsule + C.HeaderSize, LAYOUT_IMAGE_SIZE)), "")
          << C.What;
    }
    EXPECT_EQ(R.ComponentTablePublished(), C.Status == EFI_SUCCESS) << C.What;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Difference(Header, R.M.Memory.Read(Capsule, C.Below)), "")
          << C.What << ": the capsule was written";
    }
  }
}

// A body or an image that would run past 4 GB, where a 32-bit address
// wraps: a capsule header high in memory whose HeaderSize carries the body
// past 4 GB would have it written at its wrapped address, here below the
// image and over its first MB; an image near 4 GB would be read from page 0
// on.
// Neither meets the other in 64 bits, and both are refused unread. Beside
// them, the accepted sides: a capsule whose body's last byte is the address
// space's last byte is converted, as the reference converts it, and one
// byte more is refused.
struct Past4G {
  const char *What;
  uint32_t Capsule;
  uint32_t HeaderSize;
  uint32_t Image;
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
};

// An image in the address space's last 16 MB, ending exactly at 4 GB, is
// converted as anywhere else.
TEST(InPlaceAssembly, Convert_ImageEndingAt4G) {
  ConversionRig R(ib::DefaultSampleImage(), true, 0xFF000000);
  R.AllocateCapsule();
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());
  ASSERT_EQ(R.Convert(), EFI_SUCCESS);
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
}

// The core's temporary RAM and pool lie in the last 0x1681000 bytes on the
// default machine; here they lie lower, so that a capsule's memory can end
// exactly at 4 GB.
host::MachineConfig CoreAreasBelowTheTopCapsule() {
  host::MachineConfig Config;
  Config.Core.TemporaryRamBase = 0xFE000000;
  Config.Core.PoolBase = 0xFE020000;
  return Config;
}

// "" when the converted body at Body holds what the reference makes of the
// image from the layout image's bytes before (Layout), then the image.
std::string ReferenceDifference(const ConversionRig &R, uint32_t Body, std::vector<uint8_t> Layout) {
  const std::vector<uint8_t> Image = R.M.Memory.Read(R.Image, FLASH_IMAGE_SIZE);
  const reference::Conversion Expected =
      reference::Convert({Image, R.Image}, {true, R.Sample.BiosRegionRegister}, Layout);
  if (Expected.Status != EFI_SUCCESS) return "the reference refuses the conversion";
  std::vector<std::span<uint8_t>> Tables = R.PublishedTables();
  if (Tables.size() != 1) return "not one component table published";
  const auto *Table = reinterpret_cast<const COMPONENT_TABLE *>(Tables[0].data());
  std::string Entries = reference::TableDifference(Expected.Table, ComponentEntries(Table), Table->Count);
  if (!Entries.empty()) return Entries;
  std::string Bytes = Difference(Layout, R.M.Memory.Read(Body, LAYOUT_IMAGE_SIZE));
  return Bytes.empty() ? Difference(Image, R.M.Memory.Read(Body + LAYOUT_IMAGE_SIZE, FLASH_IMAGE_SIZE)) : Bytes;
}

TEST(InPlaceAssembly, Convert_BodyOrImageAtAndPast4G) {
  constexpr uint32_t ImageAt = 0x40000000;
  constexpr uint32_t HighHeader = 0x60000000;
  // A page of header and the body, ending exactly at 4 GB.
  constexpr uint32_t TopCapsule = static_cast<uint32_t>(0x100000000 - 0x1000 - COMBINED_BODY_SIZE);
  const std::vector<Past4G> Cases = {
      {"the body wrapping to end 1 MB into the image", HighHeader,
       0xA0000000 + ImageAt - COMBINED_BODY_SIZE + 0x100000, ImageAt},
      {"the body wrapping to the image", HighHeader, 0xA0000000 + ImageAt, ImageAt},
      {"the body's last byte at 4 GB", HighHeader, 0xA0000000 - COMBINED_BODY_SIZE + 1, ImageAt},
      {"the image's last byte past 4 GB", HighHeader, 0x20, 0xFF000001},
      {"the image at the top page", HighHeader, 0x20, 0xFFFFF000},
      {"the body ending exactly at 4 GB: converted", TopCapsule, 0x1000, ImageAt, EFI_SUCCESS},
      {"the body one byte further, its last byte at 4 GB", TopCapsule, 0x1001, ImageAt},
  };
  for (const Past4G &C : Cases) {
    ConversionRig R(ib::DefaultSampleImage(), true, ImageAt, CoreAreasBelowTheTopCapsule());
    if (C.Capsule == TopCapsule) {
      R.PlaceCapsule(TopCapsule, 0x1000);  // RAM up to 4 GB, full of noise
    }
    std::vector<uint8_t> Header = Noise(0x1000, 4);
    EFI_CAPSULE_HEADER Fields = {FlashImageCapsuleGuid, C.HeaderSize, 0, C.HeaderSize + FLASH_IMAGE_SIZE};
    std::memcpy(Header.data(), &Fields, sizeof(Fields));
    R.M.Memory.Write(C.Capsule, Header);
    const std::vector<uint8_t> Below = R.M.Memory.Read(ImageAt - COMBINED_BODY_SIZE, COMBINED_BODY_SIZE);
    const uint32_t Body = C.Capsule + C.HeaderSize;
    const std::vector<uint8_t> Layout =
        C.Status == EFI_SUCCESS ? R.M.Memory.Read(Body, LAYOUT_IMAGE_SIZE) : std::vector<uint8_t>();
    R.M.Core.ClearCalls();

    EXPECT_EQ(ConvertFlashImage(C.Capsule, C.Image), C.Status) << C.What;
    EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(ImageAt, FLASH_IMAGE_SIZE)), "") << C.What;
    EXPECT_EQ(Difference(Below, R.M.Memory.Read(ImageAt - COMBINED_BODY_SIZE, COMBINED_BODY_SIZE)), "")
        << C.What;
    EXPECT_EQ(Difference(Header, R.M.Memory.Read(C.Capsule, 0x1000)), "") << C.What;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(ReferenceDifference(R, Body, Layout), "") << C.What;
    } else {
      EXPECT_TRUE(R.M.Core.Calls().empty()) << C.What << ": the conversion ran";
    }
  }
}

}  // namespace
}  // namespace layouttest
