// Matrix multiplication of two 2-d tensors.
//
// Every output element Z[i, j] is built as Z = Z + A[i, k] * B[k, j] for k = 0, 1, ..., K-1, one
// rounding per operation, starting from zero. Same-type floating products, and the type pairs
// whose per-step arithmetic is provably the same in one floating type, go through the blocked
// kernel of matmul_kernel.cpp; the rest through double with a conversion after every step.
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "creation/factories.h"
#include "ops/matmul_kernel.h"

namespace vorta {

namespace {

// =============================================================================================
// General route: every other type combination. The running value passes through double and
// is converted to the result type after every step, exactly as the stored element would be.
// =============================================================================================

std::vector<double> as_doubles(const Tensor& t) {
    std::vector<double> out(t.numel());
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* p = static_cast<const T*>(t.data());
        for (size_t i = 0; i < out.size(); ++i) out[i] = to_double<T>(p[i]);
    });
    return out;
}

template <class R>
void matmul_general(const double* A, const double* B, R* Z, size_t M, size_t K, size_t N) {
    for (size_t i = 0; i < M; ++i) {
        R* z = Z + i * N;
        for (size_t k = 0; k < K; ++k) {
            const double a = A[i * K + k];
            const double* b = B + k * N;
            for (size_t j = 0; j < N; ++j) z[j] = from_double<R>(to_double<R>(z[j]) + a * b[j]);
        }
    }
}

// =============================================================================================
// Routes to the blocked kernel.
// =============================================================================================

// An operand as a matrix of T: read in place through its strides when it holds T, else a
// row-major copy of its elements converted through double (exact where the callers use it).
template <class T> class Operand {
public:
    explicit Operand(const Tensor& t) : t_(t) {
        if (t.dtype() == (std::is_same_v<T, float> ? DType::Float32 : DType::Float64)) return;
        const size_t rows = t.size(0), cols = t.size(1);
        copy_.resize(rows * cols);
        dispatch_dtype(t.dtype(), [&](auto tag) {
            using S = typename decltype(tag)::type;
            const S* p = static_cast<const S*>(t.data());
            const size_t rs = t.stride(0), cs = t.stride(1);
            if (t.is_contiguous()) {  // one flat loop, which vectorises
                for (size_t i = 0; i < copy_.size(); ++i) {
                    copy_[i] = static_cast<T>(to_double<S>(p[i]));
                }
                return;
            }
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < cols; ++c) {
                    copy_[r * cols + c] = static_cast<T>(to_double<S>(p[r * rs + c * cs]));
                }
            }
        });
    }

    MatrixView<T> view() const {
        if (copy_.empty()) {
            return {static_cast<const T*>(t_.data()), t_.size(0), t_.size(1), t_.stride(0),
                    t_.stride(1)};
        }
        return {copy_.data(), t_.size(0), t_.size(1), t_.size(1), 1};
    }

private:
    const Tensor& t_;
    std::vector<T> copy_;
};

// Writes a x b into z, whatever z held.
template <class T> void product_to(const Tensor& a, const Tensor& b, T* z) {
    const Operand<T> oa(a), ob(b);
    matmul_to(oa.view(), ob.view(), z);
}

// float64 results: the general route would compute every step in double on the operands'
// double values, which is what the float64 kernel does on converted operands. float32
// results: with float32 and bool operands every product is a float32 value, and a float32 sum
// rounded first to double and then to float32 equals the sum rounded once to float32.
bool floating_kernel_applies(DType rt, DType da, DType db) {
    const auto narrow = [](DType d) { return d == DType::Float32 || d == DType::Bool; };
    return rt == DType::Float64 || (rt == DType::Float32 && narrow(da) && narrow(db));
}

double max_magnitude(const Tensor& t) {
    return dispatch_dtype(t.dtype(), [&](auto tag) {
        using S = typename decltype(tag)::type;
        const S* p = static_cast<const S*>(t.data());
        const size_t rs = t.stride(0), cs = t.stride(1);
        double best = 0.0;
        for (size_t r = 0; r < t.size(0); ++r) {
            for (size_t c = 0; c < t.size(1); ++c) {
                best = std::max(best, std::fabs(to_double<S>(p[r * rs + c * cs])));
            }
        }
        return best;
    });
}

template <class T> void integer_product(const Tensor& a, const Tensor& b, Tensor& z) {
    std::vector<T> sums(z.numel());
    product_to(a, b, sums.data());
    dispatch_dtype(z.dtype(), [&](auto tag) {
        using R = typename decltype(tag)::type;
        R* out = static_cast<R*>(z.data());
        for (size_t i = 0; i < sums.size(); ++i) out[i] = from_double<R>(sums[i]);
    });
}

// Integer and bool results when no partial sum can leave the integers that a floating type
// holds exactly (nor, for int32, int32's range): then every step of the general route is exact
// and its conversion to the result type changes nothing, and a bool sum is non-zero exactly
// when some product is. Returns false, computing nothing, when the bound is not met.
bool integer_product_exact(const Tensor& a, const Tensor& b, Tensor& z) {
    // A product of integers below 2^53 is exact in double, and a larger one rounds to at least
    // 2^53, so the comparisons below are exact.
    const double bound = static_cast<double>(a.size(1)) * max_magnitude(a) * max_magnitude(b);
    const double limit = z.dtype() == DType::Int32 ? 2147483647.0 : 0x1p53;
    if (bound < std::min(limit, 0x1p24)) {
        integer_product<float>(a, b, z);
    } else if (bound < limit) {
        integer_product<double>(a, b, z);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Tensor Tensor::matmul(const Tensor& other) const {
    if (dim() != 2 || other.dim() != 2) throw std::runtime_error("matmul expects 2D tensors");
    if (size(1) != other.size(0)) throw std::runtime_error("Matrix inner dimensions must match");
    const size_t M = size(0), K = size(1), N = other.size(1);
    const DType rt = promote_types(dtype(), other.dtype());
    if (device().type == DeviceType::CUDA) throw std::runtime_error(kCudaDisabled);

    if (M == 0 || K == 0 || N == 0) return zeros({M, N}, rt);

    if (floating_kernel_applies(rt, dtype(), other.dtype())) {
        // The kernel starts every sum from +0 itself, so the result needs no zero fill.
        Tensor Z = empty({M, N}, rt);
        dispatch_floating(rt, [&](auto tag) {
            using T = typename decltype(tag)::type;
            product_to(*this, other, static_cast<T*>(Z.data()));
        });
        return Z;
    }
    Tensor Z = zeros({M, N}, rt);
    if (!is_floating(rt) && integer_product_exact(*this, other, Z)) return Z;
    const Tensor A = contiguous();
    const Tensor B = other.contiguous();
    const std::vector<double> a = as_doubles(A);
    const std::vector<double> b = as_doubles(B);
    dispatch_dtype(rt, [&](auto tag) {
        using R = typename decltype(tag)::type;
        matmul_general<R>(a.data(), b.data(), static_cast<R*>(Z.data()), M, K, N);
    });
    return Z;
}

}  // namespace vorta
