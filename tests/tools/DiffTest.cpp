// SPDX-License-Identifier: BSD-2-Clause-Patent
// `diff`: pairs of builder images that differ in one known way each (one
// component's bytes, areas moved, a component grown, the ExtOBB boundary
// moved, a conversion that fails in one image only), with every fact of
// the report held to what the builder wrote; then equal images, the
// platform options, the human report and bad input.
#include <algorithm>

#include "Guids.h"
#include "ImageVariants.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

constexpr uint64_t kLayoutImageSize = 0x680000;

struct Built {
  std::string Path;
  std::vector<uint8_t> Bytes;
  ib::ImageMap Map;
};

// Where two byte ranges differ, counted by the test itself.
struct Span {
  uint64_t Count = 0, First = 0, Last = 0;
};

Span Differences(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  Span S;
  for (size_t Index = 0; Index < std::min(A.size(), B.size()); Index++) {
    if (A[Index] == B[Index]) continue;
    if (S.Count++ == 0) S.First = Index;
    S.Last = Index;
  }
  return S;
}

ib::PartitionEntryDescription &EntryWith(ib::FlashImageDescription &D, const std::string &Name) {
  for (ib::BootPartitionDescription &Partition : D.BootPartitions)
    for (ib::PartitionTableDescription &Table : Partition.Tables)
      for (ib::PartitionEntryDescription &Entry : Table.Entries)
        if (Entry.Directory)
          for (ib::ComponentDescription &Component : Entry.Directory->Components)
            if (Component.Name == Name) return Entry;
  throw std::invalid_argument("no partition holds " + Name);
}

// The area or component entry of the report by its new (or only) name.
const json &AreaAtAddress(const json &Report, uint64_t Address) {
  for (const json &A : Report.at("rom_areas")) {
    const json &Either = A.at("new").is_null() ? A.at("old") : A.at("new");
    if (Either.at("address") == Address) return A;
  }
  throw std::invalid_argument("no area at that address");
}

const json &ComponentNamed(const json &Report, const std::string &Name) {
  for (const json &C : Report.at("components"))
    if (C.at("name") == Name) return C;
  throw std::invalid_argument("no component " + Name);
}

class DiffTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    Sample = ib::DefaultSampleImage();
    Old = Build("old.bin", Sample.Description);
  }

  Built Build(const std::string &Name, const ib::FlashImageDescription &D) const {
    ib::BuiltImage Image = ib::BuildFlashImage(D);
    return {WriteFile(Name, Image.Bytes), Image.Bytes, Image.Map};
  }

  // diff --json of the old image against New; its exit status must be Status.
  json Diff(const Built &New, int Status = 1, std::vector<std::string> Options = {}) const {
    std::vector<std::string> Arguments = {"diff", Old.Path, New.Path, "--json"};
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    ToolResult R = Run(Arguments);
    EXPECT_EQ(R.Status, Status) << R.Err;
    EXPECT_EQ(R.Err, "");
    return json::parse(R.Out);
  }

  // The flash images as the builder wrote them, and the combined bodies
  // (layout image, then flash image) from the layout image's facts.
  void ExpectImageAndBody(const json &Report, const Built &New) const {
    Span Image = Differences(Old.Bytes, New.Bytes);
    const json &I = Report.at("image");
    EXPECT_EQ(I.at("differing_bytes"), Image.Count);
    EXPECT_EQ(I.at("first_offset"), Image.First);
    EXPECT_EQ(I.at("last_offset"), Image.Last);
    const json &Layout = Report.at("layout_image");
    const json &Body = Report.at("combined_body");
    EXPECT_FALSE(Report.at("equal"));
    if (!Report.at("old").at("combined_body") || !Report.at("new").at("combined_body")) {
      EXPECT_TRUE(Body.at("differing_bytes").is_null());
      EXPECT_FALSE(Body.at("equal"));
      return;
    }
    uint64_t LayoutCount = Layout.at("differing_bytes");
    EXPECT_EQ(Body.at("differing_bytes"), LayoutCount + Image.Count);
    EXPECT_EQ(Body.at("first_offset"), LayoutCount != 0 ? Layout.at("first_offset").get<uint64_t>()
                                                        : kLayoutImageSize + Image.First);
    EXPECT_EQ(Body.at("last_offset"), kLayoutImageSize + Image.Last);
  }

  // Every area other than those at Changed' addresses is the same, matched
  // by GUID at its own index.
  static void ExpectOtherAreasSame(const json &Report, const std::vector<uint64_t> &Changed) {
    for (const json &A : Report.at("rom_areas")) {
      if (A.at("new").is_null() || std::count(Changed.begin(), Changed.end(), A.at("new").at("address")) != 0)
        continue;
      EXPECT_EQ(A.at("change"), "same") << A.dump();
      EXPECT_EQ(A.at("old"), A.at("new"));
      EXPECT_EQ(A.at("matched_by"), "guid");
      EXPECT_EQ(A.at("differing_bytes"), 0);
      EXPECT_EQ(A.at("sources"), json::array());
    }
  }

  static void ExpectOtherComponentsSame(const json &Report, const std::vector<std::string> &Changed) {
    for (const json &C : Report.at("components")) {
      if (std::count(Changed.begin(), Changed.end(), C.at("name")) != 0) continue;
      EXPECT_EQ(C.at("change"), "same") << C.dump();
      EXPECT_EQ(C.at("old"), C.at("new"));
      EXPECT_EQ(C.at("differing_bytes"), 0);
    }
  }

  // A component both tables list, changed only as said.
  static void ExpectComponent(const json &Report, const std::string &Name, bool Moved, bool Resized,
                              uint64_t DifferingBytes) {
    const json &C = ComponentNamed(Report, Name);
    EXPECT_EQ(C.at("change"), "changed");
    EXPECT_EQ(C.at("moved"), Moved) << Name;
    EXPECT_EQ(C.at("resized"), Resized) << Name;
    EXPECT_EQ(C.at("differing_bytes"), DifferingBytes) << Name;
  }

  // The changed area's differing bytes all came from the one component.
  static void ExpectChangedArea(const json &Area, const std::string &From, uint64_t Count, uint64_t First,
                                uint64_t Last) {
    EXPECT_EQ(Area.at("change"), "changed") << Area.dump();
    EXPECT_EQ(Area.at("old"), Area.at("new"));
    EXPECT_EQ(Area.at("differing_bytes"), Count);
    EXPECT_EQ(Area.at("first_offset"), First);
    EXPECT_EQ(Area.at("last_offset"), Last);
    EXPECT_EQ(Area.at("sources"), json::array({{{"kind", "component"}, {"name", From}, {"bytes", Count}}}));
  }

  static uint64_t AreaOffset(const ib::SampleImage &S, uint64_t Address) {
    std::vector<ib::RomAreaDescription> Areas = S.RomAreas;
    return AreaAt(Areas, Address).Offset;
  }

  ib::SampleImage Sample;
  Built Old;
};

