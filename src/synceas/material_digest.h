#pragma once

// A short fingerprint of what a material push sends: the FNV-1a 64-bit hash
// of the material's JSON, as 16 lower-case hex digits. Two materials with the
// same JSON have the same digest; the batch compares the digest of a record
// as it reads now with the one the ERP refused, to send it again at once when
// someone mended it. Not a secure hash: it only tells a change.

#include <string>
#include <string_view>

#include "erp/material_push.h"

namespace synceas {

// The digest of `json`.
std::string DigestOf(std::string_view json);

// The digest of the JSON the material push sends for `material`.
std::string MaterialDigest(const erp::Parts& material);

}  // namespace synceas
