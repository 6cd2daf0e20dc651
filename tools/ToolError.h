// The one kind of failure the tool reports as bad input: a message that
// names what is wrong, printed as a single line on stderr.
#pragma once

#include <stdexcept>
#include <string>

namespace capsuleprep {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string &Message) : std::runtime_error(Message) {}
};

}  // namespace capsuleprep
