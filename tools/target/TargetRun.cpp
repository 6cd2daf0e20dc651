// SPDX-License-Identifier: BSD-2-Clause-Patent
// The target run: the scenario block and the capsule loaded into guest RAM
// before reset, QEMU as the target stage runs it, the end state read back.
#include "TargetRun.h"

#include <fstream>
#include <sstream>

#include "QemuRun.h"
#include "TargetScenarioBlock.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

constexpr const char *kDoneLine = "capsuleprep-target: done";

TARGET_SCENARIO ScenarioBlock(const CapsuleFile &Capsule, const Platform &Settings, const BootSettings &Boot) {
  TARGET_SCENARIO Block{};
  Block.Signature = TARGET_SCENARIO_SIGNATURE;
  Block.Flags = SCENARIO_CAPSULE_HOB | SCENARIO_IMAGE_ADDRESS_HOB | SCENARIO_FLASH_CONTROLLER | SCENARIO_HOLD_AT_END;
  if (Boot.CmosMarker) Block.Flags |= SCENARIO_CMOS_MARKER;
  if (Settings.FullFlashImagePpi) Block.Flags |= SCENARIO_FULL_FLASH_IMAGE_PPI;
  Block.CmosMarker = kBootCapsuleAddress;
  Block.CapsuleAddress = kBootCapsuleAddress;
  Block.CapsuleLength = Capsule.Bytes.size();
  Block.ImageAddress = kImageAddressBefore;
  Block.FixupTriggers = 1;
  Block.BiosRegionRegister = Settings.BiosRegionRegister;
  Block.ControllerCommand = Boot.ControllerCommand;
  return Block;
}

void WriteFile(const fs::path &Path, const void *Bytes, size_t Size) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(static_cast<const char *>(Bytes), static_cast<std::streamsize>(Size));
  if (!Out.flush()) throw ToolError("--target ovmf: cannot write " + Path.string());
}

std::vector<uint8_t> ReadBytes(const fs::path &Path) {
  std::error_code Error;
  std::vector<uint8_t> Bytes(fs::file_size(Path, Error));
  std::ifstream In(Path, std::ios::binary);
  if (Error || !In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()))) {
    throw ToolError("--target ovmf: cannot read the capsule QEMU saved");
  }
  return Bytes;
}

// A capsule HOB whose bytes lie below 4 GB, where QEMU can save them.
bool Saveable(const host::CapsuleHobState &Hob) {
  constexpr uint64_t Top = 0x100000000ull;
  return Hob.Length > 0 && Hob.BaseAddress < Top && Hob.Length <= Top - Hob.BaseAddress;
}

// QEMU's option syntax doubles a comma inside a value.
std::string OptionValue(const std::string &Text) {
  std::string Escaped;
  for (char C : Text) Escaped += C == ',' ? std::string(",,") : std::string(1, C);
  return Escaped;
}

// The run's own files are named relative to its directory, where QEMU runs.
std::vector<std::string> QemuArguments(const TargetFiles &Files) {
  return {"-machine", "q35,smm=on", "-accel", "tcg", "-m", "1024", "-display", "none", "-no-reboot",
          "-net", "none", "-serial", "null", "-monitor", "stdio",
          "-global", "driver=cfi.pflash01,property=secure,value=on",
          "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OptionValue(fs::absolute(Files.CodeImage).string()),
          "-drive", "if=pflash,format=raw,unit=1,file=vars.fd",
          "-debugcon", "file:debug.log", "-global", "isa-debugcon.iobase=0x402",
          "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
          "-device", "pci-testdev,addr=0d.0,multifunction=on", "-device", "secondary-vga,addr=0d.2",
          "-device", "loader,file=capsule.bin,addr=" + std::to_string(TARGET_CAPSULE_ADDRESS) + ",force-raw=on",
          "-device", "loader,file=scenario.bin,addr=" + std::to_string(TARGET_SCENARIO_ADDRESS) + ",force-raw=on"};
}

uint64_t Number(std::istringstream &Words) {
  std::string Word;
  Words >> Word;
  return std::stoull(Word, nullptr, 16);
}

