// Text form of a tensor: "tensor(" + nested bracketed rows in logical order + ")".
#include <ostream>
#include <string>

#include "core/dispatch.h"
#include "core/tensor.h"

namespace vorta {

namespace {

const std::string& prefix() {
    static const std::string text = "tensor(";  // its length is the continuation indent
    return text;
}

template <class T> void write_value(std::ostream& os, T v) { os << v; }
template <> void write_value<float>(std::ostream& os, float v) {
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(4);
    os << v;
}
template <> void write_value<double>(std::ostream& os, double v) {
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(4);
    os << v;
}
template <> void write_value<bool_storage>(std::ostream& os, bool_storage v) { os << (v != 0); }

template <class T>
void print_level(std::ostream& os, const T* base, const Shape& shape, const Shape& stride,
                 size_t depth, size_t pos, size_t indent) {
    const size_t nd = shape.size();
    if (nd == 0) {
        write_value(os, base[pos]);
        return;
    }
    os << '[';
    if (depth == nd - 1) {
        for (size_t i = 0; i < shape[depth]; ++i) {
            if (i > 0) os << ", ";
            write_value(os, base[pos + i * stride[depth]]);
        }
        os << ']';
        return;
    }
    if (shape[depth] > 0) {
        print_level(os, base, shape, stride, depth + 1, pos, indent);
        for (size_t i = 1; i < shape[depth]; ++i) {
            os << ',';
            if (nd - depth > 2) os << '\n';  // blank line between blocks of two or more dims
            os << '\n' << std::string(depth + indent + 1, ' ');
            print_level(os, base, shape, stride, depth + 1, pos + i * stride[depth], indent);
        }
    }
    os << ']';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Tensor& t) {
    os << prefix();
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        print_level(os, static_cast<const T*>(t.data()), t.shape(), t.stride(), 0, 0,
                    prefix().size());
    });
    os << ')';
    return os;
}

}  // namespace vorta
