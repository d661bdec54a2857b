// What the module's files share: the options of a call and gpdual.gp's part in C++.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual_python {

namespace py = pybind11;

// A vector's values as a new numpy array.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// The solve options of a call, from the library's preset; an order or method that the library's
// parser refuses (its message), or a thread count below 0, raises ValueError.
// max_memory: bytes the solve's pool may take (0: no limit); a model that needs more ends with
// code 6 before anything is factored, its message giving the estimate.
gpdual::solve_options options_of(const std::string& order, long long pool_words, bool fixed_limits,
                                 const std::string& method, int threads = 1,
                                 double max_memory = 0.0);

// The diagnosis of a solve as a dictionary: code, attained, phase_one, phase_one_bound,
// phase_one_t, phase_one_worst, undecided, relaxation ([(constraint, factor)], largest first), single, direction, falling,
// extra_solves, linear_programs (see gpdual::solve_outcome).
py::dict outcome_dict(const gpdual::solve_outcome& o);

// The status word of an outcome: "optimal", "primal infeasible" (2), "dual infeasible" (1: the
// GP is unbounded), "primal and dual infeasible" (5), else "unknown".
const char* status_of(const gpdual::solve_outcome& o);

// gpdual.gp's work (see cvxopt_gp.cpp): cvxopt.solvers.gp's arguments in (None for no G, h, A, b),
// its result dictionary out with numpy arrays; a problem gpdual cannot take raises ValueError.
py::dict cvxopt_gp(py::handle K, py::handle F, py::handle g, py::handle G, py::handle h,
                   py::handle A, py::handle b, const std::string& order, bool report,
                   const std::string& method, int threads, double max_memory);

}  // namespace gpdual_python
