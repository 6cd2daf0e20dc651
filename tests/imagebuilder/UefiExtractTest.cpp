// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image builder's firmware volumes as an independent parser sees them:
// UEFIExtract must find every volume and FFS file that the description put
// in, at its offset and with its GUID, and report no checksum errors. The
// check itself is shown to catch a broken checksum and a missing file.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "Guids.h"
#include "ImageBuilder.h"
#include "LayoutFiles.h"
#include "SampleImage.h"
#include "UefiExtract.h"
#include "VolumeCheck.h"

namespace {

using namespace imagebuilder;

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Out;
  for (const std::string &Line : Lines) Out += "\n  " + Line;
  return Out;
}

// The default sample and seeds with no descriptor (1), a BIOS region at
// 0x200000 (2) and one at 0x1000 with boot partitions off 4 KB (3).
struct SampleCase {
  const char *Name;
  std::function<SampleImage()> Make;
};

void PrintTo(const SampleCase &Case, std::ostream *Out) { *Out << Case.Name; }

class UefiExtractSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(UefiExtractSample, FindsEveryVolumeAndFileWithValidChecksums) {
  BuiltImage Image = BuildFlashImage(GetParam().Make().Description);
  ASSERT_FALSE(Image.Map.Volumes.empty());
  std::vector<std::string> Problems = CheckVolumes(uefiextract::Run(Image.Bytes), Image.Map.Volumes);
  EXPECT_TRUE(Problems.empty()) << Joined(Problems);
}

INSTANTIATE_TEST_SUITE_P(Samples, UefiExtractSample,
                         ::testing::Values(SampleCase{"Default", DefaultSampleImage},
                                           SampleCase{"Seed1", [] { return SeededSampleImage(1); }},
                                           SampleCase{"Seed2", [] { return SeededSampleImage(2); }},
                                           SampleCase{"Seed3", [] { return SeededSampleImage(3); }}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// One volume on its own: a ROM layout file, a filler file without data
// checksum and a volume top file behind a pad file.
FirmwareVolumeDescription SmallVolume(uint32_t Attributes) {
  FirmwareVolumeDescription Volume{0x4000, 0x1000, Attributes, {}};
  Volume.Files.push_back(RomLayoutFile({{IbbTailAreaGuid, 0xFFF57000, 0x5D7000, 0x66000}}));
  Volume.Files.push_back(
      {HeaderBlockFileGuid, EFI_FV_FILETYPE_FREEFORM, 0, {{EFI_SECTION_RAW, std::nullopt, {1, 2, 3}}}});
  Volume.Files.push_back({VolumeTopFileGuid,
                          EFI_FV_FILETYPE_FREEFORM,
                          FFS_ATTRIB_CHECKSUM,
                          {{EFI_SECTION_RAW, std::nullopt, std::vector<uint8_t>(0x24, 0x90)}},
                          true});
  return Volume;
}

TEST(UefiExtract, CheckPassesAnIntactVolumeAndCatchesEachCorruption) {
  struct Case {
    const char *What;
    uint32_t Attributes;
    std::function<void(std::vector<uint8_t> &, const BuiltVolume &)> Corrupt;
    const char *Expected;  // in some problem; null: no problem at all
  };
  const Case Cases[] = {
      {"untouched", DefaultVolumeAttributes, [](auto &, auto &) {}, nullptr},
      {"file header checksum", DefaultVolumeAttributes,
       [](auto &B, auto &V) { B[V.Files[0].Offset + 0x10] ^= 1; }, "Header checksum"},
      {"file data checksum", DefaultVolumeAttributes,
       [](auto &B, auto &V) { B[V.Files[0].Offset + 0x11] ^= 1; }, "Data checksum"},
      {"a byte of file data", DefaultVolumeAttributes,
       [](auto &B, auto &V) { B[V.Files[0].Offset + 0x40] ^= 1; }, "Data checksum"},
      {"fixed data checksum of a file without one", DefaultVolumeAttributes,
       [](auto &B, auto &V) { B[V.Files[1].Offset + 0x11] = 0xAB; }, "Data checksum"},
      {"volume header checksum", DefaultVolumeAttributes, [](auto &B, auto &) { B[0x32] ^= 1; }, "Checksum"},
      {"a file header erased", DefaultVolumeAttributes,
       [](auto &B, auto &V) { std::fill_n(B.begin() + V.Files[1].Offset, FileHeaderLength, 0xFF); },
       "414D94AD-998D-47D2-BFCD-4E882241DE32"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    BuiltVolume Volume = BuildFirmwareVolume(SmallVolume(C.Attributes));
    std::vector<uint8_t> Bytes = Volume.Bytes;
    C.Corrupt(Bytes, Volume);
    std::vector<std::string> Problems = CheckVolumes(
        uefiextract::Run(Bytes), {{"test", 0, static_cast<uint32_t>(Bytes.size()), Volume.Files}});
    if (C.Expected == nullptr) {
      EXPECT_TRUE(Problems.empty()) << Joined(Problems);
      continue;
    }
    EXPECT_NE(Joined(Problems).find(C.Expected), std::string::npos) << "problems:" << Joined(Problems);
  }
}

}  // namespace

namespace {

// The sample's NvStorage is a variable-store volume as a platform's flash
// holds one: UEFIExtract sees an NVRAM volume under the NV data GUID at the
// component's first byte, its variable store right behind the volume
// header, and the variables the description put in, by name.
TEST(UefiExtract, SampleNvStorageIsAVariableStore) {
  BuiltImage Image = BuildFlashImage(DefaultSampleImage().Description);
  const PlacedComponent *NvStorage = Image.Map.Component("NvStorage", 1);
  ASSERT_NE(NvStorage, nullptr);
  uefiextract::Result Found = uefiextract::Run(Image.Bytes);
  ASSERT_EQ(Found.Failure, "");
  auto Row = [&](const std::string &Type, uint64_t Base) -> const uefiextract::ReportRow * {
    for (const uefiextract::ReportRow &R : Found.Rows)
      if (R.Type == Type && R.Base == Base) return &R;
    return nullptr;
  };
  const uefiextract::ReportRow *Volume = Row("Volume", NvStorage->FlashOffset);
  ASSERT_NE(Volume, nullptr);
  EXPECT_EQ(Volume->Subtype, "NVRAM");
  EXPECT_EQ(Volume->Name, FormatGuid(SystemNvDataFvGuid));
  EXPECT_EQ(Volume->Size, NvStorage->Length);
  const uefiextract::ReportRow *Store = Row("VSS2 store", NvStorage->FlashOffset + VolumeHeaderLength);
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(Store->Size, NvStorage->Length / 2 - VolumeHeaderLength);
  std::vector<std::string> Names;
  for (const uefiextract::ReportRow &R : Found.Rows)
    if (R.Type == "VSS entry") Names.push_back(R.Text);
  EXPECT_EQ(Names, (std::vector<std::string>{"PlatformLang", "Timeout", "BootOrder", "Boot0000", "Boot0001",
                                             "Setup"}));
}

}  // namespace
