// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of the component table as the module published it.
#include <algorithm>
#include <iomanip>

#include "Columns.h"
#include "ComponentName.h"
#include "HexFormat.h"
#include "Report.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

bool HasExtendedObb(const std::vector<PublishedComponent> &Components) {
  return std::any_of(Components.begin(), Components.end(),
                     [](const PublishedComponent &C) { return NameIs(C.Name, "ExtOBB"); });
}

}  // namespace

void WriteComponentRows(std::ostream &Out, const std::vector<PublishedComponent> &Components) {
  if (Components.empty()) {
    Out << "    (no entries)\n";
    return;
  }
  Out << "      #  name          flash offset  size        address\n";
  for (size_t Index = 0; Index < Components.size(); Index++) {
    const PublishedComponent &C = Components[Index];
    Out << "    " << std::right << std::setw(3) << Index << "  " << Cell(NameForTerminal(C.Name), 14)
        << Cell(Hex(C.FlashOffset, 6), 14) << Cell(Hex(C.Size, 8), 12) << Hex(C.Address, 8) << '\n';
  }
}

namespace {

void WriteOrder(std::ostream &Out, const Inspection &Found,
                const std::vector<PublishedComponent> &Components) {
  if (!HasExtendedObb(Components)) {
    Out << "  no \"ExtOBB\": the table stays in walk order, unadjusted\n";
    return;
  }
  Out << "  \"ExtOBB\" present: components that reach the extended OBB boundary "
      << Hex(ExtendedObbBoundary(Found), 6) << " continue in it; the table is sorted by flash offset\n";
}

void WriteCrossCheck(std::ostream &Out, const Inspection &Found, size_t Published) {
  uint64_t Walked = Found.BootPartitions[0].Yield + Found.BootPartitions[1].Yield;
  if (Walked != Published) {
    Out << "  note: the walk shown above accounts for " << Walked << " entries, the module's table holds "
        << Published << '\n';
  }
}

}  // namespace

void WriteComponentTableText(std::ostream &Out, const Inspection &Found) {
  const ComponentTableRun &Run = Found.Run;
  if (!Run.Components) {
    Out << "Component table: not published, BuildComponentTable returned " << StatusName(Run.Status) << '\n';
    return;
  }
  const std::vector<PublishedComponent> &Components = *Run.Components;
  Out << "Component table: " << Components.size() << " entries, as the module published it (HOB "
      << "ComponentTableHobGuid)\n";
  WriteComponentRows(Out, Components);
  WriteOrder(Out, Found, Components);
  WriteCrossCheck(Out, Found, Components.size());
  Out << "  status: " << StatusName(Run.Status) << '\n';
  if (Run.Ibb) {
    Out << "  IBB, where the ROM layout is looked for: " << Hex(Run.Ibb->first, 6) << ", "
        << Hex(Run.Ibb->second) << " bytes\n";
  } else {
    Out << "  IBB: not found (FindIbb returned EFI_NOT_FOUND)\n";
  }
}

}  // namespace capsuleprep
