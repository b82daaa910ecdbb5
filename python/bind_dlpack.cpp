// DLPack exchange: Tensor.__dlpack__ / __dlpack_device__ out, vorta.from_dlpack in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "python/dlpack.h"
#include "python/docstrings.h"
#include "python/interop.h"

namespace vorta::python {

namespace {

namespace dl = dlpack;

// ---------------------------------------------------------------------------------------
// Export

dl::DataType dl_dtype(DType dt) {
    switch (dt) {
        case DType::Float32: return {dl::kFloat, 32, 1};
        case DType::Float64: return {dl::kFloat, 64, 1};
        case DType::Int32: return {dl::kInt, 32, 1};
        case DType::Int64: return {dl::kInt, 64, 1};
        case DType::Bool: return {dl::kBool, 8, 1};
    }
    return {dl::kOpaque, 0, 0};
}

// Everything one exported capsule points into; the tensor keeps the storage alive until
// the consumer calls the deleter.
template <class Managed> struct ExportContext {
    Tensor tensor;
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;
    Managed managed{};

    static void deleter(Managed* self) {
        std::unique_ptr<ExportContext>(static_cast<ExportContext*>(self->manager_ctx)).reset();
    }
};

void fill_dl_tensor(dl::Tensor& out, const Tensor& t, std::vector<int64_t>& shape,
                    std::vector<int64_t>& strides) {
    // One spare slot, so a 0-d tensor still hands out valid (unread) arrays.
    shape.assign(t.dim() + 1, 0);
    strides.assign(t.dim() + 1, 0);
    for (size_t d = 0; d < t.dim(); ++d) {
        shape[d] = static_cast<int64_t>(t.size(d));
        strides[d] = static_cast<int64_t>(t.stride(d));
    }
    alignas(64) static char empty_block[64];
    out.data = t.data() != nullptr ? t.data() : empty_block;
    out.device = {dl::kCPU, 0};
    out.ndim = static_cast<int32_t>(t.dim());
    out.dtype = dl_dtype(t.dtype());
    out.shape = shape.data();
    out.strides = strides.data();
    out.byte_offset = 0;
}

template <class Managed> void capsule_destructor(PyObject* capsule, const char* name) {
    // A consumer renames the capsule when it takes ownership; otherwise it is still ours.
    if (!PyCapsule_IsValid(capsule, name)) return;
    auto* managed = static_cast<Managed*>(PyCapsule_GetPointer(capsule, name));
    if (managed->deleter != nullptr) managed->deleter(managed);
}

void legacy_capsule_destructor(PyObject* capsule) {
    capsule_destructor<dl::ManagedTensor>(capsule, dl::kLegacyName);
}

void versioned_capsule_destructor(PyObject* capsule) {
    capsule_destructor<dl::ManagedTensorVersioned>(capsule, dl::kVersionedName);
}

template <class Managed>
py::object make_capsule(const Tensor& t, uint64_t flags, const char* name,
                        PyCapsule_Destructor destructor) {
    auto ctx = std::make_unique<ExportContext<Managed>>();
    ctx->tensor = t;
    fill_dl_tensor(ctx->managed.dl_tensor, t, ctx->shape, ctx->strides);
    ctx->managed.manager_ctx = ctx.get();
    ctx->managed.deleter = &ExportContext<Managed>::deleter;
    if constexpr (std::is_same_v<Managed, dl::ManagedTensorVersioned>) {
        ctx->managed.version = {dl::kMajorVersion, dl::kMinorVersion};
        ctx->managed.flags = flags;
    }
    PyObject* capsule = PyCapsule_New(&ctx->managed, name, destructor);
    if (capsule == nullptr) throw py::error_already_set();
    ctx.release();  // now owned by the capsule, or by whoever consumes it
    return py::reinterpret_steal<py::object>(capsule);
}

// The interop surface raises TypeError for an argument of the wrong type, where a failed cast
// of the binding layer would raise RuntimeError.
py::tuple tuple_argument(py::handle obj, const std::string& what) {
    if (!PyTuple_Check(obj.ptr())) raise(PyExc_TypeError, what + ", not " + type_name(obj));
    return py::reinterpret_borrow<py::tuple>(obj);
}

long long int_item(const py::tuple& t, size_t i, const std::string& what) {
    try {
        return t[i].cast<long long>();
    } catch (const py::cast_error&) {
        raise(PyExc_TypeError, what + ", not " + type_name(t[i]));
    }
}

bool wants_versioned(py::handle max_version) {
    if (max_version.is_none()) return false;
    const char* what = "__dlpack__: max_version must be a tuple of ints (major, minor)";
    const py::tuple v = tuple_argument(max_version, what);
    if (v.size() < 1) raise(PyExc_ValueError, "__dlpack__: max_version must be (major, minor)");
    return int_item(v, 0, what) >= static_cast<long long>(dl::kMajorVersion);
}

py::object tensor_dlpack(const Tensor& t, py::object stream, py::object max_version,
                         py::object dl_device, py::object copy) {
    if (!stream.is_none()) {
        raise(PyExc_ValueError, "__dlpack__: stream must be None for cpu tensors");
    }
    if (!dl_device.is_none()) {
        const char* what = "__dlpack__: dl_device must be a tuple of ints (device type, id)";
        const py::tuple dev = tuple_argument(dl_device, what);
        if (dev.size() != 2 || int_item(dev, 0, what) != dl::kCPU || int_item(dev, 1, what) != 0) {
            raise(PyExc_BufferError, "__dlpack__: vorta tensors can only be exported to the "
                                     "cpu device (1, 0), not " + py::repr(dl_device).cast<std::string>());
        }
    }
    if (t.device() != Device{}) raise(PyExc_BufferError, "__dlpack__: only cpu tensors export");
    // An empty tensor may have sizes and strides past the signed range of DLPack's fields.
    for (size_t d = 0; d < t.dim(); ++d) {
        const auto most = static_cast<size_t>(INT64_MAX);
        if (t.size(d) > most || t.stride(d) > most) {
            raise(PyExc_BufferError, "__dlpack__: tensor layout does not fit a DLPack description");
        }
    }
    const bool must_copy = !copy.is_none() && py::bool_(copy);
    const Tensor out = must_copy ? t.clone() : t;
    if (wants_versioned(max_version)) {
        return make_capsule<dl::ManagedTensorVersioned>(out, must_copy ? dl::kFlagIsCopied : 0,
                                                        dl::kVersionedName,
                                                        &versioned_capsule_destructor);
    }
    return make_capsule<dl::ManagedTensor>(out, 0, dl::kLegacyName, &legacy_capsule_destructor);
}

py::tuple tensor_dlpack_device(const Tensor& t) {
    if (t.device() != Device{}) raise(PyExc_BufferError, "only cpu tensors export");
    return py::make_tuple(static_cast<int>(dl::kCPU), 0);
}

// ---------------------------------------------------------------------------------------
// Import

// Holds the producer's managed tensor and calls its deleter when the last tensor goes.
struct DLOwner {
    dl::ManagedTensor* legacy = nullptr;
    dl::ManagedTensorVersioned* versioned = nullptr;
    DLOwner() = default;
    DLOwner(const DLOwner&) = delete;
    DLOwner& operator=(const DLOwner&) = delete;
    ~DLOwner() {
        if (legacy == nullptr && versioned == nullptr) return;
        if (!Py_IsInitialized()) return;
        // Producers written for Python release Python objects in their deleters; the plain
        // interpreter API, as for held buffers.
        const PyGILState_STATE gil = PyGILState_Ensure();
        if (legacy != nullptr && legacy->deleter != nullptr) legacy->deleter(legacy);
        if (versioned != nullptr && versioned->deleter != nullptr) versioned->deleter(versioned);
        PyGILState_Release(gil);
    }
};

const char* kWho = "from_dlpack";

[[noreturn]] void refuse(PyObject* type, const std::string& why) {
    raise(type, std::string(kWho) + ": " + why);
}

DType dtype_from_dl(const dl::DataType& t) {
    if (t.lanes == 1) {
        if (t.code == dl::kFloat && t.bits == 32) return DType::Float32;
        if (t.code == dl::kFloat && t.bits == 64) return DType::Float64;
        if (t.code == dl::kInt && t.bits == 32) return DType::Int32;
        if (t.code == dl::kInt && t.bits == 64) return DType::Int64;
        if (t.code == dl::kBool && t.bits == 8) return DType::Bool;
    }
    refuse(PyExc_TypeError, "unsupported element type (DLPack code " + std::to_string(t.code) +
                                ", " + std::to_string(t.bits) + " bits, " +
                                std::to_string(t.lanes) +
                                " lanes); vorta has float32, float64, int32, int64 and bool");
}

// Checks a producer's tensor and describes it; raises before anything is taken over.
ForeignLayout layout_from_dl(const dl::Tensor& t) {
    if (t.device.device_type != dl::kCPU) {
        refuse(PyExc_BufferError, "the data lives on DLPack device type " +
                                      std::to_string(t.device.device_type) +
                                      "; vorta reads only cpu memory (type 1)");
    }
    ForeignLayout layout;
    layout.dtype = dtype_from_dl(t.dtype);
    if (t.ndim < 0 || (t.ndim > 0 && t.shape == nullptr)) refuse(PyExc_ValueError, "malformed shape");
    // A null block is refused later unless it holds no element; no offset is applied to it.
    // The offset is added as an integer: a pointer formed past the address space is undefined
    // even if nothing is read through it.
    if (t.data != nullptr) {
        uintptr_t first = 0;
        if (t.byte_offset > static_cast<uint64_t>(PTRDIFF_MAX) ||
            __builtin_add_overflow(reinterpret_cast<uintptr_t>(t.data), t.byte_offset, &first)) {
            refuse(PyExc_ValueError, "byte_offset " + std::to_string(t.byte_offset) +
                                         " reaches beyond addressable memory");
        }
        layout.data = reinterpret_cast<void*>(first);
    }
    int64_t packed = 1;
    layout.stride.assign(static_cast<size_t>(t.ndim), 0);
    for (int32_t d = t.ndim; d-- > 0;) {
        if (t.shape[d] < 0) refuse(PyExc_ValueError, "negative size in the shape");
        layout.stride[d] = t.strides != nullptr ? t.strides[d] : packed;
        if (__builtin_mul_overflow(packed, t.shape[d], &packed)) packed = 0;
    }
    for (int32_t d = 0; d < t.ndim; ++d) layout.shape.push_back(static_cast<size_t>(t.shape[d]));
    return layout;
}

// A bound attribute of obj, or an empty object where obj has none: as hasattr, any error of
// the lookup counts as absence.
py::object attribute_or_none(py::handle obj, PyObject* name) {
    PyObject* found = PyObject_GetAttr(obj.ptr(), name);
    if (found == nullptr) PyErr_Clear();
    return py::reinterpret_steal<py::object>(found);
}

py::object capsule_of(py::handle obj) {
    if (PyCapsule_CheckExact(obj.ptr())) return py::reinterpret_borrow<py::object>(obj);
    // Names, keyword and value made once and kept, so that no call builds or hashes a new
    // string; a failure to make one raises, and is tried again on the next call.
    const auto kept = [](PyObject* made) { return steal(made).release().ptr(); };
    static PyObject* const dlpack_name = kept(PyUnicode_InternFromString("__dlpack__"));
    static PyObject* const device_name = kept(PyUnicode_InternFromString("__dlpack_device__"));
    static PyObject* const keywords = kept(Py_BuildValue("(s)", "max_version"));
    static PyObject* const version = kept(Py_BuildValue(
        "(ii)", static_cast<int>(dl::kMajorVersion), static_cast<int>(dl::kMinorVersion)));
    const py::object dlpack = attribute_or_none(obj, dlpack_name);
    if (!dlpack) {
        refuse(PyExc_TypeError, "expected an object with __dlpack__ (or a DLPack capsule), got " +
                                    type_name(obj));
    }
    if (const py::object device = attribute_or_none(obj, device_name)) {
        const std::string what = std::string(kWho) +
                                 ": __dlpack_device__ must return a tuple of ints (device type, id)";
        const py::tuple dev = tuple_argument(device(), what);
        if (dev.size() < 1 || int_item(dev, 0, what) != dl::kCPU) {
            refuse(PyExc_BufferError, "the data lives on DLPack device " +
                                          py::repr(dev).cast<std::string>() +
                                          "; vorta reads only cpu memory (type 1)");
        }
    }
    PyObject* const args[] = {version};
    if (PyObject* capsule = PyObject_Vectorcall(dlpack.ptr(), args, 0, keywords)) {
        return py::reinterpret_steal<py::object>(capsule);
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return dlpack();  // a producer from before versioned capsules
}

}  // namespace

Tensor from_dlpack(py::handle obj) {
    const py::object capsule = capsule_of(obj);
    PyObject* cap = capsule.ptr();
    auto owner = std::make_shared<DLOwner>();  // allocated before anything is taken over
    ForeignLayout layout;
    if (PyCapsule_IsValid(cap, dl::kVersionedName)) {
        auto* m = static_cast<dl::ManagedTensorVersioned*>(PyCapsule_GetPointer(cap, dl::kVersionedName));
        if (m->version.major != dl::kMajorVersion) {
            // Left unconsumed: the capsule's own destructor returns it to the producer.
            refuse(PyExc_BufferError, "unsupported DLPack major version " +
                                          std::to_string(m->version.major));
        }
        if (m->flags & dl::kFlagReadOnly) {
            refuse(PyExc_BufferError, "the producer's data is read-only, but a vorta tensor is "
                                      "writable and shares its memory");
        }
        layout = layout_from_dl(m->dl_tensor);
        check_foreign_layout(layout, kWho);
        if (PyCapsule_SetName(cap, dl::kVersionedUsedName) != 0) throw py::error_already_set();
        owner->versioned = m;
    } else if (PyCapsule_IsValid(cap, dl::kLegacyName)) {
        auto* m = static_cast<dl::ManagedTensor*>(PyCapsule_GetPointer(cap, dl::kLegacyName));
        layout = layout_from_dl(m->dl_tensor);
        check_foreign_layout(layout, kWho);
        if (PyCapsule_SetName(cap, dl::kLegacyUsedName) != 0) throw py::error_already_set();
        owner->legacy = m;
    } else {
        refuse(PyExc_ValueError, "the capsule is not an unused DLPack tensor (name " +
                                     std::string(PyCapsule_GetName(cap) ? PyCapsule_GetName(cap)
                                                                        : "none") + ")");
    }
    // From here the producer's memory is ours; only running out of memory can still fail, and
    // the owner then hands it back.
    return make_foreign_tensor(layout, std::move(owner), kWho);
}

void bind_dlpack_methods(TensorClass& cls) {
    cls.def("__dlpack__", &tensor_dlpack, py::kw_only(), py::arg("stream") = py::none(),
            py::arg("max_version") = py::none(), py::arg("dl_device") = py::none(),
            py::arg("copy") = py::none(), doc::dlpack);
    cls.def("__dlpack_device__", &tensor_dlpack_device, doc::dlpack_device);
}

void bind_from_dlpack(py::module_& m) { m.def("from_dlpack", &from_dlpack, py::arg("obj"), doc::from_dlpack); }

}  // namespace vorta::python
