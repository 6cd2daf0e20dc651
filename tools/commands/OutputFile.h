// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing output files all at once, and only once the command has
// succeeded: the bytes go to an unnamed temporary file (O_TMPFILE) in the
// target's directory, which is given its name only when the command's
// report has been taken by standard output. A failed command, or one
// killed midway, leaves no partial, stale-looking or temporary file behind.
// Where the directory's file system has no unnamed files, a named
// temporary file with a short name of its own takes its place.
//
// Only a regular file or a name that does not exist yet is ever replaced,
// and a replacement is atomic (a rename). A device, FIFO, socket or
// directory is refused, as is an output that is one of the command's inputs
// (the same file by device and inode). A symbolic link is written through:
// the file it finally names is replaced (under the same rules) and the link
// itself stays as it is. A replaced file keeps its permission bits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capsuleprep {

// Throws ToolError, naming the path and the reason, when Path may not be
// written: an empty name, "-", a missing directory, a target that is not a
// regular file, a link chain that does not end, the file standard output
// writes to, or the same file as one of Inputs. Commands call it before they run so that a bad output costs no
// work; staging and putting in place check again.
void CheckOutputFile(const std::string &Path, const std::vector<std::string> &Inputs = {});

// How the bytes wait for their name.
enum class TemporaryKind {
  Unnamed,  // an O_TMPFILE file, or a named one where the file system has none
  Named,    // a named temporary file
};

class StagedOutput;

// The outputs of one command, written whole and waiting to be put in place.
// Those never put in place are removed when the list goes.
class OutputFiles {
 public:
  OutputFiles();
  ~OutputFiles();
  OutputFiles(const OutputFiles &) = delete;
  OutputFiles &operator=(const OutputFiles &) = delete;

  // Checks Path as CheckOutputFile does and writes Bytes to its temporary
  // file; throws ToolError when either fails, the target left as it was.
  void Stage(const std::string &Path, std::span<const uint8_t> Bytes, const std::vector<std::string> &Inputs = {},
             TemporaryKind Kind = TemporaryKind::Unnamed);

  // Puts every staged output in place, each checked again first; throws
  // ToolError at the first that cannot be.
  void PutInPlace();

  size_t Count() const { return Staged.size(); }

 private:
  std::vector<std::unique_ptr<StagedOutput>> Staged;
};

}  // namespace capsuleprep
