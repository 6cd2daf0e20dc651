// SPDX-License-Identifier: BSD-2-Clause-Patent
// `boot --target ovmf` without QEMU: the report helper's lines of a real
// core's end state read back, and held against the host machine's boot of
// the same capsule field by field; the files it needs named when missing.
// (The stage boots it in QEMU: target/ovmf-stage.py.)
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "Boot.h"
#include "TargetCompare.h"
#include "TargetFiles.h"
#include "TargetRun.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

// As the helper prints numbers: 0x and lower-case digits.
std::string Hex(uint64_t Value) {
  std::ostringstream Text;
  Text << "0x" << std::hex << Value;
  return Text.str();
}

// The lines the report helper prints for End, as on QEMU's debug console.
std::string HelperLines(const capsuleprep::BootRun &Run) {
  std::ostringstream Log;
  Log << "capsuleprep-target: end state\n";
  Log << "flash_controller command " << Hex(Run.Controller.Command) << " status " << Hex(Run.Controller.Status)
      << " decoding_off_read 0x0\n";
  Log << "boot_mode " << Hex(Run.End.BootMode) << '\n';
  for (const UPDATE_STATE &R : Run.End.UpdateStates) {
    Log << "update_state " << Hex(R.Phase) << ' ' << Hex(R.CapsuleImageSize) << ' ' << Hex(R.ImageBase) << ' '
        << Hex(R.HeaderSize) << '\n';
  }
  Log << "image_address_hob " << Hex(*Run.End.ImageAddressAfter) << '\n';
  if (Run.Components) {
    Log << "components " << Hex(Run.Components->size()) << '\n';
    for (const capsuleprep::PublishedComponent &C : *Run.Components) {
      std::ostringstream Name;
      for (char Byte : C.Name) {
        if (Byte == 0) break;
        Name << std::hex << (static_cast<unsigned>(Byte) & 0xFF);
      }
      Log << "component " << (Name.str().empty() ? "-" : Name.str()) << ' ' << Hex(C.FlashOffset) << ' '
          << Hex(C.Size) << ' ' << Hex(C.Address) << '\n';
    }
  }
  for (const host::CapsuleHobState &H : Run.End.CapsuleHobs) {
    Log << "capsule_hob " << Hex(H.BaseAddress) << ' ' << Hex(H.Length) << '\n';
  }
  Log << "capsuleprep-target: done\n";
  return Log.str();
}

struct Perturbation {
  const char *Name;
  std::function<void(std::string &Log, capsuleprep::TargetEnd &Target)> Apply;
  std::vector<std::string> Fields;  // the fields reported as differing
};

std::string Replaced(const std::string &Log, const std::string &Pattern, const std::string &With) {
  return std::regex_replace(Log, std::regex(Pattern), With, std::regex_constants::format_first_only);
}

std::vector<std::string> Fields(const std::vector<capsuleprep::TargetDifference> &Differences) {
  std::vector<std::string> Names;
  for (const auto &D : Differences) Names.push_back(D.Field);
  return Names;
}

TEST_F(ToolTest, TargetCompare_ReportsExactlyTheFieldsThatDiffer) {
  capsuleprep::Boot Host = capsuleprep::BootCapsule(
      capsuleprep::WrapFlashImage(capsuleprep::ReadImageFile(WriteSample())), {});
  const std::vector<Perturbation> Cases = {
      {"same end state", [](std::string &, capsuleprep::TargetEnd &) {}, {}},
      {"relocated elsewhere",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "capsule_hob 0x[0-9a-f]+", "capsule_hob 0x3d8b2000"); },
       {}},
      {"boot mode", [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "boot_mode 0x12", "boot_mode 0x0"); },
       {"boot_mode"}},
      {"a record lost",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "update_state 0x0 [^\n]*\n", ""); },
       {"update_states"}},
      {"capsule HOB length",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "(capsule_hob 0x[0-9a-f]+) 0x[0-9a-f]+", "$1 0x1000020"); },
       {"capsule_hob"}},
      {"image address",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "image_address_hob 0x[0-9a-f]+", "image_address_hob 0xfeff0000"); },
       {"image_address_hob"}},
      {"no table", [](std::string &Log, capsuleprep::TargetEnd &) { Log = std::regex_replace(Log, std::regex("component[^\n]*\n"), ""); },
       {"components"}},
      {"a component's size",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "(component [0-9a-f]+ 0x[0-9a-f]+) 0x[0-9a-f]+", "$1 0x1"); },
       {"components"}},
      {"status error bit left",
       [](std::string &Log, capsuleprep::TargetEnd &) { Log = Replaced(Log, "status 0x0", "status 0x2000"); },
       {"flash_controller"}},
      {"one byte of the capsule",
       [](std::string &, capsuleprep::TargetEnd &Target) { Target.EndCapsule[0x680020 + 0x10] ^= 1; },
       {"end_capsule"}},
      {"boot mode and the capsule cut short",
       [](std::string &Log, capsuleprep::TargetEnd &Target) {
         Log = Replaced(Log, "boot_mode 0x12", "boot_mode 0x0");
         Target.EndCapsule.resize(0x1000);
       },
       {"boot_mode", "end_capsule"}},
  };
  for (const Perturbation &Case : Cases) {
    std::string Log = HelperLines(Host.Run);
    capsuleprep::TargetEnd Bytes;
    Bytes.EndCapsule.assign(Host.Run.EndCapsule.begin(), Host.Run.EndCapsule.end());
    Case.Apply(Log, Bytes);
    capsuleprep::TargetEnd Target = capsuleprep::ParseEndState(Log);
    Target.End.ImageAddressBefore = Host.Run.End.ImageAddressBefore;
    Target.EndCapsule = std::move(Bytes.EndCapsule);
    EXPECT_EQ(Fields(capsuleprep::CompareEndStates(Host.Run, Target)), Case.Fields) << Case.Name << "\n" << Log;
  }
}

