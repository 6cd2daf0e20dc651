// SPDX-License-Identifier: BSD-2-Clause-Patent
// The area plan that `inspect` renders from the module's planner, held
// against the module's own assembly: for builder images, the layout image
// that AssembleLayoutImage leaves in a scratch area full of noise holds, at
// every byte some planned copy claims, the image byte the plan names (later
// copies winning), and the noise everywhere else; and the status the plan
// shows is the assembly's.
#include <functional>
#include <optional>

#include "ConversionScenario.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "ImageVariants.h"
#include "LayoutImage.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

struct PlanCase {
  const char *Name;
  std::function<ib::SampleImage()> Sample;
  std::function<ib::FlashImageDescription(const ib::SampleImage &)> Image;  // default: the sample's
  EFI_STATUS Expected;
};

void PrintTo(const PlanCase &Case, std::ostream *Out) { *Out << Case.Name; }

struct Assembly {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Before;  // the scratch area's noise
  std::vector<uint8_t> After;
};

std::vector<uint8_t> Noise(size_t Length) {
  std::vector<uint8_t> Bytes(Length);
  uint32_t State = 0x9E3779B9;
  for (uint8_t &Byte : Bytes) {
    State = State * 1103515245 + 12345;
    Byte = static_cast<uint8_t>(State >> 24);
  }
  return Bytes;
}

// The module's steps up to the assembly, on a conversion scenario of the
// test's own, with the platform the tool is told to use; then the assembly
// into a scratch area of noise.
Assembly AssembleWithModule(const std::vector<uint8_t> &Image, uint32_t Register, bool Ppi) {
  host::ConversionScenario S(Image, {Register, Ppi});
  CONVERSION C{};
  C.Image = S.Image;
  for (UINT32 Step : {ConversionStepComponentTable, ConversionStepIbbLookup, ConversionStepRomLayoutSearch}) {
    EXPECT_EQ(RunConversionStep(&C, Step), EFI_SUCCESS) << "step " << Step;
  }
  Assembly Result;
  Result.Before = Noise(LAYOUT_IMAGE_SIZE);
  uint32_t Scratch = S.M.Core.PlaceBuffer(Result.Before);
  Result.Status = AssembleLayoutImage(C.Image, C.Table, C.Areas, C.AreaCount, Scratch);
  Result.After = S.M.Memory.Read(Scratch, LAYOUT_IMAGE_SIZE);
  return Result;
}

// The layout image the plan claims, byte by byte; nothing where no copy lands.
std::vector<std::optional<uint8_t>> Claimed(const json &RomAreas, const std::vector<uint8_t> &Image) {
  std::vector<std::optional<uint8_t>> Layout(LAYOUT_IMAGE_SIZE);
  for (const json &Area : RomAreas) {
    for (const json &Copy : Area.at("copies")) {
      if (Copy.at("fate") != "made") continue;
      uint64_t To = Copy.at("layout_offset"), From = Copy.at("flash_offset"), Length = Copy.at("length");
      for (uint64_t Byte = 0; Byte < Length; Byte++) Layout.at(To + Byte) = Image.at(From + Byte);
    }
  }
  return Layout;
}

// The first difference, or "".
std::string Difference(const std::vector<std::optional<uint8_t>> &Claim, const Assembly &Module) {
  for (size_t Byte = 0; Byte < LAYOUT_IMAGE_SIZE; Byte++) {
    uint8_t Wanted = Claim[Byte].value_or(Module.Before[Byte]);
    if (Module.After[Byte] != Wanted) {
      return "layout byte " + std::to_string(Byte) + (Claim[Byte] ? " (claimed)" : " (not claimed)") +
             ": module " + std::to_string(Module.After[Byte]) + ", expected " + std::to_string(Wanted);
    }
  }
  return "";
}

class AreaPlanTest : public ToolTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(AreaPlanTest, AreaPlan_ClaimsWhatTheModuleAssembles) {
  const PlanCase &Case = GetParam();
  ib::SampleImage Sample = Case.Sample();
  std::vector<uint8_t> Image =
      ib::BuildFlashImage(Case.Image ? Case.Image(Sample) : Sample.Description).Bytes;
  bool Ppi = Sample.Description.Descriptor.has_value();
  json Report = InspectJson(WriteFile("image.bin", Image),
                            {"--bios-region-register", std::to_string(Sample.BiosRegionRegister),
                             Ppi ? "--full-flash-image-ppi" : "--no-full-flash-image-ppi"});

  Assembly Module = AssembleWithModule(Image, Sample.BiosRegionRegister, Ppi);
  EXPECT_EQ(Module.Status, Case.Expected);
  EXPECT_EQ(Report.at("rom_layout").at("assembly_status"), static_cast<uint32_t>(Module.Status & 0x7FFFFFFF) |
                                                               (EFI_ERROR(Module.Status) ? 0x80000000u : 0u));
  EXPECT_EQ(Difference(Claimed(Report.at("rom_areas"), Image), Module), "");
}

ib::SampleImage Default() { return ib::DefaultSampleImage(); }

std::function<ib::SampleImage()> Seeded(uint32_t Seed) {
  return [Seed] { return ib::SeededSampleImage(Seed); };
}

std::function<ib::FlashImageDescription(const ib::SampleImage &)> Edited(AreaEdit Edit) {
  return [Edit](const ib::SampleImage &Sample) { return WithRomAreas(Sample, Edit); };
}

