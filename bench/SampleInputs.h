// SPDX-License-Identifier: BSD-2-Clause-Patent
// The builder's default sample as the benchmark programs take it: its
// description, its flash image's bytes and the flash-image capsule that
// carries them, each built once per program.
#pragma once

#include <cstdint>
#include <vector>

#include "CapsuleBuilder.h"
#include "Guids.h"
#include "SampleImage.h"

namespace bench {

inline const imagebuilder::SampleImage &Sample() {
  static const imagebuilder::SampleImage Value = imagebuilder::DefaultSampleImage();
  return Value;
}

inline const std::vector<uint8_t> &SampleBytes() {
  static const std::vector<uint8_t> Value = imagebuilder::BuildFlashImage(Sample().Description).Bytes;
  return Value;
}

inline const std::vector<uint8_t> &SampleCapsule() {
  static const std::vector<uint8_t> Value = imagebuilder::BuildCapsule(FlashImageCapsuleGuid, SampleBytes());
  return Value;
}

}  // namespace bench
