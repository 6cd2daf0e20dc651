// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of `boot`: what happened, in the order it happened.
#include <iomanip>

#include "Columns.h"
#include "GuidText.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "PeiCore.h"
#include "Report.h"
#include "ReportBoot.h"
#include "ReportConvert.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

const char *FormText(CapsuleForm Form) {
  return Form == CapsuleForm::Layout ? "layout capsule" : "flash-image capsule";
}

void WriteCapsule(std::ostream &Out, const Boot &B) {
  const EFI_CAPSULE_HEADER &H = B.Input.Header;
  Out << "Boot: a flash-update boot of " << B.Input.Path << " on " << B.Run.Where << '\n';
  Out << "  capsule            " << FormText(B.Input.Form) << " (" << GuidText(H.CapsuleGuid)
      << "), HeaderSize " << Hex(H.HeaderSize) << ", Flags " << Hex(H.Flags, 8) << ", CapsuleImageSize "
      << Hex(H.CapsuleImageSize) << '\n';
  Out << "  placed at          " << Hex(B.Run.CapsuleAddress, 8) << ", " << Hex(B.Input.Bytes.size())
      << (B.Run.Settings.CmosMarker ? " bytes; the CMOS marker names it" : " bytes; no CMOS marker (a normal boot)")
      << "; its flash image at " << Hex(B.Run.ImageAddress, 8) << '\n';
  Out << "  trigger PPIs       the Master Boot Mode PPI before the first call (relocation runs as intake\n"
      << "                     registers it), the fix-up trigger after the second call\n";
}

void WriteBootMode(std::ostream &Out, const Boot &B) {
  EFI_BOOT_MODE Mode = B.Run.End.BootMode;
  Out << "Boot mode: " << Hex(Mode, 2)
      << (Mode == BOOT_ON_FLASH_UPDATE ? " BOOT_ON_FLASH_UPDATE (the pre-memory pass found the CMOS marker)"
                                       : "")
      << '\n';
}

void WriteRecords(std::ostream &Out, const Boot &B) {
  const std::vector<UPDATE_STATE> &Records = B.Run.End.UpdateStates;
  Out << "Update-state records (UpdateStateHobGuid), in HOB order: " << Records.size() << '\n';
  Out << "      #  phase  CapsuleImageSize  ImageBase   HeaderSize\n";
  for (size_t Index = 0; Index < Records.size(); Index++) {
    const UPDATE_STATE &R = Records[Index];
    Out << "    " << std::right << std::setw(3) << Index << "  " << Cell(std::to_string(R.Phase), 7)
        << Cell(Hex(R.CapsuleImageSize, 8), 18) << Cell(Hex(R.ImageBase, 8), 12) << Hex(R.HeaderSize)
        << (Index == 0 ? "   <- the record every reader takes" : "") << '\n';
  }
  if (!Records.empty()) {
    const UPDATE_STATE &First = Records.front();
    Out << "  incoming flash image named: ImageBase + HeaderSize = "
        << Hex(First.ImageBase + First.HeaderSize, 8) << '\n';
  }
}

std::string HobText(uint64_t Base, uint64_t Length) {
  return "BaseAddress " + Hex(Base, 8) + ", Length " + Hex(Length);
}

void WriteCapsuleHob(std::ostream &Out, const Boot &B) {
  Out << "Capsule HOB\n";
  Out << "  before  " << HobText(B.Run.CapsuleAddress, B.Input.Bytes.size()) << ": the capsule as placed\n";
  if (B.Run.End.CapsuleHobs.empty()) return;
  const host::CapsuleHobState &After = B.Run.End.CapsuleHobs.front();
  Out << "  after   " << HobText(After.BaseAddress, After.Length);
  if (B.Refusal) {
    Out << ": the module refused the capsule (" << *B.Refusal << ")\n";
    return;
  }
  if (B.Input.Form == CapsuleForm::Layout) {
    Out << ": accepted in place; its header's CapsuleImageSize no longer counts the 16 MB image\n";
    return;
  }
  Out << ": relocated into runtime pages, " << Hex(After.Length - B.Input.Bytes.size()) << " bytes longer\n";
  Out << "  the copy holds the header as it came, then "
      << (B.Run.Converted ? "the combined body: the layout image, then the flash image\n"
                          : "what relocation copied and bytes nothing wrote: the conversion failed\n");
}

