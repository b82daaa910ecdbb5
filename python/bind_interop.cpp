// The buffer protocol on Tensor, the NumPy bridge (__array__, numpy(), from_numpy) and the
// shared rules for building tensors over foreign memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/aliasing.h"
#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/interop.h"

namespace vorta::python {

HeldBuffer::~HeldBuffer() {
    if (!held || !Py_IsInitialized()) return;
    // The plain interpreter API: it needs none of the binding library's state, which may
    // already be gone when a tensor outlives the module at shutdown.
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyBuffer_Release(&view);
    PyGILState_Release(gil);
}

PyObject* import_attr(const char* module, const char* name) {
    PyObject* mod = PyImport_ImportModule(module);
    if (mod == nullptr) throw py::error_already_set();
    PyObject* attr = PyObject_GetAttrString(mod, name);
    Py_DECREF(mod);
    if (attr == nullptr) throw py::error_already_set();
    return attr;
}

py::object steal(PyObject* obj) {
    if (obj == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
}

std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::optional<FormatKind> parse_format(const char* format, Py_ssize_t itemsize) {
    const char* f = format == nullptr ? "B" : format;
    if (*f == '@' || *f == '=') {
        ++f;
    } else if (*f == '<' || *f == '>' || *f == '!') {
        // Only native byte order is read directly; '<' is native on little-endian hosts.
        const bool little = *f == '<';
        if (little != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) return std::nullopt;
        ++f;
    }
    if (f[0] == '\0' || f[1] != '\0' || itemsize <= 0) return std::nullopt;
    const auto size = static_cast<size_t>(itemsize);
    char kind = 0;
    switch (f[0]) {
        case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': kind = 'i'; break;
        case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': kind = 'u'; break;
        case 'e': case 'f': case 'd': kind = 'f'; break;
        case '?': kind = 'b'; break;
        default: return std::nullopt;
    }
    const bool int_size = size == 1 || size == 2 || size == 4 || size == 8;
    const bool ok = (kind == 'i' || kind == 'u') ? int_size
                    : kind == 'f'                ? (size == 2 || size == 4 || size == 8)
                                                 : size == 1;
    if (!ok) return std::nullopt;
    return FormatKind{kind, size};
}

std::optional<DType> dtype_from_format(const char* format, Py_ssize_t itemsize) {
    const auto k = parse_format(format, itemsize);
    if (!k) return std::nullopt;
    if (k->kind == 'f' && k->size == 4) return DType::Float32;
    if (k->kind == 'f' && k->size == 8) return DType::Float64;
    if (k->kind == 'i' && k->size == 4) return DType::Int32;
    if (k->kind == 'i' && k->size == 8) return DType::Int64;
    if (k->kind == 'b') return DType::Bool;
    return std::nullopt;
}

std::string describe_format(const char* format, Py_ssize_t itemsize) {
    return "'" + std::string(format == nullptr ? "B" : format) + "' (" +
           std::to_string(itemsize) + "-byte items)";
}

namespace {
struct CheckedLayout {
    Shape stride;
    size_t bytes = 0;
};

// Fills out, or says why layout cannot be shared (the text after "who: "); checks in the
// order their messages are documented.
constexpr const char* kBeyond = "strides reach beyond addressable memory";

std::optional<std::string> inspect_layout(const ForeignLayout& layout, CheckedLayout& out) {
    const size_t nd = layout.shape.size();
    const size_t item = dtype_size(layout.dtype);
    out.stride.assign(nd, 0);
    out.bytes = 0;
    size_t numel = 0;
    if (!checked_numel(layout.shape, numel)) return "shape too large";
    if (numel == 0) return std::nullopt;  // no memory to share, nothing to check

    size_t last = 0;  // position of the last element, in elements
    size_t packed = 1;
    for (size_t d = nd; d-- > 0;) {
        const size_t size = layout.shape[d];
        const int64_t s = layout.stride[d];
        if (size == 1) {
            out.stride[d] = packed;  // never used to address an element
        } else if (s < 0) {
            return "negative strides are not supported (dimension " + std::to_string(d) +
                   " has stride " + std::to_string(s) + ")";
        } else if (s == 0) {
            // Broadcast memory: a write to one element would change others.
            return "zero strides are not supported (dimension " + std::to_string(d) +
                   "); every element of a tensor needs memory of its own";
        } else {
            out.stride[d] = static_cast<size_t>(s);
            size_t reach = 0;
            if (__builtin_mul_overflow(size - 1, out.stride[d], &reach) ||
                __builtin_add_overflow(last, reach, &last)) {
                return kBeyond;
            }
        }
        packed *= size;
    }
    if (layout.data == nullptr) return "null data pointer";
    const auto first = reinterpret_cast<uintptr_t>(layout.data);
    if (first % item != 0) {
        return "data is not aligned to its " + std::to_string(item) + "-byte elements";
    }
    // Element addresses are formed as data plus a distance, which must neither wrap nor exceed
    // the largest pointer difference.
    uintptr_t end = 0;
    if (__builtin_mul_overflow(last + 1, item, &out.bytes) || out.bytes > PTRDIFF_MAX ||
        __builtin_add_overflow(first, out.bytes, &end)) {
        return kBeyond;
    }
    if (const auto d = self_overlapping_dimension(layout.shape, out.stride)) {
        // Overlapping windows, as broadcast ones: a write to one element would change others.
        return "self-overlapping strides are not supported (dimension " + std::to_string(*d) +
               " has stride " + std::to_string(out.stride[*d]) +
               ", which does not step past the dimensions of smaller or equal stride); every "
               "element of a tensor needs memory of its own";
    }
    return std::nullopt;
}

CheckedLayout check_layout(const ForeignLayout& layout, const char* who) {
    CheckedLayout out;
    if (const auto problem = inspect_layout(layout, out)) {
        raise(PyExc_ValueError, std::string(who) + ": " + *problem);
    }
    return out;
}
}  // namespace

std::optional<std::string> foreign_layout_problem(const ForeignLayout& layout) {
    CheckedLayout unused;
    return inspect_layout(layout, unused);
}

void check_foreign_layout(const ForeignLayout& layout, const char* who) {
    check_layout(layout, who);
}

Tensor make_foreign_tensor(const ForeignLayout& layout, std::shared_ptr<void> owner,
                           const char* who) {
    const CheckedLayout checked = check_layout(layout, who);
    if (checked.bytes == 0) return empty(layout.shape, layout.dtype);
    auto storage = std::make_shared<Storage>(layout.data, checked.bytes, std::move(owner));
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), layout.shape, checked.stride,
                                               0, layout.dtype, Device{}));
}

