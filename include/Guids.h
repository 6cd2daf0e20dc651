// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GUIDs of the module: the records it keeps in HOBs, the PPIs it installs
// or waits for, the capsule forms it accepts and the files and areas it looks
// up in a flash image. They are constant data.
#pragma once

#include "Uefi.h"

// update-state record (GUID HOB): {802B07EE-5421-40B6-A830-96BFDEF618B3}
inline constexpr EFI_GUID UpdateStateHobGuid = {0x802B07EE, 0x5421, 0x40B6, {0xA8, 0x30, 0x96, 0xBF, 0xDE, 0xF6, 0x18, 0xB3}};
// signal PPI installed by the post-memory pass: {2A6E902B-F1F3-4275-BC7B-40FD4B5481E7}
inline constexpr EFI_GUID PostMemoryPassPpiGuid = {0x2A6E902B, 0xF1F3, 0x4275, {0xBC, 0x7B, 0x40, 0xFD, 0x4B, 0x54, 0x81, 0xE7}};
// PPI whose installation triggers the image-address fix-up: {12025686-3984-466C-980B-8B5E89DA0319}
inline constexpr EFI_GUID FixupTriggerPpiGuid = {0x12025686, 0x3984, 0x466C, {0x98, 0x0B, 0x8B, 0x5E, 0x89, 0xDA, 0x03, 0x19}};
// PPI whose installation triggers capsule relocation: {7408D748-FC8C-4EE6-9288-C4BEC092A410}
inline constexpr EFI_GUID RelocationTriggerPpiGuid = {0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
// capsule whose body is the combined body: {4A3CA68B-7723-48FB-803D-578CC1FEC44D}
inline constexpr EFI_GUID LayoutCapsuleGuid = {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};
// capsule whose body begins with the 16 MB flash image: {B776A29B-CE40-49F0-ADCD-FC8A2CF1FD1C}
inline constexpr EFI_GUID FlashImageCapsuleGuid = {0xB776A29B, 0xCE40, 0x49F0, {0xAD, 0xCD, 0xFC, 0x8A, 0x2C, 0xF1, 0xFD, 0x1C}};
// another module's image-address HOB: {DAC3CB98-2295-412E-826D-FDEEA320CF31}
inline constexpr EFI_GUID ImageAddressHobGuid = {0xDAC3CB98, 0x2295, 0x412E, {0x82, 0x6D, 0xFD, 0xEE, 0xA3, 0x20, 0xCF, 0x31}};
// component table (GUID HOB): {B7EB4BB4-CE38-4BBE-A189-31EBBEB29DD9}
inline constexpr EFI_GUID ComponentTableHobGuid = {0xB7EB4BB4, 0xCE38, 0x4BBE, {0xA1, 0x89, 0x31, 0xEB, 0xBE, 0xB2, 0x9D, 0xD9}};
// FFS file that carries the ROM layout: {C91C3C17-FC74-46E5-BDBE-6F486A5A9F3C}
inline constexpr EFI_GUID RomLayoutFileGuid = {0xC91C3C17, 0xFC74, 0x46E5, {0xBD, 0xBE, 0x6F, 0x48, 0x6A, 0x5A, 0x9F, 0x3C}};
// freeform section sub-type of the ROM layout: {00781CA1-5DE3-405F-ABB8-379C3C076984}
inline constexpr EFI_GUID RomLayoutSectionGuid = {0x00781CA1, 0x5DE3, 0x405F, {0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84}};
// ROM area that receives the IBB tail: {2E23FCC7-FDEF-4748-805D-D330A23735A8}
inline constexpr EFI_GUID IbbTailAreaGuid = {0x2E23FCC7, 0xFDEF, 0x4748, {0x80, 0x5D, 0xD3, 0x30, 0xA2, 0x37, 0x35, 0xA8}};
// ROM area that receives the IBBL head: {A8EB8B5D-BC8E-4EDF-BE9B-63E7A502441C}
inline constexpr EFI_GUID IbblHeadAreaGuid = {0xA8EB8B5D, 0xBC8E, 0x4EDF, {0xBE, 0x9B, 0x63, 0xE7, 0xA5, 0x02, 0x44, 0x1C}};
// PPI present when the platform flashes the full image: {D35EDA81-07D0-4142-9409-B07233ED2D07}
inline constexpr EFI_GUID FullFlashImagePpiGuid = {0xD35EDA81, 0x07D0, 0x4142, {0x94, 0x09, 0xB0, 0x72, 0x33, 0xED, 0x2D, 0x07}};
// FFS file that receives the header block: {414D94AD-998D-47D2-BFCD-4E882241DE32}
inline constexpr EFI_GUID HeaderBlockFileGuid = {0x414D94AD, 0x998D, 0x47D2, {0xBF, 0xCD, 0x4E, 0x88, 0x22, 0x41, 0xDE, 0x32}};
// freeform section sub-type of the header-block file: {5A88641B-BBB9-4AA6-80F7-498AE407C31F}
inline constexpr EFI_GUID HeaderBlockSectionGuid = {0x5A88641B, 0xBBB9, 0x4AA6, {0x80, 0xF7, 0x49, 0x8A, 0xE4, 0x07, 0xC3, 0x1F}};
