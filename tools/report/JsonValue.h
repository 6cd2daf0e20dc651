// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the JSON reports share: a value the run may not have found, written
// as null when it is missing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace capsuleprep {

template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T> &Value) {
  return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
}

}  // namespace capsuleprep
