// SPDX-License-Identifier: BSD-2-Clause-Patent
// The picture `map` draws, as numbers: where the two bars stand, the scale
// of each, and the colour of each component. The flash image's bar runs
// top to bottom from flash offset 0 at kBarTop to 16 MB at kBarTop +
// kBarHeight; the layout image's bar spans the same height for its 0x680000
// bytes. Each bar has a fill column where the bytes' colours are drawn, and
// beside it the marks: boot partitions and tables to the flash bar's left,
// firmware volumes to its right, a problem marker to the layout bar's left.
// The flash bar's labels stand to the left of it all and the layout bar's
// to its right, so that the lines from copies to their sources, which run
// between the bars, cross no label. What lies outside the 16 MB image (a
// boot partition placed past its end) is drawn in a band below the bar,
// marked as outside, never at its own offset.
#pragma once

#include <cstdint>
#include <string>

#include "ComponentName.h"

namespace capsuleprep::map {

constexpr int kWidth = 1440;
constexpr int kBarTop = 90;
constexpr int kBarHeight = 1024;

constexpr int kFlashLabelX = 262;  // the flash bar's labels end here
constexpr int kPartitionX = 290;   // boot partition brackets, 12 wide
constexpr int kTableX = 354;       // table and directory ticks, 14 wide
constexpr int kFlashX = 370;       // the flash image's fill column
constexpr int kFlashWidth = 180;
constexpr int kVolumeX = 552;  // firmware volume outlines, 18 wide
constexpr int kLayoutX = 740;  // the layout image's fill column
constexpr int kLayoutWidth = 200;
constexpr int kProblemX = 718;  // the problem marker, 16 wide, left of the layout bar
constexpr size_t kMostLabels = 80;  // per bar; the rest are counted
// map --diff: the change bars, 4 wide, right of the volume outlines and
// just left of the layout bar.
constexpr int kFlashChangeX = 572;
constexpr int kLayoutChangeX = 735;
constexpr int kChangeWidth = 4;

constexpr uint64_t kFlashBytes = 0x1000000;
constexpr uint64_t kLayoutBytes = 0x680000;

inline double FlashY(uint64_t Offset) { return kBarTop + double(Offset) * kBarHeight / kFlashBytes; }
inline double LayoutY(uint64_t Offset) { return kBarTop + double(Offset) * kBarHeight / kLayoutBytes; }

// The band below the flash bar for what lies outside the image.
constexpr double kOutsideY = kBarTop + kBarHeight + 34;
inline bool InFlash(uint64_t Offset) { return Offset <= kFlashBytes; }
inline double FlashYInside(uint64_t Offset) { return InFlash(Offset) ? FlashY(Offset) : kOutsideY; }

// Colours as "#RRGGBB".
inline constexpr const char *kUnusedFlash = "#E6E6E6";  // bytes no component names
inline constexpr const char *kUnwritten = "#F7F7F7";    // layout bytes no copy writes
inline constexpr const char *kUnnamedArea = "#C8C8C8";  // an area no copy writes
inline constexpr const char *kDescriptor = "#34495E";   // the flash descriptor's 4 KB
inline constexpr const char *kProblem = "#D62728";      // problems, and only problems
inline constexpr const char *kChanged = "#FF00FF";      // map --diff: what differs from the old image

// The colour of a component by its name: a fixed colour for the names the
// conversion knows, one of a few others for the rest.
std::string ComponentColour(const NameBytes &Name);

}  // namespace capsuleprep::map
