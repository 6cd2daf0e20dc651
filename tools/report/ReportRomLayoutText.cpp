// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of the ROM layout: where the module's search found it in
// the IBB and what its header states, or why there is none.
#include "HexFormat.h"
#include "Report.h"
#include "RomLayout.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

std::string IbbText(const RomLayoutSearch &L) {
  return "the IBB (" + Hex(L.IbbOffset, 6) + ", " + Hex(L.IbbSize) + " bytes)";
}

std::string FileText(const RomLayoutSearch &L, const RomLayoutFileView &File) {
  return "the file at flash " + Hex(File.FlashOffset, 6) + " (IBB offset " +
         Hex(File.FlashOffset - L.IbbOffset) + ")";
}

void WriteFound(std::ostream &Out, const RomLayoutSearch &L) {
  const RomLayoutFileView &File = *L.File;
  Out << "ROM layout: found in " << IbbText(L) << ", " << FileText(L, File) << '\n';
  Out << "  EntrySize " << File.EntrySize << ", EntryCount " << File.EntryCount << ": " << L.AreaCount
      << (L.AreaCount == 1 ? " area" : " areas") << ", records from flash "
      << Hex(File.FlashOffset + ROM_LAYOUT_RECORDS_OFFSET, 6) << '\n';
  if (File.EntrySize != 40) {
    Out << "  note: EntrySize is not 40; the records are read 40 bytes apart all the same\n";
  }
  if (L.AreaCount != File.EntryCount) {
    Out << "  note: EntryCount x EntrySize wraps at 32 bits (" << Hex(L.TotalSize)
        << "), so the conversion takes " << L.AreaCount << " areas\n";
  }
}

void WriteRefused(std::ostream &Out, const RomLayoutSearch &L) {
  const char *Search = RefusedForAreaCount(L) ? "the conversion's search returned" : "FindRomLayout returned";
  Out << "ROM layout: refused in " << IbbText(L) << ": " << Search << ' ' << StatusName(L.Status) << '\n';
  if (L.IbbSize == 0) {
    Out << "  the IBB's size is 0\n";
  } else if (!L.Refused) {
    Out << "  (the tool finds no ROM layout file at the positions the search examines)\n";
  } else if (L.Refused->EntrySize == 0) {
    Out << "  " << FileText(L, *L.Refused) << " states EntrySize 0\n";
  } else if (RefusedForAreaCount(L)) {
    Out << "  " << FileText(L, *L.Refused) << " gives " << L.AreaCount << " areas, more than the "
        << ROM_LAYOUT_MAX_AREAS << " a ROM layout holds\n";
  } else {
    uint64_t Room = uint64_t{L.IbbOffset} + L.IbbSize - L.Refused->FlashOffset - ROM_LAYOUT_RECORDS_OFFSET;
    Out << "  " << FileText(L, *L.Refused) << " states EntryCount " << L.Refused->EntryCount
        << ", whose 40-byte records run past the IBB's end (room for " << Room / 40 << ")\n";
  }
}

void WriteNotFound(std::ostream &Out, const RomLayoutSearch &L) {
  Out << "ROM layout: not found in " << IbbText(L) << ": FindRomLayout returned " << StatusName(L.Status)
      << '\n';
  if (L.Skipped) {
    Out << "  note: there is a ROM layout file at flash " << Hex(L.Skipped->FlashOffset, 6) << " (IBB offset "
        << Hex(L.Skipped->FlashOffset - L.IbbOffset)
        << "), but the search examines only IBB offsets from the IBB's size - 0x3C down in steps of 4, never "
           "0\n";
  }
}

}  // namespace

void WriteRomLayoutText(std::ostream &Out, const Inspection &Found) {
  const RomLayoutSearch &L = Found.Layout;
  if (!L.Searched) {
    Out << "ROM layout: not searched: "
        << (Found.Run.Components ? "no IBB (FindIbb returned EFI_NOT_FOUND)" : "no component table") << '\n';
  } else if (L.File) {
    WriteFound(Out, L);
  } else if (L.Status == EFI_INVALID_PARAMETER) {
    WriteRefused(Out, L);
  } else {
    WriteNotFound(Out, L);
  }
}

}  // namespace capsuleprep
