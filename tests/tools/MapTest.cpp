// `map`: its SVG, rendered by a real renderer (rsvg-convert) to PNG and read
// back, shows each component where the builder put it in the flash image,
// and each area where the ROM layout puts it in the layout image, in the
// colour of the component its bytes come from (the OBB area's ExtOBB part
// in ExtOBB's, the IBB tail area in IBB's, an unnamed area grey); problems
// are marked beside their areas.
#include <cstdlib>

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

}  // namespace
}  // namespace tooltest
