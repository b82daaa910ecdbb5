// The module body: everything is registered here, in the order Python code observes.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/cpus.h"
#include "core/host_lock.h"
#include "python/bindings.h"
#include "python/interop.h"
#include "python/docstrings.h"
#include "python/fastcall.h"

namespace py = pybind11;
using namespace vorta::python;

// On Python 3.10 pybind11's start-up calls the thread-state API of the main interpreter, which
// deadlocks inside any other: the entry point refuses such an import before pybind11 runs.
extern "C" PyObject* vorta_pybind11_entry();
extern "C" PYBIND11_EXPORT PyObject* PyInit_vorta() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "vorta cannot be imported in a subinterpreter; only the main interpreter "
                        "is supported");
        return nullptr;
    }
    return vorta_pybind11_entry();
}
#define PyInit_vorta vorta_pybind11_entry  // the name pybind11 gives its own entry point
namespace {
unsigned long main_thread = 0;
std::atomic<bool> finalized{false};  // the interpreter has torn itself down

// Long computations give up the interpreter lock so other Python threads can run. Only a
// thread that holds it gives it up: a nested guard or a pool worker sees false here.
void* release_interpreter_lock() { return PyGILState_Check() ? PyEval_SaveThread() : nullptr; }

[[noreturn]] void park_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A daemon thread coming back while the interpreter shuts down is ended by it and unwound
// through frames that hold tensors and Python objects, which may not be released without the
// lock (nor is an unwind through the calls' catch-all handlers allowed to end there): such a
// thread waits for the process to end instead. Finalisation may begin while the thread waits
// for the lock, so besides the check beforehand the interpreter's unwind is stopped at once,
// in the one frame that asked for the lock.
void reacquire_interpreter_lock(void* state) {
    const bool shutting_down = _Py_IsFinalizing() || finalized.load();
    if (shutting_down && PyThread_get_thread_ident() != main_thread) park_forever();
    try {
        PyEval_RestoreThread(static_cast<PyThreadState*>(state));
    } catch (...) {
        // Only the unwind that ends the thread leaves the interpreter's C code (caught
        // without binding it: it carries no C++ object). The lock was given back before it.
        park_forever();
    }
}
}  // namespace

PYBIND11_MODULE(vorta, m) {
    m.doc() = "Vorta C++ Tensor Backend";
    main_thread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    Py_AtExit([] { finalized.store(true); });
    vorta::get_num_threads();  // the environment's thread count, read at import
    vorta::set_host_lock_hooks({release_interpreter_lock, reacquire_interpreter_lock});
    bind_dtype_and_device(m);

    TensorClass cls(m, "Tensor", doc::tensor_class);
    bind_tensor_core(cls);
    bind_conversion_methods(cls);
    bind_indexing(cls);
    bind_views(cls);
    bind_arith_methods(cls);
    bind_unary_methods(cls);
    bind_compare_methods(cls);
    bind_arith_operators(cls);
    bind_unary_operators(cls);
    bind_compare_operators(cls);
    bind_matmul_operator(cls);
    bind_reductions(cls);
    bind_matmul_method(cls);

    bind_manual_seed(m);
    bind_joining(m);
    bind_factories(m);
    bind_tensor_function(m);
    bind_linspace(m);
    bind_random_factories(m);
    bind_like_factories(m);

    // Data in and out: after everything above, so the earlier order stays as it was.
    bind_buffer_protocol(cls);
    bind_numpy_methods(cls);
    bind_dlpack_methods(cls);
    bind_pickle_methods(cls);
    bind_number_protocols(cls);
    bind_astype(cls);
    bind_from_numpy(m);
    bind_from_dlpack(m);
    bind_pickle_support(m);
    bind_version(m);
    bind_asarray(m);
    // After every other module function, so their order stays as it was.
    bind_thread_count(m);
    shadow_tensor_dealloc();
}
