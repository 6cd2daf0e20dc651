// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole conversions of builder samples: the capsule's body compared byte for
// byte with the layout image worked out from the sample's description and
// map, followed by the flash image, the header block placed, the header
// and everything past the body unwritten; and conversions that fail at
// each step, which leave the capsule as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ConvertFlashImage.h"
#include "Guids.h"
#include "ModuleRecords.h"
#include "layout/ConversionRig.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

TEST(Conversion, Convert_DefaultSampleWithTheFullFlashImagePpi) {
  ConversionRig R(ib::DefaultSampleImage(), true);
  R.AllocateCapsule(0x20);
  // The layout image is assembled in the body: the bytes no area covers keep
  // what the body held.
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());

  ASSERT_EQ(R.Convert(), EFI_SUCCESS);
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
  EXPECT_TRUE(R.AllocatePagesCalls().empty());
  EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(R.Image, FLASH_IMAGE_SIZE)), "");
  EXPECT_TRUE(R.ComponentTablePublished());
}

// Images without a descriptor (boot partitions at 0 and 0x400000) convert
// with and without the PPI; the others, whose boot partitions follow the
// BIOS region, with it. Areas, sizes, orders and header sizes vary.
//
// With the PPI, an image without a descriptor is addressed through the
// controller's region 0..0x7FFFFF: the extended OBB boundary is then the OBB
// partition's end, where its FVROMHOLE ends, so the ExtOBB entry's Size
// becomes 0 and the OBB area gets the OBB alone; the rest of the area keeps
// what the body held, and the conversion still succeeds.
struct Seeded {
  uint32_t Seed;
  bool FullFlashImagePpi;
  uint32_t HeaderSize;
  bool ObbContinues = true;
};

class SeededConversion : public ::testing::TestWithParam<Seeded> {};

TEST_P(SeededConversion, Convert_SeededSample) {
  const Seeded &P = GetParam();
  ConversionRig R(ib::SeededSampleImage(P.Seed), P.FullFlashImagePpi);
  if (!P.FullFlashImagePpi) {
    R.M.Spi.BiosRegion = 0x0FFF0100;  // not consulted: the image's own first byte is flash offset 0
  }
  R.AllocateCapsule(P.HeaderSize);
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody(P.Seed), P.ObbContinues);
  ASSERT_EQ(R.Convert(), EFI_SUCCESS);
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
}

INSTANTIATE_TEST_SUITE_P(Samples, SeededConversion,
                         ::testing::Values(Seeded{1, false, 0x20}, Seeded{1, true, 0x1C, false},
                                           Seeded{9, false, 0x50}, Seeded{9, true, 0x20, false}, Seeded{0, true, 0x20}, Seeded{3, true, 0x1C},
                                           Seeded{5, true, 0x20}, Seeded{8, true, 0x1000}),
                         [](const ::testing::TestParamInfo<Seeded> &Info) {
                           return "Seed" + std::to_string(Info.param.Seed) +
                                  (Info.param.FullFlashImagePpi ? "WithPpi" : "WithoutPpi");
                         });

TEST(Conversion, Convert_WithoutThePpiADescriptorImageIsWalkedFromItsFirstByte) {
  // The default sample's boot partitions follow its BIOS region at 0x100000;
  // without the PPI the walk starts at the flash descriptor (and 0x400000)
  // and finds no component, so no IBB.
  ConversionRig R(ib::DefaultSampleImage(), false);
  R.AllocateCapsule();
  EXPECT_EQ(R.Convert(), EFI_NOT_FOUND);
  EXPECT_EQ(R.UntouchedDifference(), "");
  std::vector<std::span<uint8_t>> Tables = R.M.Core.GuidHobData(ComponentTableHobGuid);
  ASSERT_EQ(Tables.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const COMPONENT_TABLE *>(Tables[0].data())->Count, 0u);
  // Run step by step, the driver notes the IBB lookup as the step that failed.
  CONVERSION Run{};
  Run.Image = R.Image;
  Run.Body = R.Body();
  EXPECT_EQ(RunConversion(&Run), EFI_NOT_FOUND);
  EXPECT_EQ(Run.FailedStep, UINT32{ConversionStepIbbLookup});
  EXPECT_TRUE(Run.FixedLayout);
  EXPECT_EQ(Run.ImageBase, R.Image);
}

