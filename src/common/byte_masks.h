#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(SCANREPORT_NO_SIMD)
#define SCANREPORT_SSE2 1
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace scanreport {

// Bit masks over a block of 64 bytes: bit i stands for byte i of the block.
// Finding line feeds and separators through them, a block at a time, keeps
// the scan of a long log at memory speed; a byte-by-byte search with a
// branch per byte is several times slower. Where SSE2 is missing (or
// SCANREPORT_NO_SIMD is defined, to test that case) plain code gives the
// same masks.
inline constexpr std::size_t MaskBlock = 64;

// The masks a held line is scanned for.
struct LineMasks {
  std::uint64_t nul = 0;
  std::uint64_t comma = 0;
  std::uint64_t special = 0;  // "&", "<", ">", the double quote and "'"
};

#if defined(SCANREPORT_SSE2)

inline std::uint64_t equal_mask16(__m128i bytes, char c) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The bytes equal to `c` among the 64 at `p`, all of which must be readable.
inline std::uint64_t byte_mask(const char* p, char c) {
  std::uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) mask |= equal_mask16(load16(p + 16 * part), c) << (16 * part);
  return mask;
}

// The masks of the 64 bytes at `p`, all of which must be readable.
inline LineMasks line_masks(const char* p) {
  LineMasks masks;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = load16(p + 16 * part);
    const int shift = 16 * part;
    masks.nul |= equal_mask16(bytes, '\0') << shift;
    masks.comma |= equal_mask16(bytes, ',') << shift;
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''))));
    masks.special |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(special))) << shift;
  }
  return masks;
}

#else

// Without vector instructions: the high bit of each byte equal to `c`, gathered.
inline std::uint64_t equal_mask8(const char* p, char c) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
  const std::uint64_t high = ~(((x & low7) + low7) | x | low7);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= ((high >> (8 * i + 7)) & 1u) << i;
  return bits;
}

inline std::uint64_t byte_mask(const char* p, char c) {
  std::uint64_t mask = 0;
  for (int part = 0; part < 8; ++part) mask |= equal_mask8(p + 8 * part, c) << (8 * part);
  return mask;
}

// The masks of the 64 bytes at `p`, all of which must be readable.
inline LineMasks line_masks(const char* p) {
  LineMasks masks;
  for (int i = 0; i < 64; ++i) {
    const char c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '\0') masks.nul |= bit;
    if (c == ',') masks.comma |= bit;
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') masks.special |= bit;
  }
  return masks;
}

#endif

// The same for the first `size` (below 64) bytes at `p`; nothing past them is read.
inline std::uint64_t byte_mask_partial(const char* p, std::size_t size, char c) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < size; ++i) mask |= static_cast<std::uint64_t>(p[i] == c) << i;
  return mask;
}

// How far ahead of a sequential scan the bytes are asked for. The hardware
// fetches ahead only within a page; asking a page ahead keeps the scan of a
// mapped log close to memory speed.
inline constexpr std::size_t PrefetchDistance = 4096;

// Asks for the cache line at `p` to be brought in; a hint, never a fault.
inline void prefetch(const char* p) {
#if defined(SCANREPORT_SSE2)
  _mm_prefetch(p, _MM_HINT_T0);
#else
  static_cast<void>(p);
#endif
}

}  // namespace scanreport
