// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsuleprep command line: its commands, its error reporting and exit
// statuses, as a function the program and the tests both call.
//
// Exit status: 0 done; 1 bad input (the file, its contents, a capsule the
// module refuses, an output that cannot be written), with one line on
// stderr naming it, or a conversion that failed, whose report is printed
// before that line; 2 a command line that does not parse, also one line;
// 3 an internal failure.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace capsuleprep {

// Arguments exclude the program name. Reports go to Out, errors to Err.
int RunTool(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err);

// For the program, before RunTool: SIGPIPE ignored, so that a closed pipe
// is a write error (EPIPE) like any other; and descriptors 0 to 2 held open
// on /dev/null when the program was started without them, so that no file
// it opens takes their place. When standard output was closed it says so
// in one line on Err and returns false: the program then stops, having
// written nothing.
bool PrepareStandardStreams(std::ostream &Err);

}  // namespace capsuleprep
