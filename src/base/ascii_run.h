#pragma once

// Skipping runs of plain ASCII text sixteen bytes at a time: the inner loops
// of the answer scanner, the JSON writer and the outcome files' line format
// spend most of their time on bytes that need no look of their own.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

// The first byte of [p, end) at or after which the next sixteen bytes are not
// all "plain": ASCII from `lo` (at least 0x01) up to 0x7F, none of them one of
// `except`. Bytes after the returned position are left to the caller's own
// byte-by-byte loop, which decides exactly where the run ends: this only
// skips whole blocks it is sure of, so the caller's loop may accept more than
// this does (a tab, a line feed) but must accept at least this. Without SSE2
// it skips nothing.
template <char... except>
inline const char* SkipPlainAscii(const char* p, const char* end, char lo) {
#if defined(__SSE2__)
  // Bytes from 0x80 on are negative as signed chars, below any `lo`.
  const __m128i below = _mm_set1_epi8(static_cast<char>(lo - 1));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i plain = _mm_cmpgt_epi8(v, below);
    ((plain = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(except)), plain)), ...);
    if (_mm_movemask_epi8(plain) != 0xFFFF) return p;
    p += 16;
  }
#else
  (void)end;
  (void)lo;
#endif
  return p;
}

}  // namespace base
