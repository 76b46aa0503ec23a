#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(SCANREPORT_NO_SIMD)
#define SCANREPORT_SSE2 1
#include <emmintrin.h>
#endif

namespace scanreport {

// Bit masks over blocks of bytes: bit i stands for byte i of the block.
// Finding line feeds and separators a block at a time keeps the scan of a
// long log near the speed of copying it; a search with a branch per byte is
// several times slower. Where SSE2 is missing (or SCANREPORT_NO_SIMD is
// defined, to test that case) plain code gives the same masks.

#if defined(SCANREPORT_SSE2)

inline std::uint32_t equal_mask16(const char* p, char c) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

#else

inline std::uint32_t equal_mask16(const char* p, char c) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= static_cast<std::uint32_t>(p[i] == c) << i;
  return mask;
}

#endif

// The bytes equal to `c` among the 32 or 64 at `p`, all of which must be
// readable.
inline std::uint32_t equal_mask32(const char* p, char c) { return equal_mask16(p, c) | (equal_mask16(p + 16, c) << 16); }
inline std::uint64_t equal_mask64(const char* p, char c) {
  return equal_mask32(p, c) | (std::uint64_t{equal_mask32(p + 32, c)} << 32);
}

}  // namespace scanreport
