#pragma once
// Shared pieces of the bridges to foreign memory: the buffer protocol, DLPack and pickle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tensor.h"
#include "python/bindings.h"

namespace vorta::python {

/// A Python buffer held for as long as a tensor uses its memory. Released with the
/// interpreter lock taken, since the last tensor may go on a thread that does not hold it.
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer();
};

/// A window onto foreign memory, checked and ready to become a tensor: strides in elements.
struct ForeignLayout {
    void* data = nullptr;
    Shape shape;
    std::vector<int64_t> stride;  // elements; the sign is checked by make_foreign_tensor
    DType dtype = DType::Float32;
};

/// Why layout cannot become a tensor over its own memory (the ValueError text make_foreign_tensor
/// raises after "who: "), or nothing when it can be shared as it is. A caller that can copy
/// instead asks this first.
std::optional<std::string> foreign_layout_problem(const ForeignLayout& layout);

/// Raises, as make_foreign_tensor would, when layout cannot become a tensor.
void check_foreign_layout(const ForeignLayout& layout, const char* who);

/// A tensor over memory owned by owner, sharing it without a copy. Refuses, naming the
/// problem (ValueError), negative strides, zero strides over more than one element, strides
/// that step inside other dimensions (elements shared by several positions), windows that
/// reach beyond the address space, and data not aligned to its element size; owner is
/// released if the tensor cannot be made.
Tensor make_foreign_tensor(const ForeignLayout& layout, std::shared_ptr<void> owner,
                           const char* who);

/// Element kind of a buffer-protocol format: 'i' signed, 'u' unsigned, 'f' floating, 'b' bool.
struct FormatKind {
    char kind;
    size_t size;
};

/// The kind and size of a single-item format in native byte order (struct-module codes
/// b h i l q n, B H I L Q N, e f d, ?), or nothing for any other format.
std::optional<FormatKind> parse_format(const char* format, Py_ssize_t itemsize);

/// The vorta type of a buffer-protocol format with this item size, or nothing when vorta has
/// no such type (native byte order only).
std::optional<DType> dtype_from_format(const char* format, Py_ssize_t itemsize);

/// Short text naming a format for error messages, e.g. "'e' (2-byte items)".
std::string describe_format(const char* format, Py_ssize_t itemsize);

/// A module attribute as a new reference, for callers that keep it for the life of the
/// process in a function-local static (never released, so nothing is dropped after the
/// interpreter has gone).
PyObject* import_attr(const char* module, const char* name);

/// Takes over a new reference; null (a raised Python error) throws error_already_set.
py::object steal(PyObject* obj);

/// Python type name of obj, for error messages.
std::string type_name(py::handle obj);

/// Raises a Python exception of class type with message (through error_already_set).
[[noreturn]] void raise(PyObject* type, const std::string& message);

/// from_numpy: a tensor sharing the memory of a writable buffer of a vorta type.
Tensor from_numpy(py::handle obj);
/// from_dlpack: a tensor sharing the memory of a DLPack producer or capsule.
Tensor from_dlpack(py::handle obj);

void bind_buffer_protocol(TensorClass& cls);  // memoryview(t), numpy.asarray(t)
void bind_numpy_methods(TensorClass& cls);    // __array__, numpy
void bind_dlpack_methods(TensorClass& cls);   // __dlpack__, __dlpack_device__
void bind_pickle_methods(TensorClass& cls);   // __reduce_ex__, __copy__, __deepcopy__
void bind_from_numpy(py::module_& m);
void bind_from_dlpack(py::module_& m);
void bind_pickle_support(py::module_& m);     // _rebuild_tensor
void bind_version(py::module_& m);            // __version__

}  // namespace vorta::python
