// Writing an output file all at once: the bytes go to a temporary file in
// the target's directory, which is renamed into place only when it is
// complete, so a failed command never leaves a partial or stale-looking
// output behind.
//
// Only a regular file or a name that does not exist yet is ever replaced.
// A device, FIFO, socket or directory is refused, as is an output that is
// one of the command's inputs (the same file by device and inode). A
// symbolic link is written through: the file it finally names is replaced
// (under the same rules) and the link itself stays as it is. A replaced
// file keeps its permission bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace capsuleprep {

// Throws ToolError, naming the path and the reason, when Path may not be
// written: an empty name, a missing directory, a target that is not a
// regular file, a link chain that does not end, or the same file as one of
// Inputs. Commands call it before they run so that a bad output costs no
// work; WriteOutputFile checks again.
void CheckOutputFile(const std::string &Path, const std::vector<std::string> &Inputs = {});

// Throws ToolError as CheckOutputFile does, or when the bytes cannot be
// written; the target is then left as it was.
void WriteOutputFile(const std::string &Path, std::span<const uint8_t> Bytes,
                     const std::vector<std::string> &Inputs = {});

}  // namespace capsuleprep
