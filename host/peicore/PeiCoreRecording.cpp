// SPDX-License-Identifier: BSD-2-Clause-Patent
// The record of the module's service calls, and the faults planned for
// them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PeiCore.h"
#include "PhysicalMemory.h"

namespace host {

const char *ServiceName(Service S) {
  switch (S) {
    case Service::InstallPpi:
      return "InstallPpi";
    case Service::LocatePpi:
      return "LocatePpi";
    case Service::NotifyPpi:
      return "NotifyPpi";
    case Service::GetBootMode:
      return "GetBootMode";
    case Service::SetBootMode:
      return "SetBootMode";
    case Service::GetHobList:
      return "GetHobList";
    case Service::CreateHob:
      return "CreateHob";
    case Service::AllocatePages:
      return "AllocatePages";
    case Service::AllocatePool:
      return "AllocatePool";
    case Service::RegisterForShadow:
      return "RegisterForShadow";
  }
  return "unknown service";
}

size_t PeiCore::CallCount(Service S) const {
  return static_cast<size_t>(
      std::count_if(Recorded.begin(), Recorded.end(), [S](const ServiceCall &Call) { return Call.Which == S; }));
}

void PeiCore::FailCall(Service S, unsigned Nth, EFI_STATUS Status) {
  if (Nth == 0) {
    std::fprintf(stderr, "host core: calls to fail are counted from 1\n");
    std::abort();
  }
  Faults.push_back({S, CallsMade[static_cast<size_t>(S)] + Nth, Status});
}

size_t PeiCore::BeginCall(Service Which, std::vector<uint64_t> Arguments, std::optional<EFI_GUID> Guid,
                          std::optional<EFI_STATUS> &Fault) {
  uint64_t Call = ++CallsMade[static_cast<size_t>(Which)];
  auto Planned = std::find_if(Faults.begin(), Faults.end(),
                              [&](const PlannedFault &F) { return F.Which == Which && F.Call == Call; });
  Fault.reset();
  if (Planned != Faults.end()) {
    Fault = Planned->Status;
    Faults.erase(Planned);
  }
  Recorded.push_back({Which, std::move(Arguments), Guid, EFI_SUCCESS});
  return Recorded.size() - 1;
}

EFI_STATUS PeiCore::EndCall(size_t Record, EFI_STATUS Result) {
  // The record may be gone if the host cleared the calls from a callback.
  if (Record < Recorded.size()) {
    Recorded[Record].Result = Result;
  }
  return Result;
}

uint64_t PeiCore::ArgumentOf(const void *Pointer) const {
  return Mem.Contains(Pointer) ? Mem.AddressOf(Pointer) : reinterpret_cast<uintptr_t>(Pointer);
}

}  // namespace host