// What is missing is one line naming it, and nothing is printed on stdout.
TEST_F(ToolTest, Target_MissingFirmwareImageIsNamedInOneLine) {
  std::string Nowhere = PathOf("nowhere");
  setenv("CAPSULEPREP_TARGET_DIR", Nowhere.c_str(), 1);
  ToolResult Result = Run({"boot", "--target", "ovmf"});
  unsetenv("CAPSULEPREP_TARGET_DIR");
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  // Without QEMU installed the first thing missing is QEMU itself.
  bool NamesImage = Result.Err.find("no firmware image Ovmf32CodeWithCapsulePrep.fd in " + Nowhere) != std::string::npos;
  bool NamesQemu = Result.Err.find("no qemu-system-i386 on PATH (install Debian's qemu-system-x86)") != std::string::npos;
  EXPECT_TRUE(NamesImage || NamesQemu) << Result.Err;
  EXPECT_EQ(Run({"boot", "--target", "real-board"}).Status, 2);
}

// A QEMU that fails at once or never ends (stand-in programs on PATH): one
// line each, QEMU stopped, and nothing left in the temporary directory.
TEST_F(ToolTest, Target_FailedOrHungQemuIsOneLineAndLeavesNothing) {
  struct Case {
    const char *Name;
    const char *Script;
    const char *Message;
  };
  fs::create_directories(PathOf("bin"));
  fs::create_directories(PathOf("ovmf"));
  fs::create_directories(PathOf("tmp"));
  WriteFile("ovmf/Ovmf32CodeWithCapsulePrep.fd", std::vector<uint8_t>(0x1000, 0xFF));
  std::string Path = PathOf("bin") + ":" + std::getenv("PATH");
  for (const Case &C : {Case{"fails", "#!/bin/sh\necho 'qemu: cannot open the drive' >&2\nexit 1\n",
                             "QEMU ended (status 1) before the end-state report: qemu: cannot open the drive"},
                        Case{"hangs", "#!/bin/sh\nexec sleep 30\n",
                             "QEMU did not reach the end of PEI within 1 s; stopped it"}}) {
    std::string Qemu = PathOf("bin/qemu-system-i386");
    std::ofstream(Qemu) << C.Script;
    fs::permissions(Qemu, fs::perms::owner_all);
    setenv("CAPSULEPREP_TARGET_DIR", PathOf("ovmf").c_str(), 1);
    setenv("TMPDIR", PathOf("tmp").c_str(), 1);
    std::string SavedPath = std::getenv("PATH");
    setenv("PATH", Path.c_str(), 1);
    ToolResult Result = Run({"boot", "--target", "ovmf", "--target-timeout", "1"});
    setenv("PATH", SavedPath.c_str(), 1);
    unsetenv("TMPDIR");
    unsetenv("CAPSULEPREP_TARGET_DIR");
    EXPECT_EQ(Result.Status, 1) << C.Name;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << C.Name << ": " << Result.Err;
    EXPECT_NE(Result.Err.find(C.Message), std::string::npos) << C.Name << ": " << Result.Err;
    EXPECT_TRUE(fs::is_empty(PathOf("tmp"))) << C.Name;
  }
}

}  // namespace
}  // namespace tooltest
