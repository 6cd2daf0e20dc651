// SPDX-License-Identifier: BSD-2-Clause-Patent
// `map`: its SVG, rendered by a real renderer (rsvg-convert) to PNG and read
// back, shows each component where the builder put it in the flash image,
// and each area where the ROM layout puts it in the layout image, in the
// colour of the component its bytes come from (the OBB area's ExtOBB part
// in ExtOBB's, the IBB tail area in IBB's, an unnamed area grey); problems
// are marked beside their areas.
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "ImageVariants.h"
#include "MapGeometry.h"
#include "PngPicture.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

namespace map = capsuleprep::map;

std::string Hex(const std::array<uint8_t, 3> &C) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%02X%02X%02X", C[0], C[1], C[2]);
  return Text;
}

std::string ColourOf(const char *Name) {
  capsuleprep::NameBytes Bytes{};
  std::copy(Name, Name + std::strlen(Name), Bytes.begin());
  return map::ComponentColour(Bytes);
}

class MapTest : public ToolTest {
 protected:
  // The map of the image, rendered.
  PngPicture Render(const ib::FlashImageDescription &Description) {
    std::string Image = WriteImage("image.bin", Description);
    ToolResult Result = Run({"map", Image, "-o", PathOf("map.svg")});
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    std::string Command = "rsvg-convert -o '" + PathOf("map.png") + "' '" + PathOf("map.svg") + "'";
    EXPECT_EQ(std::system(Command.c_str()), 0) << "rsvg-convert (Debian librsvg2-bin) is needed: " << Command;
    PngPicture Picture = ReadPng(PathOf("map.png"));
    EXPECT_EQ(Picture.Failure, "");
    return Picture;
  }

  static void ExpectColour(const PngPicture &Picture, double X, double Y, const std::string &Colour,
                           const std::string &What) {
    ASSERT_LT(static_cast<int>(Y), Picture.Height) << What;
    EXPECT_EQ(Hex(Picture.At(static_cast<int>(X), static_cast<int>(Y))), Colour) << What << " at y " << Y;
  }
  static void ExpectNoProblemMark(const PngPicture &Picture, double Y, const std::string &What) {
    EXPECT_NE(Hex(Picture.At(map::kProblemX + 8, static_cast<int>(Y))), map::kProblem) << What;
  }
};

TEST_F(MapTest, Map_ShowsComponentsAndAreasInTheirColours) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ib::SampleParameters P = ib::DefaultSampleParameters();
  ib::BuiltImage Built = ib::BuildFlashImage(Sample.Description);
  PngPicture Picture = Render(Sample.Description);
  ASSERT_EQ(Picture.Width, map::kWidth);

  // The flash image: components at their flash offsets. The OBB as the
  // table holds it once adjusted is its part inside its partition, and
  // ExtOBB its tail.
  double FlashX = map::kFlashX + map::kFlashWidth / 2.0;
  struct Placed {
    const char *Name;
    unsigned BootPartition;
    uint64_t Length;
  };
  for (Placed C : {Placed{"IBB", 0, 0}, Placed{"IBBR", 0, 0}, Placed{"FSPS", 0, 0}, Placed{"NvStorage", 1, 0},
                   Placed{"OBB", 1, P.ObbHeadSize}}) {
    const ib::PlacedComponent *Found = Built.Map.Component(C.Name, C.BootPartition);
    ASSERT_NE(Found, nullptr) << C.Name;
    uint64_t Length = C.Length ? C.Length : Found->Length;
    ExpectColour(Picture, FlashX, map::FlashY(Found->FlashOffset + Length / 2), ColourOf(C.Name), C.Name);
  }
  for (const ib::PlacedPartition &Partition : Built.Map.Partitions) {
    if (Partition.Flags & ib::ExtendedObbFlag && Partition.Type == ib::ExtendedPartitionType) {
      ExpectColour(Picture, FlashX, map::FlashY(Partition.FlashOffset + (P.ObbSize - P.ObbHeadSize) / 2),
                   ColourOf("ExtOBB"), "ExtOBB");
    }
  }

  // The layout image: each area at its offset, by where its bytes come from.
  double LayoutX = map::kLayoutX + map::kLayoutWidth / 2.0;
  auto Middle = [](const ib::RomAreaDescription &A, uint64_t From, uint64_t Length) {
    return map::LayoutY(A.Offset + From + Length / 2);
  };
  for (const ib::RomAreaDescription &A : Sample.RomAreas) {
    std::string What = "area at " + std::to_string(A.Address);
    switch (A.Address) {
      case 0xFF980000:
      case 0xFF9A0000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), ColourOf("NvStorage"), What);
        break;
      case 0xFF9C0000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), map::kUnnamedArea, What);
        break;
      case 0xFF9D0000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), ColourOf("FVROMHOLE"), What);
        break;
      case 0xFFA00000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, P.ObbHeadSize), ColourOf("OBB"), What);
        ExpectColour(Picture, LayoutX, Middle(A, P.ObbHeadSize, P.ObbSize - P.ObbHeadSize),
                     ColourOf("ExtOBB"), What + ", its ExtOBB part");
        break;
      case 0xFFEAB000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), ColourOf("IBBR"), What);
        break;
      case 0xFFF2B000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), ColourOf("FSPS"), What);
        break;
      case 0xFFF57000:  // the IBB tail area
      case 0xFFFBD000:
        ExpectColour(Picture, LayoutX, Middle(A, 0, A.Size), ColourOf("IBB"), What);
        break;
    }
    // No problem marked.
    ExpectNoProblemMark(Picture, Middle(A, 0, A.Size), What);
  }
}

