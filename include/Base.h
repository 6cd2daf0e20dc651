// SPDX-License-Identifier: BSD-2-Clause-Patent
// Base types of the module, taken from compiler built-ins as UEFI's own
// headers do, so that no module source needs a standard-library header.
//
// The module is freestanding: no heap, no exceptions, no RTTI, no writable
// static data and no standard library. ModuleRules.h enforces what the
// compiler can; the target build's object check enforces the rest.
#pragma once

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef void VOID;

#define CONST const
#define IN
#define OUT
#define OPTIONAL

#ifndef NULL
#define NULL nullptr
#endif

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Calling convention of PI interfaces: cdecl on IA-32, the platform default
// elsewhere.
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

#if defined(__i386__)
static_assert(sizeof(UINTN) == 4, "the module's target is 32-bit");
#endif
static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8,
              "fixed-width base types");
static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is the native pointer width");
