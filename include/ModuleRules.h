// SPDX-License-Identifier: BSD-2-Clause-Patent
// Forced into every module source by the build (-include), before anything
// else: the module has no heap and no standard library, and the compiler
// refuses any use of them. Module headers never include this file, so host
// code that includes them stays ordinary C++.
#pragma once

#pragma GCC poison malloc calloc realloc free new delete std
