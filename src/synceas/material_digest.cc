/*
 * Encodes a material to JSON and hashes the bytes as they stand, so even a change in field order
 * alters the digest.
 */
#include "synceas/material_digest.h"

#include <cstdint>

#include "erp/json.h"

namespace synceas {

std::string DigestOf(std::string_view json) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : json) {
    // Without the cast, a negative char would sign-extend into the upper 56 bits.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit back, so leading zeros stay: 0x2f gives fourteen zeros, then 2f.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

std::string MaterialDigest(const erp::Parts& material) { return DigestOf(erp::Encode(material)); }

}  // namespace synceas
