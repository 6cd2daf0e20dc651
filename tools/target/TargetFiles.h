// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `boot --target ovmf` needs at run time, and where it finds it: the
// firmware image with the module and its helper PEIMs in one directory
// (CAPSULEPREP_TARGET_DIR when set; else share/capsuleprep/ovmf beside the
// installed program; else target/ovmf of the build tree the program is
// in), OVMF IA32's variable-store template, and qemu-system-i386.
#pragma once

#include <filesystem>
#include <string>

namespace capsuleprep {

struct TargetFiles {
  std::filesystem::path CodeImage;
  std::filesystem::path VarsTemplate;
  std::filesystem::path Qemu;
};

inline constexpr const char *kTargetCodeImageName = "Ovmf32CodeWithCapsulePrep.fd";
inline constexpr const char *kOvmfVarsTemplate = "/usr/share/OVMF/OVMF32_VARS_4M.fd";

// Throws ToolError naming the first thing missing and how to get it.
TargetFiles FindTargetFiles();

}  // namespace capsuleprep
