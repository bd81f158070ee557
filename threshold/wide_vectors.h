// The hot loops, compiled for the baseline instruction set and for AVX2,
// the processor choosing at run time. Both compute the same integers and
// IEEE doubles (no contraction into fused multiply-adds), so the result
// does not depend on the machine. ENTROSPLIT_BASELINE_ONLY builds the
// baseline code alone, so that the tests can hold it to the same results
// on a machine that would pick AVX2.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ENTROSPLIT_BASELINE_ONLY)
#define ENTROSPLIT_X86_DISPATCH 1
#define WIDE_VECTORS [[gnu::target_clones("avx2", "default")]]
#else
#define ENTROSPLIT_X86_DISPATCH 0
#define WIDE_VECTORS
#endif
