// SPDX-License-Identifier: BSD-2-Clause-Patent
// Findings: what is wrong with a conversion's result (problems) and what is
// worth knowing though the result is right (warnings), each as a code with
// its numbers and one line of text.
//
// They are read off the area plan's records and the header block's plan
// after the plan is made; the planner itself knows nothing of them:
//
// problems
//   conversion_failed          the conversion returned an error (convert, check)
//   conflicting_components     the component table lists one name at entries
//                              that differ: the module takes the first only
//   length_mismatch, target_missing, copy_refused, ibb_volume_too_long
//                              the plan's own reasons for an assembly error
//   empty_rom_layout           the ROM layout has no areas
//   implausible_rom_layout     EntrySize is not 40, more than 255 areas, or
//                              EntryCount x EntrySize wraps at 32 bits
//   area_outside_layout_image  Offset + Size runs past 0x680000
//   areas_overlap              two areas' ranges overlap, other than one
//                              range named twice
//   copy_longer_than_area      a copy runs past the end of the area it is for
//   area_overwritten           a later area's copy puts other bytes over it
// warnings
//   duplicate_component        the component table lists the same entry
//                              again (a chain that loops into a partition
//                              walked before)
//   unlike_flash_image         no flash descriptor and no partition table
//                              where either boot partition begins; the
//                              module ran on the image all the same
//   header_block_not_placed    the conversion succeeds without the header block
//   stale_ffs_checksum         the header-block file keeps FFS_ATTRIB_CHECKSUM,
//                              so the block placed in it leaves its data
//                              checksum stale
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Inspection.h"

namespace capsuleprep {

struct Conversion;

enum class Severity { Problem, Warning };

// A finding's numbers and names: a JSON object, held apart so that what
// reads only a finding's text and areas (the map, the text reports) does
// without the JSON library. A moved-from one may only be assigned or
// destroyed.
class FindingNumbers {
 public:
  FindingNumbers();                               // {}
  FindingNumbers(nlohmann::ordered_json Object);  // not explicit: a finding is written with its object
  FindingNumbers(const FindingNumbers &Other);
  FindingNumbers(FindingNumbers &&Other) noexcept;
  FindingNumbers &operator=(const FindingNumbers &Other);
  FindingNumbers &operator=(FindingNumbers &&Other) noexcept;
  ~FindingNumbers();

  const nlohmann::ordered_json &Object() const { return *Value; }

 private:
  std::unique_ptr<nlohmann::ordered_json> Value;
};

struct Finding {
  Severity Level = Severity::Problem;
  std::string Code;
  FindingNumbers Numbers;     // the code's numbers and names
  std::string Text;           // one line
  std::vector<size_t> Areas;  // the areas it is about, for pictures
};

// The findings of an inspection: whether the image looks like a flash
// image, the component table's, the ROM layout's, the plan's and the header
// block's.
std::vector<Finding> FindInspectionFindings(const Inspection &Found);

// The inspection's findings, led by conversion_failed when it failed.
std::vector<Finding> FindConversionFindings(const Conversion &C);

size_t CountOf(const std::vector<Finding> &Findings, Severity Level);

nlohmann::ordered_json FindingsJson(const std::vector<Finding> &Findings);

// "problem: ..." or "warning: ...", one line each.
void WriteFindingsText(std::ostream &Out, const std::vector<Finding> &Findings);

}  // namespace capsuleprep
