// SPDX-License-Identifier: BSD-2-Clause-Patent
// `inspect --json` against the tool's contract: the keys and their types,
// the component table as the builder's map says the module must publish it,
// the ROM areas as the builder wrote them, and the platform defaults that
// the image chooses.
#include <algorithm>
#include <optional>

#include "ByteWriter.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

struct TableRow {
  std::string Name;
  uint32_t FlashOffset = 0;
  uint32_t Size = 0;
  uint32_t Address = 0;
  bool operator==(const TableRow &) const = default;
};

void PrintTo(const TableRow &C, std::ostream *Out) {
  *Out << "{\"" << C.Name << "\", 0x" << std::hex << C.FlashOffset << ", 0x" << C.Size << ", 0x" << C.Address
       << "}";
}

const ib::PlacedPartition &ExtendedObbPartition(const ib::ImageMap &Map) {
  return *std::find_if(Map.Partitions.begin(), Map.Partitions.end(), [](const ib::PlacedPartition &P) {
    return P.Type == ib::ExtendedPartitionType && (P.Flags & ib::ExtendedObbFlag) != 0;
  });
}

// The end offset: the OBB's partition is the last component partition the
// walk of the second boot partition meets.
uint32_t EndOffset(const ib::ImageMap &Map) {
  uint32_t Obb = Map.Component("OBB", 1)->FlashOffset;
  auto Partition =
      std::find_if(Map.Partitions.begin(), Map.Partitions.end(), [&](const ib::PlacedPartition &P) {
        return P.BootPartition == 1 && P.FlashOffset <= Obb && Obb < P.FlashOffset + P.Size;
      });
  return Partition->FlashOffset + Partition->Size - Map.BootPartitions[1];
}

bool Walked(const ib::PlacedComponent &C) {
  return C.PartitionType == ib::ComponentPartitionType ||
         (C.PartitionType == ib::ExtendedPartitionType && (C.PartitionFlags & ib::ExtendedObbFlag) == 0);
}

// What the module must publish for a sample, from the builder's map: every
// component of a type-4 or plain type-6 partition and one "ExtOBB"; what
// reaches the boundary (the second boot partition's flash offset plus the
// end offset, or 0x800000 plus it without a descriptor) continues in the
// extended OBB partition; then sorted by flash offset.
std::vector<TableRow> ExpectedTable(const ib::SampleImage &Sample, const ib::ImageMap &Map,
                                     uint32_t ImageAddress) {
  bool FixedLayout = !Sample.Description.Descriptor;
  const ib::PlacedPartition &Ext = ExtendedObbPartition(Map);
  uint32_t Boundary = (FixedLayout ? 0x800000 : Map.BootPartitions[1]) + EndOffset(Map);
  TableRow X{"ExtOBB", Ext.FlashOffset, Ext.Size, ImageAddress + Ext.FlashOffset};
  std::vector<TableRow> Table;
  for (const ib::PlacedComponent &C : Map.Components) {
    if (!Walked(C)) continue;
    TableRow E{C.Name, C.FlashOffset, C.Length, 0};
    if (C.FlashOffset >= Boundary) {
      E.FlashOffset = X.FlashOffset + (C.FlashOffset - Boundary);
      E.Address = FixedLayout ? 0 : ImageAddress + E.FlashOffset;
    } else if (C.FlashOffset + C.Length >= Boundary) {
      E.Size = Boundary - C.FlashOffset;
      X.Size = C.FlashOffset + C.Length - Boundary;
    }
    Table.push_back(E);
  }
  Table.push_back(X);
  std::stable_sort(Table.begin(), Table.end(),
                   [](const TableRow &A, const TableRow &B) { return A.FlashOffset < B.FlashOffset; });
  return Table;
}

std::vector<std::string> Keys(const json &Object) {
  std::vector<std::string> Names;
  for (const auto &Item : Object.items()) Names.push_back(Item.key());
  return Names;
}

// The contract's keys with their JSON types, the components as plain values.
// Key order is no part of the contract (json keeps keys sorted).
std::vector<TableRow> ContractComponents(const json &Report) {
  for (const char *Key : {"image_address", "fixed_layout", "bios_region_register"}) {
    EXPECT_TRUE(Report.at(Key).is_number_unsigned()) << Key;
  }
  EXPECT_TRUE(Report.at("fixed_layout") == 0 || Report.at("fixed_layout") == 1);
  std::vector<TableRow> Components;
  for (const json &C : Report.at("components")) {
    EXPECT_EQ(Keys(C), (std::vector<std::string>{"address", "flash_offset", "name", "size"}));
    EXPECT_TRUE(C.at("name").is_string());
    for (const char *Key : {"flash_offset", "size", "address"})
      EXPECT_TRUE(C.at(Key).is_number_unsigned()) << Key;
    Components.push_back({C.at("name"), C.at("flash_offset"), C.at("size"), C.at("address")});
  }
  return Components;
}

struct RomArea {
  std::string Guid;
  uint64_t Address = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;
  bool operator==(const RomArea &) const = default;
};

void PrintTo(const RomArea &A, std::ostream *Out) {
  *Out << "{" << A.Guid << ", 0x" << std::hex << A.Address << ", 0x" << A.Offset << ", 0x" << A.Size << "}";
}