void WriteTable(std::ostream &Out, const Boot &B) {
  if (!B.Run.Components) {
    Out << "Component table: none published\n";
    return;
  }
  Out << "Component table (ComponentTableHobGuid): " << B.Run.Components->size()
      << " entries, as the boot published it for the flash image at " << Hex(B.Run.ImageAddress, 8) << '\n';
  WriteComponentRows(Out, *B.Run.Components);
}

void WritePlan(std::ostream &Out, const Boot &B) {
  WriteRomLayoutText(Out, B.Found);
  if (B.Found.Plan) {
    Out << '\n';
    WriteAreaPlanText(Out, B.Found, B.Outcome ? &*B.Outcome : nullptr);
    if (B.Input.Form == CapsuleForm::Layout) {
      Out << "  (a layout capsule is not converted: the outcome is its own layout image against the plan)\n";
    }
  }
  if (B.Found.HeaderBlock) {
    Out << '\n';
    WriteHeaderBlockText(Out, B.Found);
  }
}

void WriteImageAddress(std::ostream &Out, const Boot &B) {
  const host::BootResult &End = B.Run.End;
  auto Text = [](const std::optional<uint64_t> &Value) {
    return Value ? Hex(*Value, 8) : std::string("none");
  };
  Out << "Image-address HOB (ImageAddressHobGuid)\n";
  Out << "  before  " << Text(End.ImageAddressBefore) << ": as the other module created it\n";
  Out << "  after   " << Text(End.ImageAddressAfter);
  if (End.ImageAddressAfter == End.ImageAddressBefore) {
    Out << ": unchanged\n";
  } else {
    Out << ": the incoming flash image, published by the fix-up\n";
  }
}

void WriteController(std::ostream &Out, const Boot &B) {
  Out << "Flash controller: command " << Hex(B.Run.ControllerBefore, 4) << " before, "
      << Hex(B.Run.Controller.Command, 4) << " after; status " << Hex(B.Run.Controller.Status, 4) << " after\n";
}

// What the capsule written is: the end of PEI's capsule, not one to boot
// again as it stands.
void WriteOutput(std::ostream &Out, const Boot &B, const std::string &Output) {
  Out << "wrote " << Output << ": the capsule as the capsule HOB describes it, "
      << Hex(B.Run.EndCapsule.size()) << " bytes\n";
  uint32_t Size = B.Input.Header.CapsuleImageSize;
  if (B.Input.Form == CapsuleForm::FlashImage) {
    Out << "  note: its header is the incoming one (FlashImageCapsuleGuid, CapsuleImageSize " << Hex(Size)
        << "): booted again, its layout image would be taken for the flash image\n";
  } else {
    Out << "  note: intake left its header's CapsuleImageSize at " << Hex(Size - FLASH_IMAGE_SIZE)
        << ": booted again, the module would refuse it\n";
  }
}

}  // namespace

void WriteBootText(std::ostream &Out, const Boot &B, const std::string &Output) {
  WriteCapsule(Out, B);
  if (std::optional<std::string> Unlike = UnlikeFlashImage(B.Found)) {
    Out << "  warning            its flash image looks unlike one: " << *Unlike << "; the module runs on it all the same\n";
  }
  WritePlatformText(Out, B.Found);
  Out << "  " << std::left << std::setw(22) << "memory top" << Hex(B.MemoryTop, 8) << " ("
      << (B.MemoryTopGiven ? "given on the command line" : "default") << "): permanent memory "
      << Hex(host::PeiCoreConfig{}.MemoryBase, 8) << ".." << Hex(B.MemoryTop, 8) << '\n';
  Out << '\n';
  WriteBootMode(Out, B);
  Out << '\n';
  WriteRecords(Out, B);
  Out << '\n';
  WriteCapsuleHob(Out, B);
  Out << '\n';
  WriteTable(Out, B);
  Out << '\n';
  WritePlan(Out, B);
  if (B.Steps && !B.Refusal) {
    Out << '\n';
    WriteConversionStatusText(Out, B.Found, *B.Steps, B.Status);
  }
  Out << '\n';
  WriteImageAddress(Out, B);
  Out << '\n';
  WriteController(Out, B);
  Out << '\n' << "Status: " << (B.Refusal ? "refused: " + *B.Refusal : StatusName(B.Status)) << '\n';
  if (!Output.empty()) WriteOutput(Out, B, Output);
}

}  // namespace capsuleprep
