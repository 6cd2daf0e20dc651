// SPDX-License-Identifier: BSD-2-Clause-Patent
// The real core's verdict, in text and JSON.
#include "ReportTarget.h"

#include <iomanip>
#include <nlohmann/json.hpp>

namespace capsuleprep {

std::string DifferingFields(const std::vector<TargetDifference> &Differences) {
  std::string Fields;
  for (const TargetDifference &D : Differences) Fields += (Fields.empty() ? "" : ", ") + D.Field;
  return Fields;
}

void WriteTargetText(std::ostream &Out, const std::vector<TargetDifference> &Differences, double Seconds) {
  Out << '\n';
  if (Differences.empty()) {
    Out << "Real core: OVMF IA32's PEI core agrees with the host machine, field by field (QEMU run "
        << std::fixed << std::setprecision(1) << Seconds << " s)\n";
    return;
  }
  Out << "Real core: OVMF IA32's PEI core differs from the host machine in " << DifferingFields(Differences)
      << '\n';
  for (const TargetDifference &D : Differences) {
    Out << "  " << D.Field << ": host machine " << D.Host << "; real core " << D.Target << '\n';
  }
}

nlohmann::ordered_json TargetJson(nlohmann::ordered_json HostEnd, nlohmann::ordered_json TargetEnd,
                                  const std::vector<TargetDifference> &Differences, double Seconds) {
  nlohmann::ordered_json List = nlohmann::ordered_json::array();
  for (const TargetDifference &D : Differences) {
    List.push_back({{"field", D.Field}, {"host", D.Host}, {"target", D.Target}});
  }
  return {{"platform", "ovmf"},
          {"agrees", Differences.empty()},
          {"differences", List},
          {"host", std::move(HostEnd)},
          {"target", std::move(TargetEnd)},
          {"qemu_milliseconds", static_cast<int64_t>(Seconds * 1000)}};
}

}  // namespace capsuleprep