namespace {

// ---------------------------------------------------------------------------------------
// Buffer protocol export

const char* buffer_format(DType dt) {
    switch (dt) {
        case DType::Float32: return "f";
        case DType::Float64: return "d";
        case DType::Int32: return "i";
        case DType::Int64: return "q";
        case DType::Bool: return "?";
    }
    return "B";
}

// Shape and byte strides of one export, in one allocation with the tensor for the common
// ranks; lives until the consumer releases the buffer.
struct Export {
    static constexpr size_t kInline = 8;
    Tensor tensor;
    Py_ssize_t inline_dims[2 * kInline];
    std::vector<Py_ssize_t> more;  // shape then strides, for higher ranks
    Py_ssize_t* shape = inline_dims;
    Py_ssize_t* strides = inline_dims + kInline;

    Export(const Export&) = delete;  // shape and strides may point into the object itself
    Export& operator=(const Export&) = delete;
    explicit Export(const Tensor& t) : tensor(t) {
        if (t.dim() > kInline) {
            more.resize(2 * t.dim());
            shape = more.data();
            strides = more.data() + t.dim();
        }
    }
};

bool is_c_contiguous(const Tensor& t) { return t.numel() == 0 || t.is_contiguous(); }

bool is_f_contiguous(const Tensor& t) {
    if (t.numel() == 0) return true;
    size_t expected = 1;
    for (size_t d = 0; d < t.dim(); ++d) {
        if (t.size(d) == 1) continue;
        if (t.stride(d) != expected) return false;
        expected *= t.size(d);
    }
    return true;
}

int fail_buffer(const char* message) {
    PyErr_SetString(PyExc_BufferError, message);
    return -1;
}

// Every element address a tensor can form is inside its storage, so no check of the block
// is needed here; only the request's layout demands are.
int fill_buffer(PyObject* self, Py_buffer* view, int flags) {
    const Tensor* exact = exact_tensor(self);
    const Tensor& t = exact != nullptr ? *exact : py::cast<const Tensor&>(py::handle(self));
    if (t.device() != Device{}) return fail_buffer("only cpu tensors export a buffer");
    const bool c = is_c_contiguous(t);
    const bool f = is_f_contiguous(t);
    if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES && !c) {
        return fail_buffer("tensor is not C-contiguous; request strides to export it");
    }
    if ((flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS && !c) {
        return fail_buffer("tensor is not C-contiguous");
    }
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && !f) {
        return fail_buffer("tensor is not Fortran-contiguous");
    }
    if ((flags & PyBUF_ANY_CONTIGUOUS) == PyBUF_ANY_CONTIGUOUS && !c && !f) {
        return fail_buffer("tensor is not contiguous");
    }
    auto info = std::make_unique<Export>(t);
    const size_t item = t.element_size();
    for (size_t d = 0; d < t.dim(); ++d) {
        Py_ssize_t bytes = 0;
        if (t.size(d) > static_cast<size_t>(PY_SSIZE_T_MAX) ||
            __builtin_mul_overflow(t.stride(d), item, &bytes)) {
            return fail_buffer("tensor layout does not fit a buffer description");
        }
        info->shape[d] = static_cast<Py_ssize_t>(t.size(d));
        info->strides[d] = bytes;
    }
    // An empty tensor has no block; consumers still get a valid, never-read address.
    static char empty_block[64];
    void* data = t.data();
    view->buf = data != nullptr ? data : empty_block;
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(t.numel() * item);
    view->readonly = 0;
    view->itemsize = static_cast<Py_ssize_t>(item);
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(buffer_format(t.dtype())) : nullptr;
    // Without a shape request the consumer sees the block as flat bytes.
    view->ndim = (flags & PyBUF_ND) ? static_cast<int>(t.dim()) : 1;
    view->shape = (flags & PyBUF_ND) ? info->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? info->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = info.release();
    return 0;
}

