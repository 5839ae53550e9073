#pragma once

// How the material push reads the ERP's verdict, the synMaterialReturn text:
// a JSON object whose "success" member says whether the material was taken.

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"

namespace erp {

// Judges a decoded verdict object (members missing when decoding failed).
// "success" decides by its value:
//   - a text: exactly "0" refuses; any other text ("1", "", "00", " 0") accepts;
//   - a number: zero (0, -0, 0.0) refuses, any other accepts;
//   - a boolean: false refuses, true accepts;
//   - null, an array or an object, or no "success" at all: no verdict; it
//     fails with the whole answer `body` as the failure text (the push then
//     reports Delivery::kNoVerdict: the ERP may hold the material).
// A refusal by value fails with the "message" member when it is a text, with
// the empty text otherwise. Returns no failure when the material was taken.
base::Error JudgeMaterialVerdict(const nlohmann::json& verdict, std::string_view body);

// Decodes `ret` (the synMaterialReturn text) and judges it as above. A return
// that is not JSON, or breaks off, is judged from the members decoded before
// the break. A flat object of plain texts, the ERP's usual answer, is read
// without building a JSON tree. Safe from any thread.
base::Error JudgeMaterialReturn(std::string_view ret, std::string_view body);

}  // namespace erp
