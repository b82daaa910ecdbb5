// Module functions for the process's thread count.
#include <climits>
#include <cstddef>

#include "core/cpus.h"
#include "python/bindings.h"
#include "python/docstrings.h"

namespace vorta::python {

namespace {

// The count n asks for: an int or an object with __index__, but not a bool, which would be a
// slip rather than a count; 0 for anything below 1, so the core refuses it with its message.
size_t thread_count_from(py::handle n) {
    if (PyBool_Check(n.ptr())) throw py::type_error("set_num_threads expects an int, not bool");
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0) return SIZE_MAX;  // more than any machine has: capped like any other
    if (overflow < 0 || value < 1) return 0;
    return static_cast<size_t>(value);
}

}  // namespace

void bind_thread_count(py::module_& m) {
    m.def("set_num_threads", [](py::handle n) { set_num_threads(thread_count_from(n)); },
          py::arg("n"), doc::set_num_threads);
    m.def("get_num_threads", [] { return get_num_threads(); }, doc::get_num_threads);
}

}  // namespace vorta::python
