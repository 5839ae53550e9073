#pragma once

// Making an arbitrary text fit a MariaDB text column: valid UTF-8, cut at a
// character boundary to the column's limits.
//
// What a column's declared length means (measured on MariaDB 10.11, utf8mb4,
// information_schema.COLUMNS):
// - VARCHAR(n) and CHAR(n) count characters: CHARACTER_MAXIMUM_LENGTH is n,
//   CHARACTER_OCTET_LENGTH 4n. VARCHAR(10) takes ten 4-byte characters.
// - The TEXT family counts bytes: for TEXT both lengths are 65,535, so a TEXT
//   column takes 65,535 ASCII characters but only 21,845 three-byte ones
//   (more fails with error 1406 in strict mode). TINYTEXT 255, MEDIUMTEXT
//   16,777,215 bytes.
// The `msg` columns easync writes its failure texts into are TEXT (utf8mb4) in
// demo/schema.sql, so their limit is 65,535 bytes. Callers therefore pass both
// limits (db::ReadColumnLimit reads them from the server) and the stricter one
// decides.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// No limit, for either argument of FitUtf8.
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// The replacement character U+FFFD in UTF-8 (3 bytes).
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// The characters a column's character set can hold, and how many bytes each
// takes there (db::ColumnLimit tells which applies to a column).
enum class Repertoire {
  kUnicode,  // every character, as many bytes as in UTF-8 (utf8mb4, binary)
  kBmp,      // up to U+FFFF, as many bytes as in UTF-8 (utf8mb3)
  kLatin1,   // the server's latin1: U+0000..7F, U+00A0..FF, the 27 letters
             // and signs cp1252 puts in 80..9F, and U+0081/8D/8F/90/9D; 1 byte each
  kAscii,    // U+0000..7F, 1 byte each (ascii)
  kOther,    // a set not known here: U+0000..7F counted at 4 bytes each, the
             // most any of the server's sets uses, so the byte limit holds
};

// What stands for a character the column's set cannot hold.
inline constexpr std::string_view kUnheldChar = "?";

// Returns `text` as valid UTF-8 of at most `max_chars` characters and at most
// `max_bytes` bytes. Each ill-formed sequence is replaced by one U+FFFD per
// maximal subpart, as the Unicode standard recommends (section 3.9): a lead
// byte followed by the longest run of continuation bytes that can still begin
// a valid sequence, or a single byte that cannot begin one. Overlong forms
// (C0, C1, E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points above
// U+10FFFF (F4 90.., F5..FF) are ill-formed. The cut falls after the last
// whole character that fits both limits; a U+FFFD counts as one character of
// 3 bytes. Valid text within the limits comes back unchanged.
//
// With a `repertoire` other than kUnicode, each character it lacks (a U+FFFD
// put in for bad bytes included) becomes kUnheldChar, and `max_bytes` counts
// bytes as the column's set stores them: a text that fits goes into such a
// column without a conversion error (1366) or a length error (1406).
std::string FitUtf8(std::string_view text, std::size_t max_chars, std::size_t max_bytes = kNoLimit,
                    Repertoire repertoire = Repertoire::kUnicode);

}  // namespace base