// Moves the area at Address to the front, keeping the others' order.
void ToFront(std::vector<ib::RomAreaDescription> &Areas, uint64_t Address) {
  ib::RomAreaDescription Area = AreaAt(Areas, Address);
  std::erase_if(Areas, [&](const ib::RomAreaDescription &A) { return A.Address == Address; });
  Areas.insert(Areas.begin(), Area);
}

constexpr uint64_t IbbrAddress = 0xFFEAB000;
constexpr uint64_t WorkSpaceAddress = 0xFF9C0000;  // an area without a name

INSTANTIATE_TEST_SUITE_P(
    Images, AreaPlanTest,
    ::testing::Values(
        PlanCase{"Default", Default, nullptr, EFI_SUCCESS},
        // Seeds vary the descriptor, the split areas' sizes, the orders and the IBB's alias area.
        PlanCase{"Seed1", Seeded(1), nullptr, EFI_SUCCESS},
        PlanCase{"Seed2", Seeded(2), nullptr, EFI_SUCCESS},
        PlanCase{"Seed3", Seeded(3), nullptr, EFI_SUCCESS},
        PlanCase{"Seed4", Seeded(4), nullptr, EFI_SUCCESS},
        PlanCase{"Seed5", Seeded(5), nullptr, EFI_SUCCESS},
        PlanCase{"Seed6", Seeded(6), nullptr, EFI_SUCCESS},
        PlanCase{"Seed7", Seeded(7), nullptr, EFI_SUCCESS},
        PlanCase{"Seed8", Seeded(8), nullptr, EFI_SUCCESS},
        // The first area's search stops at "IBBR", before "ExtOBB": a size that
        // differs finds no ExtOBB entry known.
        PlanCase{"MismatchBeforeExtObbIsKnown", Default, Edited([](auto &Areas) {
                   ToFront(Areas, IbbrAddress);
                   AreaAt(Areas, IbbrAddress).Size += 0x1000;
                 }),
                 EFI_NOT_FOUND},
        // An unnamed area first walks the whole table and notes "ExtOBB": the
        // IBBR area then gets it appended, overlapping areas copied later.
        PlanCase{"ExtObbNotedByAnUnnamedArea", Default, Edited([](auto &Areas) {
                   ToFront(Areas, IbbrAddress);
                   ToFront(Areas, WorkSpaceAddress);
                   AreaAt(Areas, IbbrAddress).Offset = 0;
                   AreaAt(Areas, IbbrAddress).Size += 0x1000;
                 }),
                 EFI_SUCCESS},
        // Known in place, the ExtOBB bytes would run past the layout image.
        PlanCase{"ExtObbAppendPastTheEnd", Default,
                 Edited([](auto &Areas) { AreaAt(Areas, IbbrAddress).Size += 0x1000; }), EFI_ACCESS_DENIED},
        PlanCase{"AreaPastTheEnd", Default,
                 Edited([](auto &Areas) { AreaAt(Areas, 0xFFF2B000).Offset = 0x670000; }), EFI_ACCESS_DENIED},
        // The IBB's tail has nowhere to go; its volume still goes to its area.
        PlanCase{"NoIbbTailArea", Default, Edited([](auto &Areas) {
                   ib::RomAreaDescription &Tail = AreaAt(Areas, 0xFFF57000);
                   Tail.Address = 0xFFF56000;
                   Tail.Guid = Areas.front().Guid;
                 }),
                 EFI_NOT_FOUND},
        // The fixed map compares all 64 bits, AREA_NAME_TABLE the low half.
        PlanCase{"HighHalfAddresses", Default, Edited([](auto &Areas) {
                   AreaAt(Areas, 0xFFF2B000).Address = 0x1FFF2B000;
                   AreaAt(Areas, 0xFFA00000).Address = 0x1FFA00000;
                 }),
                 EFI_SUCCESS}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The IBB tail and IBBL head areas are found by address or by GUID, as the
// module's plan records it: the sample's by address; the tail area given
// IbbTailAreaGuid and moved to another address, by its GUID.
TEST_F(ToolTest, Inspect_TheTargetAreaIsFoundAsThePlanSays) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ToolResult Sampled = Run({"inspect", WriteSample()});
  EXPECT_NE(Sampled.Out.find("receives the IBB tail from area"), std::string::npos) << Sampled.Out;
  EXPECT_EQ(Sampled.Out.find("with its GUID"), std::string::npos);
  ToolResult Moved = Run({"inspect", WriteImage("moved.bin", WithRomAreas(Sample, [](auto &Areas) {
                                                  ib::RomAreaDescription &Area = AreaAt(Areas, 0xFFF57000);
                                                  Area.Guid = IbbTailAreaGuid;
                                                  Area.Address = 0xFFF58000;
                                                }))});
  ASSERT_EQ(Moved.Status, 0) << Moved.Err;
  size_t Tail = Moved.Out.find("receives the IBB tail from area");
  ASSERT_NE(Tail, std::string::npos) << Moved.Out;
  EXPECT_EQ(Moved.Out.substr(Moved.Out.find('\n', Tail) - 31, 31), "as the first area with its GUID");
  size_t Head = Moved.Out.find("receives the IBBL head from area");
  ASSERT_NE(Head, std::string::npos);
  EXPECT_EQ(Moved.Out.substr(Moved.Out.find('\n', Head) - 32, 32), "as the first area at its address");
}

}  // namespace
}  // namespace tooltest
