// The hot loops, compiled for the baseline instruction set and for AVX2,
// the processor choosing at run time. Both compute the same integers and
// IEEE doubles (no contraction into fused multiply-adds), so the result
// does not depend on the machine.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WIDE_VECTORS [[gnu::target_clones("avx2", "default")]]
#else
#define WIDE_VECTORS
#endif
