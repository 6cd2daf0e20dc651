// SPDX-License-Identifier: BSD-2-Clause-Patent
// What differs between the conversions of two flash images (`diff`): each
// ROM area matched across them (by GUID, then by address) and what became
// of its bytes in the layout image; the component tables matched by name;
// the header block's place; each conversion's status and failed step; the
// findings only one of them has; and the layout images, the flash images
// and the combined bodies, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Conversion.h"
#include "Findings.h"

namespace capsuleprep {

// Bytes that differ between two ranges of the same length: how many, and
// the offsets of the first and last (meaningful when Count is not 0).
struct ByteDifference {
  uint64_t Count = 0;
  uint64_t First = 0;
  uint64_t Last = 0;
};

// Where differing bytes of the layout image came from in the new image (in
// the old one for an area only it has): a component's copy, the header
// block placed over it, or no copy at all.
enum class SourceKind { Component, HeaderBlock, Unwritten };

struct ByteSource {
  SourceKind Kind = SourceKind::Unwritten;
  NameBytes Component{};  // with SourceKind::Component
  uint64_t Count = 0;     // differing bytes from it
};

enum class AreaChange { Same, Changed, Moved, OnlyOld, OnlyNew };
enum class AreaMatch { Guid, Address };

struct AreaComparison {
  AreaChange Change = AreaChange::Same;
  std::optional<AreaMatch> MatchedBy;  // for an area both images have
  std::optional<size_t> OldIndex;
  std::optional<size_t> NewIndex;
  std::optional<RomAreaRecord> Old;
  std::optional<RomAreaRecord> New;
  // Changed: over the area's range of the two layout images (offsets in
  // the layout image). Moved: over the bytes of each area's own range,
  // compared from its first byte, as far as the shorter one reaches.
  ByteDifference Bytes;
  std::vector<ByteSource> Sources;  // in the order they first appear
};

struct ComponentComparison {
  std::optional<PublishedComponent> Old;  // absent: added
  std::optional<PublishedComponent> New;  // absent: removed
  bool Moved = false;                     // flash offset or address changed
  bool Resized = false;
  // The component's bytes in the two images, over the length both have
  // (within the 16 MB): how many differ.
  uint64_t DifferingBytes = 0;
  bool Same() const { return Old && New && !Moved && !Resized && DifferingBytes == 0; }
};

struct ConversionFacts {
  std::string Path;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<ConversionStep> FailedStep;
  Platform Settings;
  std::optional<uint32_t> ExtObbBoundary;  // with an "ExtOBB" component
  std::optional<HeaderBlockPlan> HeaderBlock;  // where the module would place it
  std::optional<EFI_STATUS> HeaderBlockStatus;  // what its placement returned
  bool HasLayoutImage = false;
  bool HasCombinedBody = false;
};

struct Comparison {
  ConversionFacts Old;
  ConversionFacts New;
  std::vector<AreaComparison> Areas;            // the new image's order, then areas only the old has
  std::vector<ComponentComparison> Components;  // the new table's order, then those removed
  std::vector<Finding> OnlyOld;
  std::vector<Finding> OnlyNew;
  bool HeaderBlockSame = true;
  std::optional<ByteDifference> LayoutImage;   // when both have one
  ByteDifference Image;                        // the 16 MB flash images
  std::optional<ByteDifference> CombinedBody;  // when both conversions succeeded
  // Both absent, or both present and equal.
  bool LayoutImageEqual = true;
  bool CombinedBodyEqual = true;
  // The layout images and the flash images, and so the combined bodies,
  // are equal.
  bool Equal = true;
};

Comparison CompareConversions(const Conversion &Old, const Conversion &New);

// The areas and components: matching and classifying (ComparisonParts.cpp).
std::vector<AreaComparison> CompareAreas(const Conversion &Old, const Conversion &New);
std::vector<ComponentComparison> CompareComponents(const Conversion &Old, const Conversion &New);
ByteDifference DifferingBytes(std::span<const uint8_t> A, std::span<const uint8_t> B, uint64_t Base = 0);

const char *AreaChangeName(AreaChange Change);  // "same", "changed", "moved", "only_old", "only_new"

}  // namespace capsuleprep
