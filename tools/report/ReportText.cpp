// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of `inspect`: image and platform, then the boot
// partitions, the module's component table, the ROM layout and the area
// plan.
#include <iomanip>

#include "Findings.h"
#include "HexFormat.h"
#include "Report.h"

namespace capsuleprep {
namespace {

const char *PpiSourceText(const std::string &Source) {
  if (Source == "option") return "given on the command line";
  if (Source == "descriptor") return "default: the image has a flash descriptor";
  return "default: the image has no flash descriptor";
}

const char *RegisterSourceText(const std::string &Source) {
  if (Source == "option") return "given on the command line";
  if (Source == "descriptor") return "default: from the descriptor's BIOS region word";
  return "default without a flash descriptor";
}

void Field(std::ostream &Out, const std::string &Name, const std::string &Value) {
  Out << "  " << std::left << std::setw(22) << Name << Value << '\n';
}

std::string RegionText(uint32_t Base, uint32_t Limit) {
  return Hex(Base, 6) + ".." + Hex(uint64_t{Limit} + 0xFFF, 6);
}

}  // namespace

void WriteImageText(std::ostream &Out, const Inspection &Found) {
  Out << "Image\n";
  Field(Out, "file", Found.Image.Path + " (16 MB)");
  if (Found.Image.HasDescriptor()) {
    uint32_t Word = Found.Image.DescriptorBiosRegionWord();
    Field(Out, "flash descriptor",
          "present, BIOS region word " + Hex(Word, 8) + ": " +
              RegionText((Word & 0xFFFF) << 12, (Word >> 16) << 12));
  } else {
    Field(Out, "flash descriptor", "none (no " + Hex(FLASH_DESCRIPTOR_SIGNATURE, 8) + " at 0x10)");
  }
  Field(Out, "placed at", Hex(Found.Run.ImageAddress, 8) + " in the host machine's memory");
  if (std::optional<std::string> Unlike = UnlikeFlashImage(Found)) {
    Field(Out, "warning", "this looks unlike a flash image: " + *Unlike + "; the module runs on it all the same");
  }
}

void WritePlatformText(std::ostream &Out, const Inspection &Found) {
  const Platform &P = Found.Settings;
  const ComponentTableRun &Run = Found.Run;
  Out << "Platform\n";
  Field(Out, "FullFlashImage PPI",
        std::string(P.FullFlashImagePpi ? "installed" : "not installed") + " (" + PpiSourceText(P.PpiSource) +
            ")");
  Field(Out, "BIOS region register",
        Hex(P.BiosRegionRegister, 8) + " (" + RegisterSourceText(P.RegisterSource) + ")");
  std::string Region = "base " + Hex(Run.BiosRegionBase, 6) + ", limit " + Hex(Run.BiosRegionLimit, 6) +
                       ": region " + RegionText(Run.BiosRegionBase, Run.BiosRegionLimit);
  Field(Out, "",
        Run.FixedLayout ? "not read with FixedLayout 1 (it holds " + Region + ")"
                        : "the module reads " + Region);
  if (Run.FixedLayout) {
    Field(Out, "FixedLayout", "1: boot partitions at 0x000000 and 0x400000");
  } else {
    Field(Out, "FixedLayout", "0: boot partitions at the BIOS region base and half the region further on");
  }
}

void WriteInspectText(std::ostream &Out, const Inspection &Found) {
  WriteImageText(Out, Found);
  WritePlatformText(Out, Found);
  for (const BootPartitionView &Partition : Found.BootPartitions) {
    Out << '\n';
    WriteBootPartitionText(Out, Partition);
  }
  Out << '\n';
  WriteComponentTableText(Out, Found);
  Out << '\n';
  WriteRomLayoutText(Out, Found);
  if (Found.Plan) {
    Out << '\n';
    WriteAreaPlanText(Out, Found);
  }
  if (Found.HeaderBlock) {
    Out << '\n';
    WriteHeaderBlockText(Out, Found);
  }
  std::vector<Finding> Findings = FindInspectionFindings(Found);
  if (!Findings.empty()) {
    Out << "\nFindings\n";
    WriteFindingsText(Out, Findings);
  }
}

}  // namespace capsuleprep