TEST_F(MapTest, Map_MarksTheProblemsOnTheirAreas) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  PngPicture Picture = Render(WithComponentLength(Sample, "NvStorage", 0x1AF000));
  // Areas 0 and 1 copy past their ends over areas 1 to 4 (as check says).
  for (size_t Area : {0u, 1u, 3u, 4u}) {
    const ib::RomAreaDescription &A = Sample.RomAreas[Area];
    ExpectColour(Picture, map::kProblemX + 8, map::LayoutY(A.Offset + A.Size / 2), map::kProblem,
                 "area " + std::to_string(Area));
  }
  const ib::RomAreaDescription &Fsps = Sample.RomAreas[6];
  ExpectNoProblemMark(Picture, map::LayoutY(Fsps.Offset + Fsps.Size / 2), "area 6");
}

// The SVG's elements, read back by their attributes.
struct SvgElement {
  std::string Kind;
  std::map<std::string, std::string> Attributes;
  std::string Text;
  std::string Attribute(const std::string &Name) const {
    auto Found = Attributes.find(Name);
    return Found == Attributes.end() ? std::string() : Found->second;
  }
  double Number(const std::string &Name) const {
    std::string Value = Attribute(Name);
    return Value.empty() ? 0 : std::stod(Value);
  }
};

std::vector<SvgElement> ReadSvg(const std::string &Path, double &Width, double &Height) {
  std::ifstream In(Path);
  std::string Svg((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<SvgElement> Elements;
  std::regex Element(R"re(<(svg|rect|line|text)\s([^>]*?)/?>(?:([^<]*)</text>)?)re");
  std::regex Attribute(R"re(([a-z0-9-]+)="([^"]*)")re");
  for (std::sregex_iterator It(Svg.begin(), Svg.end(), Element), End; It != End; ++It) {
    SvgElement E{(*It)[1], {}, (*It)[3]};
    std::string Attributes = (*It)[2];
    for (std::sregex_iterator A(Attributes.begin(), Attributes.end(), Attribute); A != End; ++A)
      E.Attributes[(*A)[1]] = (*A)[2];
    Elements.push_back(std::move(E));
  }
  Width = Elements.at(0).Number("width");
  Height = Elements.at(0).Number("height");
  return Elements;
}

// A descriptor word that puts the second boot partition (and the header
// block before it) far past the image's end, or the BIOS region past it
// altogether: what lies outside is drawn in the band below the bar and
// labelled as outside; nothing lies off the canvas, which stays the size
// the image gives it.
TEST_F(MapTest, Map_OutsideTheImageIsDrawnAsOutside) {
  for (uint32_t Word : {0x00FF0FFFu, 0x00000100u}) {
    SCOPED_TRACE(Word);
    ib::SampleImage Sample = ib::DefaultSampleImage();
    Sample.Description.BootPartitionOffsets = ib::BootPartitionOffsets(Sample.Description);
    Sample.Description.Descriptor->BiosRegionWord = Word;
    ASSERT_EQ(Run({"map", WriteImage("image.bin", Sample.Description), "-o", PathOf("map.svg")}).Status, 0);
    double Width = 0;
    double Height = 0;
    std::vector<SvgElement> Elements = ReadSvg(PathOf("map.svg"), Width, Height);
    EXPECT_EQ(Width, map::kWidth);
    EXPECT_LE(Height, map::kOutsideY + 20 + 45 * 15 + 10);  // the band, then the findings listed below
    bool Band = false;
    bool Outside = false;
    for (const SvgElement &E : Elements) {
      for (const char *Name : {"y", "y1", "y2"}) {
        if (!E.Attributes.count(Name)) continue;
        EXPECT_GE(E.Number(Name), 0) << E.Kind << " " << E.Text;
        EXPECT_LE(E.Number(Name) + E.Number("height"), Height) << E.Kind << " " << E.Text;
      }
      Band = Band || E.Text == "outside the 16 MB image";
      Outside = Outside || E.Text.ends_with(", outside");
    }
    EXPECT_TRUE(Band);
    EXPECT_TRUE(Outside);
  }
}

// The lines from copies to their sources run between the bars; no label
// beside either bar lies across them.
TEST_F(MapTest, Map_LabelsStayClearOfTheCopyLines) {
  ASSERT_EQ(Run({"map", WriteSample(), "-o", PathOf("map.svg")}).Status, 0);
  double Width = 0;
  double Height = 0;
  std::vector<SvgElement> Elements = ReadSvg(PathOf("map.svg"), Width, Height);
  double From = Width;
  double To = 0;
  size_t Lines = 0;
  for (const SvgElement &E : Elements) {
    if (E.Kind != "line" || E.Attribute("stroke-opacity") != "0.55") continue;
    From = std::min({From, E.Number("x1"), E.Number("x2")});
    To = std::max({To, E.Number("x1"), E.Number("x2")});
    Lines++;
  }
  ASSERT_GE(Lines, 10u);
  EXPECT_GE(From, map::kFlashX + map::kFlashWidth);
  EXPECT_LE(To, map::kLayoutX);
  size_t Labels = 0;
  for (const SvgElement &E : Elements) {
    double Y = E.Number("y");
    if (E.Kind != "text" || Y < map::kBarTop || Y > map::kBarTop + map::kBarHeight) continue;
    if (E.Attributes.count("transform")) continue;  // the boot partitions' names, left of the flash bar
    double Wide = 7.0 * static_cast<double>(E.Text.size());  // at most, at 11 px
    double Left = E.Attribute("text-anchor") == "end" ? E.Number("x") - Wide : E.Number("x");
    EXPECT_TRUE(Left + Wide <= From || Left >= To) << E.Text << " at x " << Left << ".." << Left + Wide;
    Labels++;
  }
  EXPECT_GE(Labels, 20u);
}

TEST_F(MapTest, Map_DiffMarksWhatDiffers) {
  // The new image differs from the sample in 16 bytes of FSPS: its area and
  // its component get a change bar; the OBB's, and the rest, none.
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ib::BuiltImage Built = ib::BuildFlashImage(Sample.Description);
  const ib::PlacedComponent &Fsps = *Built.Map.Component("FSPS", 0);
  ib::FlashImageDescription Changed = Sample.Description;
  std::vector<uint8_t> Turned(Built.Bytes.begin() + Fsps.FlashOffset + 0x100,
                              Built.Bytes.begin() + Fsps.FlashOffset + 0x110);
  for (uint8_t &Byte : Turned) Byte = static_cast<uint8_t>(~Byte);
  Changed.Extra.push_back({Fsps.FlashOffset + 0x100, Turned});
  std::string Old = WriteImage("old.bin", Sample.Description);
  std::string New = WriteImage("new.bin", Changed);
  ToolResult Result = Run({"map", "--diff", Old, New, "-o", PathOf("map.svg")});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("what differs from " + Old + " marked"), std::string::npos) << Result.Out;
  std::string Command = "rsvg-convert -o '" + PathOf("map.png") + "' '" + PathOf("map.svg") + "'";
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  PngPicture Picture = ReadPng(PathOf("map.png"));
  ASSERT_EQ(Picture.Failure, "");

  std::vector<ib::RomAreaDescription> Areas = Sample.RomAreas;
  double LayoutBar = map::kLayoutChangeX + map::kChangeWidth / 2.0;
  double FlashBar = map::kFlashChangeX + map::kChangeWidth / 2.0;
  for (uint64_t Address : {0xFFF2B000, 0xFFA00000, 0xFFEAB000}) {
    const ib::RomAreaDescription &A = AreaAt(Areas, Address);
    double Y = map::LayoutY(A.Offset + A.Size / 2);
    if (Address == 0xFFF2B000) {
      ExpectColour(Picture, LayoutBar, Y, map::kChanged, "the FSPS area");
    } else {
      EXPECT_NE(Hex(Picture.At(static_cast<int>(LayoutBar), static_cast<int>(Y))), map::kChanged) << Address;
    }
  }
  ExpectColour(Picture, FlashBar, map::FlashY(Fsps.FlashOffset + Fsps.Length / 2), map::kChanged, "FSPS");
  const ib::PlacedComponent &Ibbr = *Built.Map.Component("IBBR", 0);
  double IbbrY = map::FlashY(Ibbr.FlashOffset + Ibbr.Length / 2);
  EXPECT_NE(Hex(Picture.At(static_cast<int>(FlashBar), static_cast<int>(IbbrY))), map::kChanged);

  // Either one image or --diff's two.
  EXPECT_EQ(Run({"map", Old, "--diff", Old, New, "-o", PathOf("again.svg")}).Status, 2);
  EXPECT_EQ(Run({"map", "-o", PathOf("again.svg")}).Status, 2);
  EXPECT_FALSE(fs::exists(PathOf("again.svg")));
}

}  // namespace
}  // namespace tooltest