int tensor_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    view->obj = nullptr;
    try {
        return fill_buffer(self, view, flags);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_BufferError, e.what());
    }
    return -1;
}

void tensor_releasebuffer(PyObject*, Py_buffer* view) {
    std::unique_ptr<Export>(static_cast<Export*>(view->internal)).reset();
    view->internal = nullptr;
}

// ---------------------------------------------------------------------------------------
// NumPy

// The tensor's own memory as an ndarray (through a memoryview, which keeps the tensor alive).
py::object tensor_numpy(py::handle self) {
    static PyObject* const asarray = import_attr("numpy", "asarray");
    const py::object mv = steal(PyMemoryView_FromObject(self.ptr()));
    return steal(PyObject_CallOneArg(asarray, mv.ptr()));
}

// NumPy 2's protocol: copy=True always copies, copy=False never does (ValueError when a
// dtype change makes a copy unavoidable), None copies only when needed.
py::object tensor_array(py::handle self, py::object dtype, py::object copy) {
    py::object arr = tensor_numpy(self);
    const bool must_copy = !copy.is_none() && py::bool_(copy);
    const bool never_copy = !copy.is_none() && !must_copy;
    if (!dtype.is_none()) {
        static PyObject* const np_dtype = import_attr("numpy", "dtype");
        const py::object want = steal(PyObject_CallOneArg(np_dtype, dtype.ptr()));
        if (!want.equal(arr.attr("dtype"))) {
            if (never_copy) {
                raise(PyExc_ValueError, "Unable to avoid a copy: converting the tensor to " +
                                            py::str(want).cast<std::string>() +
                                            " needs one, but copy=False was given");
            }
            return arr.attr("astype")(want);
        }
    }
    return must_copy ? arr.attr("copy")() : arr;
}

}  // namespace

