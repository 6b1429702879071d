#pragma once
// Which of the wide loops are built. The hot scanners look at 16 bytes at a time with SSE2
// (every x86-64 machine has it) and at 8 bytes at a time as one word on little-endian hosts;
// each has a plain loop beside it for the other machines. A build with VARN_SCALAR=ON keeps
// only the plain loops, so that their tests run on this machine too.
#include <bit>

#if defined(__SSE2__) && !defined(VARN_SCALAR)
#define VARN_SSE2 1
#include <emmintrin.h>
#else
#define VARN_SSE2 0
#endif

namespace utils {

#ifdef VARN_SCALAR
inline constexpr bool kWordLoops = false;
#else
inline constexpr bool kWordLoops = std::endian::native == std::endian::little;
#endif

}  // namespace utils