TEST_F(DiffTest, Diff_OneComponentsBytes) {
  // 16 bytes of FSPS, 0x100 into it, each turned over.
  const ib::PlacedComponent &Fsps = *Old.Map.Component("FSPS", 0);
  uint32_t At = Fsps.FlashOffset + 0x100;
  std::vector<uint8_t> Turned(Old.Bytes.begin() + At, Old.Bytes.begin() + At + 16);
  for (uint8_t &Byte : Turned) Byte = static_cast<uint8_t>(~Byte);
  ib::FlashImageDescription D = Sample.Description;
  D.Extra.push_back({At, Turned});
  Built New = Build("new.bin", D);
  json Report = Diff(New);

  uint64_t Layout = AreaOffset(Sample, 0xFFF2B000) + 0x100;  // the FSPS area
  ExpectChangedArea(AreaAtAddress(Report, 0xFFF2B000), "FSPS", 16, Layout, Layout + 15);
  ExpectOtherAreasSame(Report, {0xFFF2B000});
  EXPECT_EQ(Report.at("rom_area_counts"),
            json({{"same", Sample.RomAreas.size() - 1}, {"changed", 1}, {"moved", 0}, {"only_old", 0}, {"only_new", 0}}));
  ExpectComponent(Report, "FSPS", false, false, 16);
  ExpectOtherComponentsSame(Report, {"FSPS"});
  EXPECT_EQ(Report.at("component_counts"), json({{"same", 7}, {"changed", 1}, {"added", 0}, {"removed", 0}}));
  EXPECT_EQ(Report.at("layout_image"),
            json({{"equal", false}, {"differing_bytes", 16}, {"first_offset", Layout}, {"last_offset", Layout + 15}}));
  ExpectImageAndBody(Report, New);
  // Nothing else moved: the same header block, results and findings.
  EXPECT_TRUE(Report.at("header_block").at("same"));
  EXPECT_EQ(Report.at("header_block").at("old").at("fate"), "placed");
  EXPECT_EQ(Report.at("findings_only_old"), json::array());
  EXPECT_EQ(Report.at("findings_only_new"), json::array());
  for (const char *Which : {"old", "new"}) {
    EXPECT_EQ(Report.at(Which).at("status"), 0);
    EXPECT_TRUE(Report.at(Which).at("failed_step").is_null());
    EXPECT_TRUE(Report.at(Which).at("combined_body"));
  }
  EXPECT_EQ(Report.at("new").at("image"), New.Path);
}

TEST_F(DiffTest, Diff_AreasMoved) {
  // NvStorage's two halves trade places in the layout image.
  ib::FlashImageDescription D = WithRomAreas(Sample, [](std::vector<ib::RomAreaDescription> &Areas) {
    std::swap(AreaAt(Areas, 0xFF980000).Offset, AreaAt(Areas, 0xFF9A0000).Offset);
  });
  Built New = Build("new.bin", D);
  json Report = Diff(New);

  for (uint64_t Address : {0xFF980000, 0xFF9A0000}) {
    const json &A = AreaAtAddress(Report, Address);
    EXPECT_EQ(A.at("change"), "moved");
    EXPECT_EQ(A.at("old").at("offset"), AreaOffset(Sample, Address));
    EXPECT_EQ(A.at("new").at("offset"), AreaOffset(Sample, Address ^ 0x20000));
    EXPECT_EQ(A.at("new").at("size"), A.at("old").at("size"));
    EXPECT_EQ(A.at("differing_bytes"), 0);  // each half's bytes, compared where each lies, are the same
  }
  // The records rewritten lie in the IBB's first volume, which its area holds.
  Span Records = Differences(Old.Bytes, New.Bytes);
  uint32_t Ibb = Old.Map.Component("IBB", 0)->FlashOffset;
  uint64_t IbbArea = AreaOffset(Sample, 0xFFFBD000);
  ExpectChangedArea(AreaAtAddress(Report, 0xFFFBD000), "IBB", Records.Count, IbbArea + Records.First - Ibb,
                    IbbArea + Records.Last - Ibb);
  ExpectOtherAreasSame(Report, {0xFF980000, 0xFF9A0000, 0xFFFBD000});
  ExpectComponent(Report, "IBB", false, false, Records.Count);
  ExpectOtherComponentsSame(Report, {"IBB"});
  // The layout image: the halves wherever they differ from each other, and the records.
  uint32_t Nv = Old.Map.Component("NvStorage", 1)->FlashOffset;
  std::vector<uint8_t> First(Old.Bytes.begin() + Nv, Old.Bytes.begin() + Nv + 0x20000);
  std::vector<uint8_t> Second(Old.Bytes.begin() + Nv + 0x20000, Old.Bytes.begin() + Nv + 0x40000);
  Span Halves = Differences(First, Second);
  ASSERT_NE(Halves.Count, 0u);
  EXPECT_EQ(Report.at("layout_image").at("differing_bytes"), 2 * Halves.Count + Records.Count);
  EXPECT_EQ(Report.at("layout_image").at("first_offset"), Halves.First);
  ExpectImageAndBody(Report, New);
}