// Shares the memory of any object exporting a writable strided buffer of a vorta type.
Tensor from_numpy(py::handle obj) {
    const char* who = "from_numpy";
    auto held = std::make_shared<HeldBuffer>();
    if (!PyObject_CheckBuffer(obj.ptr())) {
        raise(PyExc_TypeError, std::string(who) + ": expected a numpy.ndarray or another " +
                                   "object exporting a buffer, got " + type_name(obj));
    }
    if (PyObject_GetBuffer(obj.ptr(), &held->view, PyBUF_RECORDS) != 0) {
        // Tell a read-only array apart from any other refusal.
        Py_buffer probe{};
        if (PyObject_GetBuffer(obj.ptr(), &probe, PyBUF_RECORDS_RO) == 0) {
            PyBuffer_Release(&probe);
            PyErr_Clear();
            raise(PyExc_BufferError, std::string(who) + ": the array is read-only, but a " +
                                         "vorta tensor is writable and shares its memory");
        }
        throw py::error_already_set();
    }
    held->held = true;
    const Py_buffer& v = held->view;
    const auto dtype = dtype_from_format(v.format, v.itemsize);
    if (!dtype) {
        raise(PyExc_TypeError, std::string(who) + ": unsupported element format " +
                                   describe_format(v.format, v.itemsize) +
                                   "; vorta has float32, float64, int32, int64 and bool");
    }
    if (v.suboffsets != nullptr) {
        raise(PyExc_ValueError, std::string(who) + ": indirect (suboffset) buffers are not supported");
    }
    ForeignLayout layout;
    layout.data = v.buf;
    layout.dtype = *dtype;
    for (int d = 0; d < v.ndim; ++d) {
        const Py_ssize_t size = v.shape[d];
        const Py_ssize_t step = v.strides != nullptr ? v.strides[d] : 0;
        if (size > 1 && step % v.itemsize != 0) {
            raise(PyExc_ValueError, std::string(who) + ": the stride of " +
                                        std::to_string(step) + " bytes in dimension " +
                                        std::to_string(d) + " is not a whole number of " +
                                        std::to_string(v.itemsize) + "-byte elements");
        }
        layout.shape.push_back(static_cast<size_t>(size));
        layout.stride.push_back(static_cast<int64_t>(step / v.itemsize));
    }
    if (v.strides == nullptr) {  // a C-contiguous exporter may leave the strides out
        int64_t s = 1;
        for (size_t d = layout.shape.size(); d-- > 0;) {
            layout.stride[d] = s;
            s *= static_cast<int64_t>(layout.shape[d]);
        }
    }
    return make_foreign_tensor(layout, std::move(held), who);
}

namespace {

// ---------------------------------------------------------------------------------------
// Version

std::string installed_or_built_version(py::handle module) {
    // The metadata describes this module only when the distribution holds this very file;
    // a build directory ahead on the path falls back to the version compiled in.
    try {
        const py::object md = py::module_::import("importlib.metadata");
        const py::object dist = md.attr("distribution")("vorta");
        const py::object os_path = py::module_::import("os.path");
        const py::object here = module.attr("__file__");
        const py::object mine = dist.attr("locate_file")(os_path.attr("basename")(here));
        if (py::bool_(os_path.attr("exists")(mine)) &&
            py::bool_(os_path.attr("samefile")(mine, here))) {
            return dist.attr("version").cast<std::string>();
        }
    } catch (py::error_already_set&) {
        // not installed, or installed elsewhere: the compiled-in version stands
    }
    return VORTA_VERSION;
}

}  // namespace

void bind_buffer_protocol(TensorClass& cls) {
    auto* heap = reinterpret_cast<PyHeapTypeObject*>(cls.ptr());
    heap->as_buffer.bf_getbuffer = &tensor_getbuffer;
    heap->as_buffer.bf_releasebuffer = &tensor_releasebuffer;
    heap->ht_type.tp_as_buffer = &heap->as_buffer;
    PyType_Modified(&heap->ht_type);
}

namespace {
// Quick forms of the two calls that share memory with NumPy, which are often made per item in
// a loop: a failing call declines, and the bound function raises its own error.
PyObject* fast_numpy(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
    if (nargs != 0 || exact_tensor(self) == nullptr) return nullptr;
    try {
        return tensor_numpy(self).release().ptr();
    } catch (...) {
        return nullptr;
    }
}

PyObject* fast_from_numpy(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 1) return nullptr;
    try {
        return wrap_tensor(from_numpy(args[0]));
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void bind_numpy_methods(TensorClass& cls) {
    cls.def("__array__", &tensor_array, py::arg("dtype") = py::none(),
            py::arg("copy") = py::none(), doc::array);
    cls.def("numpy", &tensor_numpy, doc::numpy);
    shadow_method<fast_numpy>(cls, "numpy");
}

void bind_from_numpy(py::module_& m) {
    m.def("from_numpy", &from_numpy, py::arg("a"), doc::from_numpy);
    shadow_function<fast_from_numpy>(m, "from_numpy");
}

void bind_version(py::module_& m) {
    // Computed on first use: importing the metadata machinery costs far more than the module.
    m.def("__getattr__", [](const std::string& name) -> py::object {
        if (name != "__version__") {
            raise(PyExc_AttributeError, "module 'vorta' has no attribute '" + name + "'");
        }
        const py::module_ mod = py::module_::import("vorta");
        py::str version(installed_or_built_version(mod));
        mod.attr("__version__") = version;
        return std::move(version);
    });
}

}  // namespace vorta::python
