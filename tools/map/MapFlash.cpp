// SPDX-License-Identifier: BSD-2-Clause-Patent
// The flash image's column of the map: unused flash, the descriptor, the
// components as the module's table places them, the boot partitions and
// their tables and directories as the walk read them, and the firmware
// volumes found by their headers.
#include <algorithm>

#include "HexFormat.h"
#include "ImageBytes.h"
#include "ImageFile.h"
#include "MapGeometry.h"
#include "MapParts.h"

namespace capsuleprep::map {
namespace {

constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t kFvHeaderLength = 0x48;
constexpr double kMinHeight = 2;  // a thing too small for the scale still shows

double Height(double Top, double Bottom) { return std::max(kMinHeight, Bottom - Top); }

void FlashRect(Svg &Picture, uint64_t Offset, uint64_t Length, const std::string &Fill) {
  double Top = FlashY(Offset);
  Picture.Rect(kFlashX, Top, kFlashWidth, Height(Top, FlashY(Offset + Length)), Fill);
}

// Every firmware volume header at a 16-byte boundary: signature, a
// FvLength that fits the image and a header length of at least 0x48.
std::vector<std::pair<uint32_t, uint32_t>> FindVolumes(ImageSpan Image) {
  std::vector<std::pair<uint32_t, uint32_t>> Volumes;
  for (uint64_t At = 0; At + kFvHeaderLength <= Image.size(); At += 0x10) {
    if (ReadU32(Image, At + 0x28) != kFvSignature) continue;
    uint64_t Length = ReadRecord<uint64_t>(Image, At + 0x20).value_or(0);
    uint16_t Header = ReadRecord<uint16_t>(Image, At + 0x30).value_or(0);
    if (Length < kFvHeaderLength || Length > Image.size() - At || Header < kFvHeaderLength) continue;
    Volumes.emplace_back(static_cast<uint32_t>(At), static_cast<uint32_t>(Length));
    At += Length - 0x10;
  }
  return Volumes;
}

void DrawVolumes(Svg &Picture, ImageSpan Image) {
  for (auto [At, Length] : FindVolumes(Image)) {
    double Top = FlashY(At);
    Picture.Rect(kVolumeX, Top, 18, Height(Top, FlashY(uint64_t{At} + Length)), "#FFFFFF",
                 "stroke=\"#555555\" stroke-width=\"1\"");
  }
}

// A boot partition's bracket from its first table to where the next one
// begins (or the BIOS region or the image ends); one placed outside the
// image is a tick in the band below the bar, and a label says where.
void DrawPartition(Svg &Picture, const Inspection &Found, const BootPartitionView &P, std::vector<Label> &Labels) {
  std::string Name = "boot partition " + std::to_string(P.Index);
  if (!InFlash(P.FlashOffset)) {
    Picture.Rect(kPartitionX, kOutsideY - 1, 12, 3, "#333333");
    Labels.push_back({kOutsideY, Name + "  " + Hex(P.FlashOffset, 6) + ", outside", "#333333"});
    return;
  }
  uint64_t End = P.Index == 0 ? Found.BootPartitions[1].FlashOffset : kFlashBytes;
  if (P.Index == 1 && !Found.Run.FixedLayout) End = uint64_t{Found.Run.BiosRegionLimit} + 0x1000;
  End = std::clamp<uint64_t>(End, P.FlashOffset, kFlashBytes);
  double Top = FlashY(P.FlashOffset);
  double Bottom = FlashY(End);
  Picture.Rect(kPartitionX, Top, 3, Height(Top, Bottom), "#333333");
  Picture.Line(kPartitionX, Top, kPartitionX + 12, Top, "#333333");
  Picture.Line(kPartitionX, Bottom, kPartitionX + 12, Bottom, "#333333");
  Picture.Text(kPartitionX - 6, (Top + Bottom) / 2, Name,
               "text-anchor=\"middle\" transform=\"rotate(-90 " + std::to_string(kPartitionX - 6) + " " +
                   std::to_string((Top + Bottom) / 2) + ")\"");
}

// Tables and directories at their offsets, those outside the image in the
// band below the bar.
void DrawTables(Svg &Picture, const BootPartitionView &P) {
  for (const TableView &T : P.Tables) {
    Picture.Rect(kTableX, FlashYInside(T.FlashOffset), 14, 2, "#000000");
    for (const EntryView &E : T.Entries) {
      if (E.Directory) Picture.Rect(kTableX + 4, FlashYInside(E.Directory->FlashOffset), 10, 2, "#555555");
    }
  }
}

bool AnythingOutside(const Inspection &Found) {
  for (const BootPartitionView &P : Found.BootPartitions) {
    if (!InFlash(P.FlashOffset)) return true;
    for (const TableView &T : P.Tables) {
      if (!InFlash(T.FlashOffset)) return true;
      for (const EntryView &E : T.Entries) {
        if (E.Directory && !InFlash(E.Directory->FlashOffset)) return true;
      }
    }
  }
  return Found.HeaderBlock && !InFlash(Found.HeaderBlock->BlockFlashOffset);
}

void DrawOutsideBand(Svg &Picture) {
  Picture.Rect(kPartitionX - 2, kOutsideY - 7, kFlashX + kFlashWidth - kPartitionX + 2, 14, "none",
               "stroke=\"#333333\" stroke-width=\"0.8\" stroke-dasharray=\"3 2\"");
  Picture.Text(kFlashX + 4, kOutsideY + 4, "outside the 16 MB image", "font-size=\"9\"");
}

void DrawPartitions(Svg &Picture, const Inspection &Found, std::vector<Label> &Labels) {
  for (const BootPartitionView &P : Found.BootPartitions) {
    DrawPartition(Picture, Found, P, Labels);
    DrawTables(Picture, P);
  }
  if (AnythingOutside(Found)) DrawOutsideBand(Picture);
}

std::string ComponentLabel(const PublishedComponent &C) {
  return NameForTerminal(C.Name) + "  " + Hex(C.FlashOffset, 6) + ", " + Hex(C.Size) + " bytes";
}

}  // namespace

void DrawFlash(Svg &Picture, const Inspection &Found, std::vector<Label> &Labels) {
  Picture.Rect(kFlashX, kBarTop, kFlashWidth, kBarHeight, kUnusedFlash);
  if (Found.Image.HasDescriptor()) {
    FlashRect(Picture, 0, 0x1000, kDescriptor);
    Labels.push_back({FlashY(0), "flash descriptor", kDescriptor});
  }
  const std::vector<PublishedComponent> Components =
      Found.Run.Components.value_or(std::vector<PublishedComponent>{});
  size_t Labelled = 0;
  for (const PublishedComponent &C : Components) {
    if (C.Size == 0 || C.FlashOffset >= kFlashBytes) continue;
    uint64_t Length = std::min<uint64_t>(C.Size, kFlashBytes - C.FlashOffset);
    FlashRect(Picture, C.FlashOffset, Length, ComponentColour(C.Name));
    if (Labelled++ < kMostLabels) {
      Labels.push_back({FlashY(C.FlashOffset + Length / 2), ComponentLabel(C), ComponentColour(C.Name)});
    }
  }
  if (Labelled > kMostLabels) {
    Labels.push_back({kBarTop + kBarHeight, "... and " + std::to_string(Labelled - kMostLabels) + " more components",
                      "#000000"});
  }
  if (Found.HeaderBlock) {
    uint32_t Block = Found.HeaderBlock->BlockFlashOffset;
    Labels.push_back({FlashYInside(Block),
                      "header block  " + Hex(Block, 6) + (InFlash(Block) ? "" : ", outside"), "#000000"});
  }
  DrawPartitions(Picture, Found, Labels);
  DrawVolumes(Picture, Found.Image.View());
}

}  // namespace capsuleprep::map
