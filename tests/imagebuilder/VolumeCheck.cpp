// SPDX-License-Identifier: BSD-2-Clause-Patent
// The comparison of UEFIExtract's report and dump with the builder's map.
#include "VolumeCheck.h"

#include <cstdio>

#include "ByteWriter.h"

namespace {

using imagebuilder::PlacedFile;
using imagebuilder::PlacedVolume;
using uefiextract::ItemInfo;
using uefiextract::ReportRow;
using uefiextract::Result;

// Messages that describe the sample truthfully rather than a fault: its TXE
// region is erased, and only the IBBL's top volume has a volume top file.
const char *const BenignMessages[] = {"ME region is empty", "not a single Volume Top File is found"};

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

bool EndsWith(const std::string &Text, const std::string &Tail) {
  return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

const ReportRow *RowAt(const Result &Found, const std::string &Type, uint64_t Base) {
  for (const ReportRow &Row : Found.Rows)
    if (Row.Type == Type && Row.Base == Base) return &Row;
  return nullptr;
}

const ItemInfo *InfoAt(const Result &Found, const std::string &Type, uint64_t Base) {
  for (const ItemInfo &Item : Found.Items) {
    auto Kind = Item.Fields.find("Type");
    if (Kind != Item.Fields.end() && Kind->second == Type && Item.Base() == Base) return &Item;
  }
  return nullptr;
}

// Each named verdict of the item must be present and read "..., valid".
void CheckVerdicts(const Result &Found, const std::string &Type, uint64_t Base,
                   const std::vector<std::string> &Keys, const std::string &What,
                   std::vector<std::string> &Problems) {
  const ItemInfo *Info = InfoAt(Found, Type, Base);
  if (Info == nullptr) {
    Problems.push_back(What + ": no info dumped");
    return;
  }
  for (const std::string &Key : Keys) {
    auto Verdict = Info->Fields.find(Key);
    if (Verdict == Info->Fields.end())
      Problems.push_back(What + ": no " + Key);
    else if (!EndsWith(Verdict->second, ", valid"))
      Problems.push_back(What + ": " + Key + " " + Verdict->second);
  }
}

void CheckFile(const Result &Found, const PlacedVolume &Volume, const PlacedFile &File,
               std::vector<std::string> &Problems) {
  uint64_t Base = Volume.FlashOffset + File.Offset;
  bool Pad = File.Type == EFI_FV_FILETYPE_FFS_PAD;
  std::string Name = Pad ? "Padding file" : imagebuilder::FormatGuid(File.Name);
  std::string What = "file " + Name + " at " + Hex(Base);
  const ReportRow *Row = RowAt(Found, "File", Base);
  if (Row == nullptr) {
    Problems.push_back(What + ": not reported");
    return;
  }
  if (Row->Name != Name) Problems.push_back(What + ": reported as " + Row->Name);
  if (Row->Size != File.Size)
    Problems.push_back(What + ": size " + Hex(Row->Size) + ", not " + Hex(File.Size));
  CheckVerdicts(Found, "File", Base, {"Header checksum", "Data checksum"}, What, Problems);
}

void CheckVolume(const Result &Found, const PlacedVolume &Volume, std::vector<std::string> &Problems) {
  std::string What = "volume of " + Volume.Owner + " at " + Hex(Volume.FlashOffset);
  const ReportRow *Row = RowAt(Found, "Volume", Volume.FlashOffset);
  if (Row == nullptr) {
    Problems.push_back(What + ": not reported");
    return;
  }
  if (Row->Size != Volume.Length)
    Problems.push_back(What + ": size " + Hex(Row->Size) + ", not " + Hex(Volume.Length));
  if (Row->Name != imagebuilder::FormatGuid(Volume.FileSystem))
    Problems.push_back(What + ": file system " + Row->Name);
  CheckVerdicts(Found, "Volume", Volume.FlashOffset, {"Checksum"}, What, Problems);
  for (const PlacedFile &File : Volume.Files) CheckFile(Found, Volume, File, Problems);
}

// Messages, files nobody placed, and invalid verdicts anywhere in the dump.
void CheckWhole(const Result &Found, size_t PlacedFiles, std::vector<std::string> &Problems) {
  for (const std::string &Message : Found.Messages) {
    bool Benign = false;
    for (const char *Known : BenignMessages) Benign = Benign || Message.find(Known) != std::string::npos;
    if (!Benign) Problems.push_back("UEFIExtract: " + Message);
  }
  size_t Reported = 0;
  for (const ReportRow &Row : Found.Rows) Reported += Row.Type == "File";
  if (Reported != PlacedFiles)
    Problems.push_back(std::to_string(Reported) + " files reported, " + std::to_string(PlacedFiles) +
                       " placed");
  for (const ItemInfo &Item : Found.Items)
    for (const auto &[Key, Value] : Item.Fields)
      if (Value.find("invalid") != std::string::npos)
        Problems.push_back(Item.Path + ": " + Key + ": " + Value);
}

}  // namespace

std::vector<std::string> CheckVolumes(const Result &Found, const std::vector<PlacedVolume> &Volumes) {
  if (!Found.Failure.empty()) return {Found.Failure};
  std::vector<std::string> Problems;
  size_t PlacedFiles = 0;
  for (const PlacedVolume &Volume : Volumes) {
    CheckVolume(Found, Volume, Problems);
    PlacedFiles += Volume.Files.size();
  }
  CheckWhole(Found, PlacedFiles, Problems);
  return Problems;
}
