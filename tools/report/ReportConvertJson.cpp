// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON report of `convert`.
#include <nlohmann/json.hpp>

#include "LayoutCapsule.h"
#include "Findings.h"
#include "GuidText.h"
#include "Report.h"
#include "ReportConvert.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

Json HeaderBlockJson(const Conversion &C) {
  if (!C.Steps.HeaderBlock) return nullptr;
  EFI_STATUS Status = *C.Steps.HeaderBlock;
  return {{"status", StatusCode32(Status)},
          {"status_name", StatusName(Status)},
          {"placed", Status == EFI_SUCCESS},
          {"block_flash_offset", C.Steps.HeaderBlockFlashOffset}};
}

Json CapsuleJson() {
  EFI_CAPSULE_HEADER H = LayoutCapsuleHeader();
  return {{"guid", GuidText(H.CapsuleGuid)},
          {"header_size", H.HeaderSize},
          {"flags", H.Flags},
          {"capsule_image_size", H.CapsuleImageSize}};
}

}  // namespace

Json StepsJson(const ConversionSteps &Steps) {
  Json List = Json::array();
  for (const StepResult &S : Steps.Steps) {
    List.push_back({{"step", StepName(S.Step)},
                    {"status", StatusCode32(S.Status)},
                    {"status_name", StatusName(S.Status)}});
  }
  return List;
}

Json ConvertJson(const Conversion &C, const std::string &Output) {
  Json Report = InspectJson(C.Found, C.Outcome ? &*C.Outcome : nullptr);
  if (C.Result.Components) Report["components"] = ComponentsJson(*C.Result.Components);
  Report["status"] = StatusCode32(C.Result.Status);
  Report["status_name"] = StatusName(C.Result.Status);
  Report["failed_step"] = C.Steps.Failed ? Json(StepName(*C.Steps.Failed)) : Json(nullptr);
  Report["steps"] = StepsJson(C.Steps);
  Report["header_block"] = HeaderBlockJson(C);
  Report["capsule"] = CapsuleJson();
  Report["output"] = Output.empty() ? Json(nullptr) : Json(Output);
  Report["findings"] = FindingsJson(FindConversionFindings(C));
  return Report;
}

}  // namespace capsuleprep
