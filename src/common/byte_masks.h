#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(SCANREPORT_NO_SIMD)
#define SCANREPORT_SSE2 1
#include <emmintrin.h>
#endif

namespace scanreport {

// The functions keep no state: any thread may call them at any time.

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

// Where the first of "&", "<", ">", the double quote and "'" lies among
// the `size` bytes at `p`, or `size` when none does.
inline std::size_t first_html_special(const char* p, std::size_t size) {
  std::size_t at = 0;
#if defined(SCANREPORT_SSE2)
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''))));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < size; ++at) {
    const char c = p[at];
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return at;
  }
  return size;
}

// The commas and the NUL bytes among the 32 bytes at `p`, all of which must
// be readable, read once for both.
struct CommaNulMasks {
  std::uint32_t commas;
  std::uint32_t nuls;
};

#if defined(SCANREPORT_SSE2)
inline CommaNulMasks comma_nul_masks32(const char* p) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_setzero_si128();
  const auto mask = [](__m128i bytes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)); };
  return CommaNulMasks{mask(_mm_cmpeq_epi8(low, comma)) | (mask(_mm_cmpeq_epi8(high, comma)) << 16),
                       mask(_mm_cmpeq_epi8(low, zero)) | (mask(_mm_cmpeq_epi8(high, zero)) << 16)};
}
#else
inline CommaNulMasks comma_nul_masks32(const char* p) {
  CommaNulMasks masks{0, 0};
  for (int i = 0; i < 32; ++i) {
    masks.commas |= static_cast<std::uint32_t>(p[i] == ',') << i;
    masks.nuls |= static_cast<std::uint32_t>(p[i] == '\0') << i;
  }
  return masks;
}
#endif

// The bytes equal to `c` among the 32 or 64 at `p`, all of which must be
// readable.
inline std::uint32_t equal_mask32(const char* p, char c) { return equal_mask16(p, c) | (equal_mask16(p + 16, c) << 16); }
inline std::uint64_t equal_mask64(const char* p, char c) {
  return equal_mask32(p, c) | (std::uint64_t{equal_mask32(p + 32, c)} << 32);
}

}  // namespace scanreport
