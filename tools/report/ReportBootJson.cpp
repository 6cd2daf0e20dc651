// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON report of `boot`.
#include <nlohmann/json.hpp>

#include "GuidText.h"
#include "JsonValue.h"
#include "Report.h"
#include "ReportBoot.h"
#include "ReportConvert.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

Json RecordJson(const UPDATE_STATE &R) {
  return {{"phase", R.Phase},
          {"capsule_image_size", R.CapsuleImageSize},
          {"image_base", R.ImageBase},
          {"header_size", R.HeaderSize}};
}

Json HobJson(uint64_t Base, uint64_t Length) { return {{"base_address", Base}, {"length", Length}}; }

Json CapsuleJson(const Boot &B) {
  const EFI_CAPSULE_HEADER &H = B.Input.Header;
  return {{"form", B.Input.Form == CapsuleForm::Layout ? "layout" : "flash_image"},
          {"guid", GuidText(H.CapsuleGuid)},
          {"header_size", H.HeaderSize},
          {"flags", H.Flags},
          {"capsule_image_size", H.CapsuleImageSize},
          {"size", B.Input.Bytes.size()},
          {"address", B.Run.CapsuleAddress}};
}

void AddEndState(Json &Report, const Boot &B) {
  const host::BootResult &End = B.Run.End;
  Report["boot_mode"] = End.BootMode;
  Report["update_state"] = End.UpdateStates.empty() ? Json(nullptr) : RecordJson(End.UpdateStates.front());
  Report["capsule_hob"] = End.CapsuleHobs.empty()
                              ? Json(nullptr)
                              : HobJson(End.CapsuleHobs.front().BaseAddress, End.CapsuleHobs.front().Length);
  Report["image_address_hob"] = OrNull(End.ImageAddressAfter);
  Report["flash_controller"] = {{"command_before", B.Run.ControllerBefore},
                                {"command", B.Run.Controller.Command},
                                {"status", B.Run.Controller.Status}};
}

void AddDetails(Json &Report, const Boot &B, const std::string &Output) {
  const host::BootResult &End = B.Run.End;
  Json Records = Json::array();
  for (const UPDATE_STATE &R : End.UpdateStates) Records.push_back(RecordJson(R));
  Report["update_states"] = Records;
  Report["capsule_hob_before"] = HobJson(B.Run.CapsuleAddress, B.Input.Bytes.size());
  Report["image_address_hob_before"] = OrNull(End.ImageAddressBefore);
  Report["capsule"] = CapsuleJson(B);
  Report["converted"] = B.Run.Converted;
  if (B.Steps) {
    Report["failed_step"] = B.Steps->Failed ? Json(StepName(*B.Steps->Failed)) : Json(nullptr);
    Report["steps"] = StepsJson(*B.Steps);
  }
  Report["output"] = Output.empty() ? Json(nullptr) : Json(Output);
}

}  // namespace

Json EndStateJson(const Boot &B) {
  Json State = BootJson(B, std::string());
  Json End;
  for (const char *Key : {"status", "status_name", "refused", "boot_mode", "update_states", "capsule_hob",
                          "image_address_hob", "components", "converted", "flash_controller"}) {
    End[Key] = State[Key];
  }
  if (B.Run.Components.has_value() == false) End["components"] = nullptr;
  return End;
}

Json BootJson(const Boot &B, const std::string &Output) {
  Json Report = InspectJson(B.Found, B.Outcome ? &*B.Outcome : nullptr);
  Report["components"] = ComponentsJson(B.Run.Components.value_or(std::vector<PublishedComponent>{}));
  Report["memory_top"] = B.MemoryTop;
  Report["status"] = B.Refusal ? Json(nullptr) : Json(StatusCode32(B.Status));
  Report["status_name"] = B.Refusal ? Json(nullptr) : Json(StatusName(B.Status));
  Report["refused"] = B.Refusal ? Json(*B.Refusal) : Json(nullptr);
  Report["cmos_marker"] = B.Run.Settings.CmosMarker;
  AddEndState(Report, B);
  AddDetails(Report, B, Output);
  return Report;
}

}  // namespace capsuleprep