// The contract's four keys of every area, in record order, as plain values.
std::vector<RomArea> ContractRomAreas(const json &Report) {
  std::vector<RomArea> Areas;
  for (const json &A : Report.at("rom_areas")) {
    EXPECT_TRUE(A.at("guid").is_string());
    for (const char *Key : {"address", "offset", "size"}) EXPECT_TRUE(A.at(Key).is_number_unsigned()) << Key;
    Areas.push_back({A.at("guid"), A.at("address"), A.at("offset"), A.at("size")});
  }
  return Areas;
}

std::vector<RomArea> BuilderRomAreas(const ib::SampleImage &Sample) {
  std::vector<RomArea> Areas;
  for (const ib::RomAreaDescription &A : Sample.RomAreas) {
    Areas.push_back({ib::FormatGuid(A.Guid), A.Address, A.Offset, A.Size});
  }
  return Areas;
}

class InspectSampleTest : public ToolTest, public ::testing::WithParamInterface<std::optional<uint32_t>> {};

TEST_P(InspectSampleTest, Inspect_JsonGivesTheContractAndTheMapsTable) {
  std::optional<uint32_t> Seed = GetParam();
  std::vector<std::string> Arguments = {"sample", "-o", PathOf("s.bin")};
  if (Seed) Arguments.insert(Arguments.end(), {"--seed", std::to_string(*Seed)});
  ASSERT_EQ(Run(Arguments).Status, 0);

  json Report = InspectJson(PathOf("s.bin"));
  ib::SampleImage Sample = Seed ? ib::SeededSampleImage(*Seed) : ib::DefaultSampleImage();
  ib::BuiltImage Built = ib::BuildFlashImage(Sample.Description);
  EXPECT_EQ(ContractComponents(Report), ExpectedTable(Sample, Built.Map, Report.at("image_address")));
  EXPECT_EQ(ContractRomAreas(Report), BuilderRomAreas(Sample));
  EXPECT_EQ(Report.at("fixed_layout"), Sample.Description.Descriptor ? 0 : 1);
  EXPECT_EQ(Report.at("bios_region_register"), Sample.BiosRegionRegister);
}

INSTANTIATE_TEST_SUITE_P(Samples, InspectSampleTest,
                         // Seeds with and without a descriptor, with several BIOS regions,
                         // sizes of the split areas and the IBB's alias area.
                         ::testing::Values(std::nullopt, 1u, 2u, 3u, 4u, 5u, 6u), [](const auto &Info) {
                           return Info.param ? "Seed" + std::to_string(*Info.param) : std::string("Default");
                         });

struct DefaultsCase {
  const char *Name;
  std::optional<uint32_t> DescriptorWord;  // nothing: no descriptor
  std::vector<std::string> Options;
  bool Ppi;
  int FixedLayout;
  uint32_t Register;
  uint32_t FirstBootPartition;  // flash offset where the walk starts
};

void PrintTo(const DefaultsCase &Case, std::ostream *Out) { *Out << Case.Name; }

class InspectDefaultsTest : public ToolTest, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(InspectDefaultsTest, Inspect_PlatformFollowsTheImageUnlessTold) {
  const DefaultsCase &Case = GetParam();
  ib::SampleParameters P = ib::DefaultSampleParameters();
  P.BiosRegionWord = Case.DescriptorWord;
  std::string Image = WriteImage("image.bin", ib::MakeSampleImage(P).Description);

  json Report = InspectJson(Image, Case.Options);
  EXPECT_EQ(Report.at("full_flash_image_ppi"), Case.Ppi);
  EXPECT_EQ(Report.at("fixed_layout"), Case.FixedLayout);
  EXPECT_EQ(Report.at("bios_region_register"), Case.Register);
  EXPECT_EQ(Report.at("boot_partitions").at(0).at("flash_offset"), Case.FirstBootPartition);
  EXPECT_EQ(Report.at("image_base"), Report.at("image_address").get<uint32_t>() + Case.FirstBootPartition);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectDefaultsTest,
    ::testing::Values(
        DefaultsCase{"Descriptor", 0x0FFF0100, {}, true, 0, 0x0FFF0100, 0x100000},
        DefaultsCase{"NoDescriptor", std::nullopt, {}, false, 1, 0x07FF0000, 0},
        // The descriptor's 0x7FFF limit cannot be held by the register,
        // whose 0x7FFF reads as 0.
        DefaultsCase{"DescriptorFieldTooWide", 0x7FFF0100, {}, true, 0, 0x7FFE0100, 0x100000},
        DefaultsCase{"PpiLeftOut", 0x0FFF0100, {"--no-full-flash-image-ppi"}, false, 1, 0x0FFF0100, 0},
        DefaultsCase{"PpiForced", std::nullopt, {"--full-flash-image-ppi"}, true, 0, 0x07FF0000, 0},
        DefaultsCase{"RegisterInHex",
                     0x0FFF0100,
                     {"--bios-region-register", "0x0FFF0200"},
                     true,
                     0,
                     0x0FFF0200,
                     0x200000},
        DefaultsCase{"RegisterInDecimal",
                     0x0FFF0100,
                     {"--bios-region-register", "268369921"},
                     true,
                     0,
                     0x0FFF0001,
                     0x1000}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tooltest