TEST_F(DiffTest, Diff_ComponentGrown) {
  // IBBR's directory entry grows by 4 KB: the area keeps its size, so the
  // new conversion's copy runs into FSPS's area and the assembly refuses it.
  Built New = Build("new.bin", WithComponentLength(Sample, "IBBR", 0x81000));
  json Report = Diff(New);

  const json &Ibbr = ComponentNamed(Report, "IBBR");
  ExpectComponent(Report, "IBBR", false, true, 0);
  EXPECT_EQ(Ibbr.at("old").at("size"), 0x80000);
  EXPECT_EQ(Ibbr.at("new").at("size"), 0x81000);
  ExpectOtherComponentsSame(Report, {"IBBR"});
  EXPECT_EQ(Report.at("new").at("status_name"), "EFI_ACCESS_DENIED");
  EXPECT_EQ(Report.at("new").at("failed_step"), "layout assembly");
  EXPECT_FALSE(Report.at("new").at("combined_body"));
  EXPECT_TRUE(Report.at("new").at("layout_image"));  // the assembly ran
  EXPECT_FALSE(FindingsOf({{"findings", Report.at("findings_only_new")}}, "conversion_failed").empty());
  EXPECT_FALSE(FindingsOf({{"findings", Report.at("findings_only_new")}}, "copy_longer_than_area").empty());
  EXPECT_EQ(Report.at("findings_only_old"), json::array());
  // The old header block lay in IBBR's area; the new conversion placed none.
  const json &Block = Report.at("header_block");
  EXPECT_FALSE(Block.at("same"));
  EXPECT_EQ(Block.at("old").at("fate"), "placed");
  EXPECT_TRUE(Block.at("new").is_null());
  uint64_t Section = Block.at("old").at("file_layout_offset").get<uint64_t>() + 0x2C;
  const json &Area = AreaAtAddress(Report, 0xFFEAB000);
  EXPECT_EQ(Area.at("change"), "changed");
  EXPECT_GE(Area.at("first_offset"), Section);
  EXPECT_LT(Area.at("last_offset"), Section + 0x1000);
  EXPECT_EQ(Area.at("sources"),
            json::array({{{"kind", "component"}, {"name", "IBBR"}, {"bytes", Area.at("differing_bytes")}}}));
  ExpectOtherAreasSame(Report, {0xFFEAB000});
  EXPECT_EQ(Report.at("layout_image").at("differing_bytes"), Area.at("differing_bytes"));
  ExpectImageAndBody(Report, New);
}

TEST_F(DiffTest, Diff_ExtObbBoundaryMoved) {
  // The OBB partition, the second boot partition's last, ends 4 KB sooner:
  // the OBB is cut there, the ExtOBB grows by as much in front, and
  // FVROMHOLE, mapped into it, lies 4 KB further on.
  ib::FlashImageDescription D = Sample.Description;
  ib::PartitionEntryDescription &Obb = EntryWith(D, "OBB");
  Obb.Size -= 0x1000;
  Built New = Build("new.bin", D);
  json Report = Diff(New);

  uint32_t Boundary = New.Map.BootPartitions[1] + Obb.Offset + Obb.Size;
  EXPECT_EQ(Report.at("old").at("ext_obb_boundary"), Boundary + 0x1000);
  EXPECT_EQ(Report.at("new").at("ext_obb_boundary"), Boundary);
  uint32_t ObbAt = Old.Map.Component("OBB", 1)->FlashOffset;
  ExpectComponent(Report, "OBB", false, true, 0);
  EXPECT_EQ(ComponentNamed(Report, "OBB").at("new").at("size"), Boundary - ObbAt);
  ExpectComponent(Report, "ExtOBB", false, true, 0);
  EXPECT_EQ(ComponentNamed(Report, "ExtOBB").at("new").at("size"),
            ComponentNamed(Report, "ExtOBB").at("old").at("size").get<uint32_t>() + 0x1000);
  const json &Hole = ComponentNamed(Report, "FVROMHOLE");
  EXPECT_TRUE(Hole.at("moved"));
  EXPECT_EQ(Hole.at("new").at("flash_offset"), Hole.at("old").at("flash_offset").get<uint32_t>() + 0x1000);
  EXPECT_EQ(Hole.at("new").at("address"), Hole.at("old").at("address").get<uint32_t>() + 0x1000);
  ExpectOtherComponentsSame(Report, {"OBB", "ExtOBB", "FVROMHOLE"});
  // The OBB area differs from where its ExtOBB part now begins, in ExtOBB's bytes.
  const json &ObbArea = AreaAtAddress(Report, 0xFFA00000);
  EXPECT_EQ(ObbArea.at("change"), "changed");
  EXPECT_EQ(ObbArea.at("first_offset"), AreaOffset(Sample, 0xFFA00000) + Boundary - ObbAt);
  EXPECT_EQ(ObbArea.at("sources").size(), 1u);
  EXPECT_EQ(ObbArea.at("sources").at(0).at("name"), "ExtOBB");
  const json &HoleArea = AreaAtAddress(Report, 0xFF9D0000);
  EXPECT_EQ(HoleArea.at("change"), "changed");
  EXPECT_EQ(HoleArea.at("sources").at(0).at("name"), "FVROMHOLE");
  ExpectOtherAreasSame(Report, {0xFFA00000, 0xFF9D0000});
  EXPECT_EQ(Report.at("layout_image").at("differing_bytes"),
            ObbArea.at("differing_bytes").get<uint64_t>() + HoleArea.at("differing_bytes").get<uint64_t>());
  EXPECT_TRUE(Report.at("header_block").at("same"));
  ExpectImageAndBody(Report, New);
}

