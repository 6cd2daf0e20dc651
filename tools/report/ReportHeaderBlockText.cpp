// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of the header block's placement: where the tool expects
// the conversion to put it, and, after a conversion, what the module's
// placement returned.
#include "HexFormat.h"
#include "Report.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

std::string FateText(const HeaderBlockPlan &P) {
  std::string File = P.File ? "the header-block file at layout " + Hex(*P.File, 6) : std::string();
  switch (P.Fate) {
    case HeaderBlockFate::Placed:
      return "goes into the section data of " + File + ": layout " +
             Hex(*P.File + HEADER_BLOCK_DATA_OFFSET, 6) + ".." +
             Hex(*P.File + HEADER_BLOCK_DATA_OFFSET + HEADER_BLOCK_SIZE - 1, 6);
    case HeaderBlockFate::NoFile:
      return "is not placed: no header-block file in the layout image";
    case HeaderBlockFate::SectionType:
      return "is not placed: " + File + " (its first position) has a section type other than 0x18";
    case HeaderBlockFate::SectionGuid:
      return "is not placed: " + File + " (its first position) has another section GUID";
    case HeaderBlockFate::BlockOutsideImage:
      return "is not placed: the descriptor puts it outside the 16 MB image";
    case HeaderBlockFate::NoRoom:
      return "is not placed: the section of " + File + " has no room for 4 KB in the layout image";
    case HeaderBlockFate::NoCapsuleGuid:
      return "is not placed: it does not begin with LayoutCapsuleGuid";
  }
  return "";
}

// The area whose copy put the file where it is: the last made copy over it.
std::string FileArea(const Inspection &Found) {
  std::string Text;
  for (const AreaPlan &Area : Found.Plan->Areas) {
    for (const PlannedCopy &C : Area.Copies) {
      uint64_t File = *Found.HeaderBlock->File;
      if (C.Fate == CopyFate::Made && C.LayoutOffset <= File && File < C.LayoutOffset + C.Length) {
        Text = " (copied there for area " + std::to_string(Area.Index) + ")";
      }
    }
  }
  return Text;
}

}  // namespace

const char *HeaderBlockFateName(HeaderBlockFate Fate) {
  switch (Fate) {
    case HeaderBlockFate::Placed:
      return "placed";
    case HeaderBlockFate::NoFile:
      return "no_file";
    case HeaderBlockFate::SectionType:
      return "section_type";
    case HeaderBlockFate::SectionGuid:
      return "section_guid";
    case HeaderBlockFate::BlockOutsideImage:
      return "block_outside_image";
    case HeaderBlockFate::NoRoom:
      return "no_room";
    case HeaderBlockFate::NoCapsuleGuid:
      return "no_capsule_guid";
  }
  return "";
}

void WriteHeaderBlockText(std::ostream &Out, const Inspection &Found) {
  if (!Found.HeaderBlock) return;
  const HeaderBlockPlan &P = *Found.HeaderBlock;
  Out << "Header block: the 4 KB at flash " << Hex(P.BlockFlashOffset, 6)
      << " (the first boot partition ends at " << Hex(P.End, 6)
      << (Found.Image.HasDescriptor() ? " by the descriptor" : " without a descriptor") << ")\n";
  Out << "  " << FateText(P) << (P.File ? FileArea(Found) : std::string()) << '\n';
}

}  // namespace capsuleprep
