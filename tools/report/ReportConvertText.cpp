// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of `convert`.
#include "ComponentName.h"
#include "LayoutCapsule.h"
#include "Findings.h"
#include "GuidText.h"
#include "HexFormat.h"
#include "Report.h"
#include "ReportConvert.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

bool SameTables(const std::vector<PublishedComponent> &A, const std::vector<PublishedComponent> &B) {
  if (A.size() != B.size()) return false;
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (A[Index].Name != B[Index].Name || A[Index].FlashOffset != B[Index].FlashOffset ||
        A[Index].Size != B[Index].Size || A[Index].Address != B[Index].Address) {
      return false;
    }
  }
  return true;
}

void WriteTableCheck(std::ostream &Out, const Conversion &C) {
  if (!C.Result.Components) {
    Out << "  note: the conversion published no component table\n";
  } else if (!C.Found.Run.Components || !SameTables(*C.Result.Components, *C.Found.Run.Components)) {
    Out << "  note: the conversion published another table:\n";
    WriteComponentRows(Out, *C.Result.Components);
  }
}

void WriteHeaderBlockResult(std::ostream &Out, const Conversion &C) {
  if (!C.Steps.HeaderBlock) return;
  if (!C.Found.HeaderBlock) WriteHeaderBlockText(Out, C.Found);
  Out << "  the module's placement returned " << StatusName(*C.Steps.HeaderBlock)
      << (*C.Steps.HeaderBlock == EFI_SUCCESS ? ": placed"
                                              : ": not placed (the conversion succeeds all the same)")
      << '\n';
}

void WriteCapsule(std::ostream &Out, const std::string &Output) {
  EFI_CAPSULE_HEADER H = LayoutCapsuleHeader();
  Out << "  layout capsule: CapsuleGuid " << GuidText(H.CapsuleGuid) << ", HeaderSize " << Hex(H.HeaderSize)
      << ", Flags " << Hex(H.Flags, 8) << ", CapsuleImageSize " << Hex(H.CapsuleImageSize) << '\n';
  Out << "  body: the layout image at " << Hex(kLayoutCapsuleHeaderSize) << " (" << Hex(LAYOUT_IMAGE_SIZE)
      << " bytes), then the flash image at " << Hex(kLayoutCapsuleHeaderSize + LAYOUT_IMAGE_SIZE) << " ("
      << Hex(FLASH_IMAGE_SIZE) << " bytes)\n";
  Out << "  wrote " << Output << ": " << Hex(kLayoutCapsuleSize) << " bytes\n";
}

}  // namespace

void WriteConversionStatusText(std::ostream &Out, const Inspection &Found, const ConversionSteps &Steps,
                               EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    Out << "Conversion: failed at " << ConversionFailure(Found, Steps, Status) << '\n';
  } else {
    Out << "Conversion: " << StatusName(Status) << '\n';
  }
  Out << "  steps, as the driver ran them:";
  for (size_t Index = 0; Index < Steps.Steps.size(); Index++) {
    const StepResult &S = Steps.Steps[Index];
    Out << (Index == 0 ? " " : ", ") << StepName(S.Step) << ' ' << StatusName(S.Status);
  }
  Out << '\n';
}

void WriteConvertText(std::ostream &Out, const Conversion &C, const std::string &Output) {
  WriteImageText(Out, C.Found);
  WritePlatformText(Out, C.Found);
  Out << '\n';
  WriteComponentTableText(Out, C.Found);
  WriteTableCheck(Out, C);
  Out << '\n';
  WriteRomLayoutText(Out, C.Found);
  if (C.Found.Plan) {
    Out << '\n';
    WriteAreaPlanText(Out, C.Found, C.Outcome ? &*C.Outcome : nullptr);
  }
  if (C.Found.HeaderBlock || C.Steps.HeaderBlock) {
    Out << '\n';
    WriteHeaderBlockText(Out, C.Found);
    WriteHeaderBlockResult(Out, C);
  }
  Out << '\n';
  WriteConversionStatusText(Out, C.Found, C.Steps, C.Result.Status);
  if (Output.empty()) {
    Out << "  nothing written\n";
  } else {
    WriteCapsule(Out, Output);
  }
  std::vector<Finding> Findings = FindConversionFindings(C);
  if (!Findings.empty()) {
    Out << "\nFindings\n";
    WriteFindingsText(Out, Findings);
  }
}

}  // namespace capsuleprep
