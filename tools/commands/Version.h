// The tool's version, printed by --version.
#pragma once

namespace capsuleprep {

inline constexpr const char *kToolVersion = "0.2.0";

}  // namespace capsuleprep
