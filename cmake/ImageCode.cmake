# SPDX-License-Identifier: BSD-2-Clause-Patent
# The code generation of the shipped IA-32 image, in one list: the module's
# sources in the target build (arch/ia32) and in the bench-ia32 preset's
# i386 process are compiled with these, so what is measured is what ships.
# Optimized for size, as PEI code that runs in place lives in flash; no SSE
# or MMX registers, which a PEI core need not have enabled; and the
# primitives' variants that such code runs, chosen by name: the block sweeps
# in general registers (support/BlockScan.h) and the forward copy by string
# instructions (support/ForwardCopy.h).
set(CAPSULEPREP_IMAGE_CODE_OPTIONS
    -Os -ffreestanding -fno-builtin -fno-stack-protector -mno-sse -mno-mmx
    -DCAPSULEPREP_DWORD_SWEEP -DCAPSULEPREP_STRING_COPY)