TEST(Conversion, Convert_HeaderBlockNotPlacedStillSucceeds) {
  const ib::SampleImage Default = ib::DefaultSampleImage();
  const ib::BuiltImage Built = ib::BuildFlashImage(Default.Description);
  const uint32_t File = Built.Map.FileOffset(HeaderBlockFileGuid).value();
  struct Case {
    const char *What;
    ib::Pieces Patch;
  };
  for (const Case &C : {Case{"section Type 0x19", {{File + 0x1B, std::vector<uint8_t>{0x19}}}},
                        Case{"a block without LayoutCapsuleGuid", {{*Built.Map.HeaderBlock, std::vector<uint8_t>{0x00}}}}}) {
    ib::SampleImage Patched = Default;
    Patched.Description.Extra = C.Patch;
    ConversionRig R(Patched, true);
    R.AllocateCapsule();
    ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());
    Expected.Layout = Expected.Assembled;
    EXPECT_EQ(R.Convert(), EFI_SUCCESS) << C.What;
    EXPECT_EQ(R.ConvertedDifference(Expected), "") << C.What;
  }
}

TEST(Conversion, Convert_AnIbbOfSizeZeroIsAnInvalidRegion) {
  ib::SampleImage Empty;
  Empty.Description.BootPartitions[0].Tables = {
      flashtest::Table(0, {flashtest::Directory(0x1000, 0x10000, {flashtest::Component("IBB", 0x1000, 0)})})};
  Empty.BiosRegionRegister = 0x07FF0000;
  ConversionRig R(Empty, false);
  R.AllocateCapsule();
  EXPECT_EQ(R.Convert(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.UntouchedDifference(), "");
  EXPECT_TRUE(R.ComponentTablePublished());
}

// Little-endian bytes of a value.
std::vector<uint8_t> Le(uint64_t Value, size_t Width) {
  std::vector<uint8_t> Bytes(Width);
  std::memcpy(Bytes.data(), &Value, Width);
  return Bytes;
}

TEST(Conversion, Convert_FailingStepsLeaveTheCapsuleUntouched) {
  const ib::SampleImage Default = ib::DefaultSampleImage();
  const ib::BuiltImage Built = ib::BuildFlashImage(Default.Description);
  const uint32_t Layout = Built.Map.FileOffset(RomLayoutFileGuid).value();
  auto Record = [&](uint64_t Address) {
    for (size_t I = 0; I < Default.RomAreas.size(); I++) {
      if (Default.RomAreas[I].Address == Address) return Layout + 0x3C + 40 * static_cast<uint32_t>(I);
    }
    throw std::logic_error("no such area");
  };
  const ib::PlacedComponent &Ibb = *Built.Map.Component("IBB", 0);
  struct Case {
    const char *What;
    ib::Pieces Patch;
    EFI_STATUS Status;
    UINT32 Step;  // the step RunConversion notes as failed
    bool TablePublished = true;
  };
  const std::vector<Case> Cases = {
      {"the IBB tail area moved off 0xFFF57000: the IBB's tail has no area",
       {{Record(0xFFF57000) + 16, Le(0xFFF58000, 8)}}, EFI_NOT_FOUND, ConversionStepAssembly},
      {"the OBB area's Offset leaves it no room in the layout image", {{Record(0xFFA00000) + 24, Le(0x300000, 4)}},
       EFI_ACCESS_DENIED, ConversionStepAssembly},
      {"the IBB's first volume longer than the IBB", {{Ibb.FlashOffset + 0x20, Le(Ibb.Length + 0x1000, 4)}},
       EFI_ACCESS_DENIED, ConversionStepAssembly},
      {"the ROM layout without its \"ROML\"", {{Layout + 0x2C, Le('X', 1)}}, EFI_NOT_FOUND,
       ConversionStepRomLayoutSearch},
      {"the ROM layout's EntrySize 0", {{Layout + 0x34, Le(0, 4)}}, EFI_INVALID_PARAMETER,
       ConversionStepRomLayoutSearch},
      {"more records than the IBB holds", {{Layout + 0x38, Le(0x10000, 4)}}, EFI_INVALID_PARAMETER,
       ConversionStepRomLayoutSearch},
      {"the component table's HOB cannot be created", {}, EFI_OUT_OF_RESOURCES, ConversionStepComponentTable,
       false},
  };
  for (const Case &C : Cases) {
    ib::SampleImage Patched = Default;
    Patched.Description.Extra = C.Patch;
    // The driver, and its steps run by RunConversion on a rig of their own.
    for (bool Driver : {true, false}) {
      ConversionRig R(Patched, true);
      R.AllocateCapsule();
      if (!C.TablePublished) {
        R.M.Core.FailCall(host::Service::CreateHob, 1);
      }
      if (Driver) {
        EXPECT_EQ(R.Convert(), C.Status) << C.What;
      } else {
        CONVERSION Run{};
        Run.Image = R.Image;
        Run.Body = R.Body();
        EXPECT_EQ(RunConversion(&Run), C.Status) << C.What;
        EXPECT_EQ(Run.FailedStep, C.Step) << C.What;
      }
      EXPECT_EQ(R.UntouchedDifference(), "") << C.What;
      EXPECT_EQ(R.ComponentTablePublished(), C.TablePublished) << C.What;
    }
  }
}

TEST(Conversion, RunConversion_NotesNoFailedStepAndTheHeaderBlocksStatus) {
  const ib::SampleImage Default = ib::DefaultSampleImage();
  const uint32_t File = ib::BuildFlashImage(Default.Description).Map.FileOffset(HeaderBlockFileGuid).value();
  struct Case {
    const char *What;
    ib::Pieces Patch;
    EFI_STATUS HeaderBlock;
  };
  for (const Case &C : {Case{"the default sample", {}, EFI_SUCCESS},
                        Case{"section Type 0x19", {{File + 0x1B, std::vector<uint8_t>{0x19}}}, EFI_NOT_FOUND}}) {
    ib::SampleImage Patched = Default;
    Patched.Description.Extra = C.Patch;
    ConversionRig R(Patched, true);
    R.AllocateCapsule();
    CONVERSION Run{};
    Run.Image = R.Image;
    Run.Body = R.Body();
    EXPECT_EQ(RunConversion(&Run), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Run.FailedStep, 0u) << C.What;
    EXPECT_EQ(Run.HeaderBlockStatus, C.HeaderBlock) << C.What;
    EXPECT_FALSE(Run.FixedLayout) << C.What;
    EXPECT_EQ(Run.AreaCount, Default.RomAreas.size()) << C.What;
  }
}

// A step number the driver does not know runs nothing. After the assembly,
// where the header-block step would write the body, the body stays as the
// assembly left it.
TEST(Conversion, RunConversionStep_AnUnknownStepIsAnError) {
  ConversionRig R(ib::DefaultSampleImage(), true);
  R.AllocateCapsule();
  CONVERSION Run{};
  Run.Image = R.Image;
  Run.Body = R.Body();
  for (UINT32 Step = ConversionStepComponentTable; Step <= ConversionStepAssembly; Step++) {
    ASSERT_EQ(RunConversionStep(&Run, Step), EFI_SUCCESS) << Step;
  }
  const std::vector<uint8_t> Assembled = R.M.Memory.Read(R.Capsule, R.CapsuleMemory);
  for (UINT32 Step : {0u, UINT32{ConversionStepHeaderBlock} + 1, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(RunConversionStep(&Run, Step), EFI_INVALID_PARAMETER) << Step;
  }
  EXPECT_EQ(Difference(Assembled, R.M.Memory.Read(R.Capsule, R.CapsuleMemory)), "");
  EXPECT_EQ(RunConversionStep(&Run, ConversionStepHeaderBlock), EFI_SUCCESS);
  EXPECT_NE(Difference(Assembled, R.M.Memory.Read(R.Capsule, R.CapsuleMemory)), "")
      << "the header-block step wrote nothing: the unknown steps were not tested against it";
}

// The default sample's areas followed by unnamed ones (no component has
// their name, so they copy nothing) up to Count areas in all.
ib::SampleImage SampleWithAreas(size_t Count) {
  const ib::SampleParameters P = ib::DefaultSampleParameters();
  std::vector<ib::RomAreaDescription> Areas = ib::SampleRomAreas(P);
  Areas.resize(Count, Area(0xFF9C0000, 0x40000, 0x10000));
  return ib::MakeSampleImage(P, Areas);
}

// A ROM layout holds at most 255 areas: one of 256 is refused by the ROM
// layout search, as implausible, before the body is written.
TEST(Conversion, Convert_AtMost255AreasInTheRomLayout) {
  {
    ConversionRig R(SampleWithAreas(255), true);
    R.AllocateCapsule();
    ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());
    ASSERT_EQ(R.Convert(), EFI_SUCCESS);
    EXPECT_EQ(R.ConvertedDifference(Expected), "");
  }
  ConversionRig R(SampleWithAreas(256), true);
  R.AllocateCapsule();
  EXPECT_EQ(R.Convert(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.UntouchedDifference(), "");
  EXPECT_TRUE(R.ComponentTablePublished());
  CONVERSION Run{};
  Run.Image = R.Image;
  Run.Body = R.Body();
  EXPECT_EQ(RunConversion(&Run), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run.FailedStep, UINT32{ConversionStepRomLayoutSearch});
  EXPECT_EQ(Run.AreaCount, 256u);
  EXPECT_EQ(R.UntouchedDifference(), "");
}

}  // namespace
}  // namespace layouttest
