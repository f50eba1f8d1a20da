// The extension module zkt._zkt; the package zkt re-exports it.

#include "convert.hpp"
#include "objects.hpp"
#include "run_verification.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_zkt, module) {
    module.doc() = "zkt: verifies candidate trajectories of discrete-time linear optimal-control problems";
    zkt::python::load_types();
    zkt::python::remember_main_thread();
    zkt::python::register_sets(module);
    zkt::python::register_declarations(module);
    zkt::python::register_problem(module);
    zkt::python::register_files(module);
    zkt::python::register_verification(module);
    module.attr("HAS_CLP") = py::bool_(ZKT_PYTHON_HAS_CLP != 0);
    module.attr("__version__") = ZKT_PYTHON_VERSION;
}
