// SPDX-License-Identifier: BSD-2-Clause-Patent
// 32-bit loads and stores at any byte address. Module data (GUIDs inside
// HOBs, names and images inside a capsule) has no alignment the module can
// rely on, so word-wise primitives read and write through these. The
// 4-byte built-in copy becomes a single move on both IA-32 and the host and
// never a library call.
#pragma once

#include "Base.h"

inline UINT32 ReadUnaligned32(CONST VOID *Buffer) {
  UINT32 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

inline VOID WriteUnaligned32(VOID *Buffer, UINT32 Value) { __builtin_memcpy(Buffer, &Value, sizeof(Value)); }
