// SPDX-License-Identifier: BSD-2-Clause-Patent
// Comparing the two end states; values are shown as firmware people read them.
#include "TargetCompare.h"

#include <algorithm>
#include <sstream>

#include "ComponentName.h"
#include "HexFormat.h"

namespace capsuleprep {
namespace {

std::string RecordsText(const std::vector<UPDATE_STATE> &Records) {
  std::ostringstream Text;
  for (const UPDATE_STATE &R : Records) {
    Text << (Text.tellp() > 0 ? ", " : "") << "{Phase " << R.Phase << ", CapsuleImageSize " << Hex(R.CapsuleImageSize)
         << ", ImageBase " << Hex(R.ImageBase, 8) << ", HeaderSize " << Hex(R.HeaderSize) << "}";
  }
  return Records.empty() ? "none" : Text.str();
}

bool SameRecords(const std::vector<UPDATE_STATE> &A, const std::vector<UPDATE_STATE> &B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const UPDATE_STATE &X, const UPDATE_STATE &Y) {
    return X.Phase == Y.Phase && X.CapsuleImageSize == Y.CapsuleImageSize && X.ImageBase == Y.ImageBase &&
           X.HeaderSize == Y.HeaderSize;
  });
}

std::string TableText(const std::optional<std::vector<PublishedComponent>> &Table) {
  if (!Table) return "none published";
  std::ostringstream Text;
  Text << Table->size() << " entries:";
  for (const PublishedComponent &C : *Table) {
    Text << " " << NameForTerminal(C.Name) << "@" << Hex(C.FlashOffset) << "+" << Hex(C.Size) << "->"
         << Hex(C.Address, 8);
  }
  return Text.str();
}

bool SameTable(const std::optional<std::vector<PublishedComponent>> &A,
               const std::optional<std::vector<PublishedComponent>> &B) {
  if (A.has_value() != B.has_value()) return false;
  if (!A) return true;
  return std::equal(A->begin(), A->end(), B->begin(), B->end(),
                    [](const PublishedComponent &X, const PublishedComponent &Y) {
                      return X.Name == Y.Name && X.FlashOffset == Y.FlashOffset && X.Size == Y.Size &&
                             X.Address == Y.Address;
                    });
}

std::string HobText(const std::vector<host::CapsuleHobState> &Hobs, uint32_t Incoming) {
  if (Hobs.empty()) return "none";
  const host::CapsuleHobState &H = Hobs.front();
  return "Length " + Hex(H.Length) + (H.BaseAddress == Incoming ? ", the incoming capsule" : ", relocated");
}

std::string OptionalText(const std::optional<uint64_t> &Value) { return Value ? Hex(*Value, 8) : "none"; }

std::string BytesText(std::span<const uint8_t> Bytes) { return Hex(Bytes.size()) + " bytes"; }

// The target's capsule as it differs from the host's: its size, and where
// the bytes first differ when the sizes agree; empty when they agree.
std::string BytesDifference(std::span<const uint8_t> Host, std::span<const uint8_t> Target) {
  if (Host.size() != Target.size()) return BytesText(Target);
  auto [H, T] = std::mismatch(Host.begin(), Host.end(), Target.begin());
  if (H == Host.end()) return {};
  return BytesText(Target) + ", the first that differs at offset " + Hex(static_cast<uint64_t>(H - Host.begin()));
}

}  // namespace

std::vector<TargetDifference> CompareEndStates(const BootRun &Host, const TargetEnd &Target) {
  std::vector<TargetDifference> Found;
  auto Differ = [&Found](const char *Field, bool Same, std::string HostText, std::string TargetText) {
    if (!Same) Found.push_back({Field, std::move(HostText), std::move(TargetText)});
  };
  const host::BootResult &H = Host.End, &T = Target.End;
  Differ("boot_mode", H.BootMode == T.BootMode, Hex(H.BootMode, 2), Hex(T.BootMode, 2));
  Differ("update_states", SameRecords(H.UpdateStates, T.UpdateStates), RecordsText(H.UpdateStates),
         RecordsText(T.UpdateStates));
  uint32_t Incoming = Host.CapsuleAddress;
  Differ("capsule_hob", HobText(H.CapsuleHobs, Incoming) == HobText(T.CapsuleHobs, Incoming),
         HobText(H.CapsuleHobs, Incoming), HobText(T.CapsuleHobs, Incoming));
  Differ("image_address_hob", H.ImageAddressAfter == T.ImageAddressAfter, OptionalText(H.ImageAddressAfter),
         OptionalText(T.ImageAddressAfter));
  Differ("components", SameTable(Host.Components, Target.Components), TableText(Host.Components),
         TableText(Target.Components));
  std::string Bytes = BytesDifference(Host.EndCapsule, Target.EndCapsule);
  Differ("end_capsule", Bytes.empty(), BytesText(Host.EndCapsule), Bytes);
  Differ("flash_controller", Host.Controller == Target.Controller,
         "command " + Hex(Host.Controller.Command, 4) + ", status " + Hex(Host.Controller.Status, 4),
         "command " + Hex(Target.Controller.Command, 4) + ", status " + Hex(Target.Controller.Status, 4));
  return Found;
}

}  // namespace capsuleprep
