// SPDX-License-Identifier: BSD-2-Clause-Patent
// Gathering the findings, and their JSON and text.
#include "Findings.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Conversion.h"
#include "FindingsParts.h"
#include "StatusName.h"

namespace capsuleprep {

FindingNumbers::FindingNumbers()
    : Value(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
FindingNumbers::FindingNumbers(nlohmann::ordered_json Object)
    : Value(std::make_unique<nlohmann::ordered_json>(std::move(Object))) {}
FindingNumbers::FindingNumbers(const FindingNumbers &Other)
    : Value(std::make_unique<nlohmann::ordered_json>(*Other.Value)) {}
FindingNumbers::FindingNumbers(FindingNumbers &&Other) noexcept = default;
FindingNumbers &FindingNumbers::operator=(const FindingNumbers &Other) {
  if (this != &Other) Value = std::make_unique<nlohmann::ordered_json>(*Other.Value);
  return *this;
}
FindingNumbers &FindingNumbers::operator=(FindingNumbers &&Other) noexcept = default;
FindingNumbers::~FindingNumbers() = default;

std::vector<Finding> FindInspectionFindings(const Inspection &Found) {
  std::vector<Finding> Findings;
  if (std::optional<std::string> Unlike = UnlikeFlashImage(Found)) {
    Findings.push_back(
        {Severity::Warning,
         "unlike_flash_image",
         nlohmann::ordered_json{
             {"descriptor", false},
             {"boot_partitions", {Found.BootPartitions[0].FlashOffset, Found.BootPartitions[1].FlashOffset}}},
         "the image looks unlike a flash image: " + *Unlike + "; the module ran on it all the same",
         {}});
  }
  AddComponentFindings(Found, Findings);
  AddRomLayoutFindings(Found, Findings);
  AddAreaFindings(Found, Findings);
  AddHeaderBlockFindings(Found, Findings);
  return Findings;
}

std::vector<Finding> FindConversionFindings(const Conversion &C) {
  std::vector<Finding> Findings;
  if (EFI_ERROR(C.Result.Status)) {
    Finding F;
    F.Code = "conversion_failed";
    F.Numbers = nlohmann::ordered_json{
        {"status", StatusCode32(C.Result.Status)},
        {"status_name", StatusName(C.Result.Status)},
        {"failed_step", C.Steps.Failed ? nlohmann::ordered_json(StepName(*C.Steps.Failed))
                                       : nlohmann::ordered_json(nullptr)}};
    F.Text = "the conversion failed at " + ConversionFailure(C);
    Findings.push_back(std::move(F));
  }
  std::vector<Finding> Rest = FindInspectionFindings(C.Found);
  Findings.insert(Findings.end(), Rest.begin(), Rest.end());
  return Findings;
}

size_t CountOf(const std::vector<Finding> &Findings, Severity Level) {
  return static_cast<size_t>(std::count_if(Findings.begin(), Findings.end(),
                                           [Level](const Finding &F) { return F.Level == Level; }));
}

nlohmann::ordered_json FindingsJson(const std::vector<Finding> &Findings) {
  nlohmann::ordered_json List = nlohmann::ordered_json::array();
  for (const Finding &F : Findings) {
    nlohmann::ordered_json Entry = {{"severity", F.Level == Severity::Problem ? "problem" : "warning"},
                                    {"code", F.Code}};
    for (const auto &[Key, Value] : F.Numbers.Object().items()) Entry[Key] = Value;
    Entry["areas"] = F.Areas;
    Entry["message"] = F.Text;
    List.push_back(std::move(Entry));
  }
  return List;
}

void WriteFindingsText(std::ostream &Out, const std::vector<Finding> &Findings) {
  for (const Finding &F : Findings) {
    Out << (F.Level == Severity::Problem ? "problem: " : "warning: ") << F.Text << '\n';
  }
}

}  // namespace capsuleprep