PublishedComponent ComponentLine(std::istringstream &Words) {
  std::string Hex;
  Words >> Hex;
  COMPONENT_ENTRY Entry{};
  for (size_t I = 0; Hex != "-" && I + 1 < Hex.size() && I / 2 < sizeof(Entry.Name); I += 2) {
    Entry.Name[I / 2] = static_cast<char>(std::stoul(Hex.substr(I, 2), nullptr, 16));
  }
  Entry.FlashOffset = static_cast<uint32_t>(Number(Words));
  Entry.Size = static_cast<uint32_t>(Number(Words));
  Entry.Address = static_cast<uint32_t>(Number(Words));
  return FromEntry(Entry);
}

void ControllerLine(std::istringstream &Words, ControllerEnd &Controller) {
  for (std::string Name; Words >> Name;) {
    uint64_t Value = Number(Words);
    if (Name == "command") Controller.Command = static_cast<uint16_t>(Value);
    if (Name == "status") Controller.Status = static_cast<uint16_t>(Value);
  }
}

}  // namespace

TargetEnd ParseEndState(const std::string &Log) {
  TargetEnd Target;
  host::BootResult &End = Target.End;
  std::istringstream Lines(Log);
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream Words(Line);
    std::string Key;
    Words >> Key;
    if (Key == "boot_mode") {
      End.BootMode = static_cast<EFI_BOOT_MODE>(Number(Words));
    } else if (Key == "update_state") {
      UPDATE_STATE R{};
      R.Phase = static_cast<uint32_t>(Number(Words));
      R.CapsuleImageSize = static_cast<uint32_t>(Number(Words));
      R.ImageBase = static_cast<uint32_t>(Number(Words));
      R.HeaderSize = static_cast<uint32_t>(Number(Words));
      End.UpdateStates.push_back(R);
    } else if (Key == "capsule_hob") {
      uint64_t Base = Number(Words);
      End.CapsuleHobs.push_back({Base, Number(Words)});
    } else if (Key == "image_address_hob") {
      End.ImageAddressAfter = Number(Words);
    } else if (Key == "components") {
      Target.Components.emplace();
    } else if (Key == "component" && Target.Components) {
      Target.Components->push_back(ComponentLine(Words));
    } else if (Key == "flash_controller") {
      ControllerLine(Words, Target.Controller);
    }
  }
  return Target;
}

TargetEnd RunOnTarget(const TargetFiles &Files, const CapsuleFile &Capsule, const Platform &Settings,
                      const BootSettings &Boot, std::chrono::seconds Timeout) {
  TemporaryDirectory Work;
  fs::copy_file(Files.VarsTemplate, Work.Path() / "vars.fd");
  WriteFile(Work.Path() / "capsule.bin", Capsule.Bytes.data(), Capsule.Bytes.size());
  TARGET_SCENARIO Block = ScenarioBlock(Capsule, Settings, Boot);
  WriteFile(Work.Path() / "scenario.bin", &Block, sizeof(Block));
  auto Begin = std::chrono::steady_clock::now();
  QemuRun Qemu(Files.Qemu, QemuArguments(Files), Work.Path(), Timeout);
  TargetEnd Target = ParseEndState(Qemu.WaitForLine("debug.log", kDoneLine));
  Target.End.CapsuleAddresses = {kBootCapsuleAddress};
  Target.End.ImageAddressBefore = kImageAddressBefore;
  const std::vector<host::CapsuleHobState> &Hobs = Target.End.CapsuleHobs;
  if (!Hobs.empty() && Saveable(Hobs.front())) {
    Qemu.SaveMemoryAndQuit(Hobs.front().BaseAddress, Hobs.front().Length, "end-capsule.bin");
    Target.EndCapsule = ReadBytes(Work.Path() / "end-capsule.bin");
    if (Target.EndCapsule.size() != Hobs.front().Length) {
      throw ToolError("--target ovmf: QEMU saved " + std::to_string(Target.EndCapsule.size()) +
                      " bytes of the end capsule, not its " + std::to_string(Hobs.front().Length));
    }
  } else {
    Qemu.Quit();
  }
  Target.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  return Target;
}

}  // namespace capsuleprep
