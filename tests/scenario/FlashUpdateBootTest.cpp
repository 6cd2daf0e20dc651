// SPDX-License-Identifier: BSD-2-Clause-Patent
// The flash-update boot of a flash-image capsule from the sample image, end
// to end on the host machine.
#include <gtest/gtest.h>

#include "BootScenario.h"
#include "CapsuleBuilder.h"
#include "Guids.h"
#include "ModuleEntry.h"
#include "SampleImage.h"

namespace {

namespace ib = imagebuilder;

TEST(FlashUpdateBoot, FlashImageCapsule_IsRelocatedAndConverted) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ib::BuiltImage Image = ib::BuildFlashImage(Sample.Description);
  host::Machine M;
  host::BootOptions Options;
  Options.Capsules.push_back({ib::BuildCapsule(FlashImageCapsuleGuid, Image.Bytes), 0x20000000, std::nullopt});
  Options.BiosRegionRegister = Sample.BiosRegionRegister;
  Options.FullFlashImagePpi = true;  // the image carries a flash descriptor
  host::BootResult Result = host::RunFlashUpdateBoot(M, Options, ModuleEntry);

  EXPECT_EQ(Result.BootMode, BOOT_ON_FLASH_UPDATE);
  ASSERT_EQ(Result.UpdateStates.size(), 2u);
  EXPECT_EQ(Result.UpdateStates[0].Phase, 2u);
  EXPECT_EQ(Result.UpdateStates[0].ImageBase, 0x20000000u);
  EXPECT_EQ(Result.UpdateStates[0].HeaderSize, 0x20u);
  EXPECT_EQ(Result.UpdateStates[1].Phase, 0u);
  ASSERT_EQ(Result.CapsuleHobs.size(), 1u);
  EXPECT_NE(Result.CapsuleHobs[0].BaseAddress, 0x20000000u);
  EXPECT_EQ(Result.CapsuleHobs[0].Length, 0x20u + 0x1000000 + 0x680000);
  EXPECT_EQ(Result.ImageAddressAfter, 0x20000020u);
  ASSERT_EQ(Result.ComponentTables.size(), 1u);
  EXPECT_TRUE(Result.PostMemoryPassSignalled);
  std::vector<uint8_t> Capsule = host::CapsuleBytes(M, Result.CapsuleHobs[0]);
  EXPECT_TRUE(std::equal(Image.Bytes.begin(), Image.Bytes.end(), Capsule.begin() + 0x20 + 0x680000));
}

}  // namespace