TEST_F(DiffTest, Diff_ConversionFailsInOneImageOnly) {
  // The new image's ROM layout file has lost its name: no area, no layout image.
  Built New = Build("new.bin", WithoutRomLayout(Sample));
  json Report = Diff(New);

  EXPECT_EQ(Report.at("old").at("status"), 0);
  EXPECT_EQ(Report.at("new").at("status_name"), "EFI_NOT_FOUND");
  EXPECT_EQ(Report.at("new").at("failed_step"), "ROM layout search");
  ASSERT_EQ(Report.at("rom_areas").size(), Sample.RomAreas.size());
  for (size_t Index = 0; Index < Sample.RomAreas.size(); Index++) {
    const json &A = Report.at("rom_areas").at(Index);
    EXPECT_EQ(A.at("change"), "only_old");
    EXPECT_TRUE(A.at("new").is_null());
    EXPECT_TRUE(A.at("differing_bytes").is_null());
    EXPECT_EQ(A.at("old").at("index"), Index);
    EXPECT_EQ(A.at("old").at("address"), Sample.RomAreas[Index].Address);
    EXPECT_EQ(A.at("old").at("offset"), Sample.RomAreas[Index].Offset);
    EXPECT_EQ(A.at("old").at("size"), Sample.RomAreas[Index].Size);
  }
  EXPECT_EQ(Report.at("rom_area_counts").at("only_old"), Sample.RomAreas.size());
  ExpectComponent(Report, "IBB", false, false, Differences(Old.Bytes, New.Bytes).Count);
  ExpectOtherComponentsSame(Report, {"IBB"});
  EXPECT_TRUE(Report.at("old").at("layout_image"));
  EXPECT_FALSE(Report.at("new").at("layout_image"));
  EXPECT_EQ(Report.at("layout_image"),
            json({{"equal", false}, {"differing_bytes", nullptr}, {"first_offset", nullptr}, {"last_offset", nullptr}}));
  EXPECT_FALSE(Report.at("header_block").at("same"));
  EXPECT_TRUE(Report.at("header_block").at("new").is_null());
  std::vector<json> Failed = FindingsOf({{"findings", Report.at("findings_only_new")}}, "conversion_failed");
  ASSERT_EQ(Failed.size(), 1u);
  EXPECT_EQ(Report.at("findings_only_old"), json::array());
  ExpectImageAndBody(Report, New);

  // Turned round, the same facts from the other side.
  ToolResult Back = Run({"diff", New.Path, Old.Path, "--json"});
  EXPECT_EQ(Back.Status, 1);
  json Reverse = json::parse(Back.Out);
  EXPECT_EQ(Reverse.at("rom_area_counts").at("only_new"), Sample.RomAreas.size());
  EXPECT_EQ(Reverse.at("findings_only_old"), Report.at("findings_only_new"));
}

