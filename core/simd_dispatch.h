#pragma once
// Loops built once per vector instruction set and called in the build simd_level() names.
//
// GCC's target_clones picks a clone from the processor alone, so the diagnostic VORTA_SIMD
// could not steer it; instead a file of loop templates is built three times,
//   #define VORTA_SIMD_LOOPS "ops/some_loops.inc"
//   #include "core/simd_stamp.inc"
//   #undef VORTA_SIMD_LOOPS
// and VORTA_SIMD_DISPATCH(name) then declares, beside them, a name(args...) taking the same
// explicit template arguments that runs the build for the chosen level and returns its result.
#include <utility>

#include "core/cpus.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VORTA_SIMD_BUILDS 1
#define VORTA_SIMD_DISPATCH(name)                                                          \
    template <class... X, class... A> inline decltype(auto) name(A&&... args) {            \
        switch (::vorta::dispatch_level()) {                                               \
            case ::vorta::SimdLevel::kAvx512:                                              \
                return avx512::name<X...>(std::forward<A>(args)...);                       \
            case ::vorta::SimdLevel::kAvx2: return avx2::name<X...>(std::forward<A>(args)...); \
            case ::vorta::SimdLevel::kBaseline: break;                                     \
        }                                                                                  \
        return baseline::name<X...>(std::forward<A>(args)...);                             \
    }
#else
#define VORTA_SIMD_BUILDS 0
#define VORTA_SIMD_DISPATCH(name)                                     \
    template <class... X, class... A> inline decltype(auto) name(A&&... args) { \
        return baseline::name<X...>(std::forward<A>(args)...);        \
    }
#endif
