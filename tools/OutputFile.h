// Writing an output file all at once: the bytes go to a temporary file
// beside it, which is renamed over the target only when it is complete, so
// a failed command never leaves a partial or stale-looking output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace capsuleprep {

// Throws ToolError, naming the path, when the directory does not exist or
// the file cannot be written; the target is then left as it was.
void WriteOutputFile(const std::string &Path, std::span<const uint8_t> Bytes);

}  // namespace capsuleprep