TEST_F(DiffTest, Diff_MatchedByAddressOnceTheGuidDiffers) {
  // The unnamed area at 0xFF9C0000 takes another GUID: found by its address,
  // and the same, since nothing is copied there either way.
  constexpr EFI_GUID Other = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  Built New = Build("new.bin", WithRomAreas(Sample, [&](std::vector<ib::RomAreaDescription> &Areas) {
                      AreaAt(Areas, 0xFF9C0000).Guid = Other;
                    }));
  json Report = Diff(New);
  const json &A = AreaAtAddress(Report, 0xFF9C0000);
  EXPECT_EQ(A.at("matched_by"), "address");
  EXPECT_EQ(A.at("change"), "same");
  EXPECT_EQ(A.at("new").at("guid"), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(A.at("old").at("guid"), "7435CE60-E0DD-4D84-B16C-7A8B839799B0");
  EXPECT_EQ(A.at("old").at("index"), A.at("new").at("index"));
  EXPECT_EQ(Report.at("rom_area_counts").at("only_old"), 0);
  ToolResult Text = Run({"diff", Old.Path, New.Path});
  EXPECT_NE(Text.Out.find("0xFF9C0000) (matched by address): the same, its GUID was 7435CE60-E0DD-4D84-B16C-7A8B839799B0\n"),
            std::string::npos)
      << Text.Out;
}

TEST_F(DiffTest, Diff_ComponentRenamedIsRemovedAndAdded) {
  // "IBB" named "IBX": the new table has no IBB, and its conversion stops there.
  Built New = Build("new.bin", WithoutIbb(Sample));
  json Report = Diff(New);
  const json &Added = ComponentNamed(Report, "IBX");
  const json &Removed = ComponentNamed(Report, "IBB");
  EXPECT_EQ(Added.at("change"), "added");
  EXPECT_TRUE(Added.at("old").is_null());
  EXPECT_TRUE(Added.at("differing_bytes").is_null());
  EXPECT_EQ(Removed.at("change"), "removed");
  EXPECT_TRUE(Removed.at("new").is_null());
  const ib::PlacedComponent &Ibb = *Old.Map.Component("IBB", 0);
  for (const json *Entry : {&Added.at("new"), &Removed.at("old")}) {
    EXPECT_EQ(Entry->at("flash_offset"), Ibb.FlashOffset);
    EXPECT_EQ(Entry->at("size"), Ibb.Length);
  }
  EXPECT_EQ(Report.at("component_counts"), json({{"same", 7}, {"changed", 0}, {"added", 1}, {"removed", 1}}));
  ExpectOtherComponentsSame(Report, {"IBB", "IBX"});
  EXPECT_EQ(Report.at("new").at("failed_step"), "IBB lookup");
  EXPECT_EQ(Report.at("rom_area_counts").at("only_old"), Sample.RomAreas.size());
  ExpectImageAndBody(Report, New);
}

TEST_F(DiffTest, Diff_EqualImagesUnderTheSamePlatform) {
  Built Same = Build("same.bin", Sample.Description);
  json Report = Diff(Same, 0);
  EXPECT_TRUE(Report.at("equal"));
  ExpectOtherAreasSame(Report, {});
  ExpectOtherComponentsSame(Report, {});
  for (const char *Part : {"layout_image", "image", "combined_body"}) {
    EXPECT_EQ(Report.at(Part), json({{"equal", true}, {"differing_bytes", 0}, {"first_offset", nullptr},
                                     {"last_offset", nullptr}}))
        << Part;
  }

  // The platform options hold for both: without the FullFlashImage PPI
  // both conversions miss the IBB, the same way, and nothing differs.
  json Without = Diff(Same, 0, {"--bios-region-register", "0x0FFF0100", "--no-full-flash-image-ppi"});
  EXPECT_TRUE(Without.at("equal"));
  for (const char *Which : {"old", "new"}) {
    EXPECT_EQ(Without.at(Which).at("bios_region_register"), 0x0FFF0100);
    EXPECT_FALSE(Without.at(Which).at("full_flash_image_ppi"));
    EXPECT_EQ(Without.at(Which).at("failed_step"), "IBB lookup");
    EXPECT_FALSE(Without.at(Which).at("layout_image"));
  }
  EXPECT_EQ(Without.at("rom_areas"), json::array());
  EXPECT_EQ(Without.at("layout_image").at("equal"), true);
  EXPECT_EQ(Without.at("image").at("differing_bytes"), 0);
}

TEST_F(DiffTest, Diff_TextNamesOnlyWhatDiffers) {
  const ib::PlacedComponent &Fsps = *Old.Map.Component("FSPS", 0);
  ib::FlashImageDescription D = Sample.Description;
  D.Extra.push_back({Fsps.FlashOffset + 0x100, std::vector<uint8_t>{static_cast<uint8_t>(~Old.Bytes[Fsps.FlashOffset + 0x100])}});
  Built New = Build("new.bin", D);
  ToolResult R = Run({"diff", Old.Path, New.Path});
  EXPECT_EQ(R.Status, 1) << R.Err;
  EXPECT_EQ(R.Err, "");
  uint64_t Layout = AreaOffset(Sample, 0xFFF2B000) + 0x100;
  char Area[160];
  std::snprintf(Area, sizeof Area,
                "  area 6 (BF58AF01-45DC-4C9C-B48E-97E8CBF67C9A, 0xFFF2B000): changed: 0x1 bytes differ, layout "
                "0x%06llX..0x%06llX; from \"FSPS\" (0x1)\n",
                static_cast<unsigned long long>(Layout), static_cast<unsigned long long>(Layout));
  EXPECT_NE(R.Out.find(Area), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("ROM areas: 10 same, 1 changed, 0 moved, 0 only in old, 0 only in new\n"), std::string::npos);
  EXPECT_NE(R.Out.find("components: 7 same, 1 changed, 0 added, 0 removed\n  \"FSPS\": bytes changed: 0x1 of the "),
            std::string::npos);
  EXPECT_EQ(R.Out.find("\"IBB\""), std::string::npos);  // the same components are not listed
  EXPECT_TRUE(R.Out.ends_with("the layout images or combined bodies differ\n"));

  ToolResult Same = Run({"diff", Old.Path, Old.Path});
  EXPECT_EQ(Same.Status, 0);
  EXPECT_TRUE(Same.Out.ends_with("the layout images and combined bodies are equal\n"));
}

TEST_F(DiffTest, Diff_BadInputIsTwoAndOneLine) {
  std::string Short = WriteFile("short.bin", std::vector<uint8_t>(0x1000, 0xFF));
  struct Case {
    std::vector<std::string> Arguments;
    std::string Named;
  };
  std::vector<Case> Cases = {
      {{"diff", PathOf("missing.bin"), Old.Path}, "missing.bin"},
      {{"diff", Old.Path, Short}, "short.bin"},
      {{"diff", Old.Path, Scratch.string(), "--json"}, Scratch.string()},
      {{"diff", Old.Path}, "NEW"},                                   // one image only
      {{"diff", Old.Path, Old.Path, "-o", PathOf("out.bin")}, "-o"},  // diff writes nothing
  };
  for (const Case &C : Cases) {
    ToolResult R = Run(C.Arguments);
    EXPECT_EQ(R.Status, 2) << C.Named;
    EXPECT_EQ(R.Out, "") << C.Named;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_NE(R.Err.find(C.Named), std::string::npos) << R.Err;
  }
  EXPECT_FALSE(fs::exists(PathOf("out.bin")));
  // A report that standard output does not take is trouble too, not "differ".
  EXPECT_EQ(RunIntoFullOutput({"diff", Old.Path, Old.Path}).Status, 2);
}

}  // namespace
}  // namespace tooltest
