// What the module's files share: the options of a call and gpdual.gp's part in C++.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cassert>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual_python {

namespace py = pybind11;

// A value as a Python object: itself when it is one, else pybind11's conversion.
template <class T>
py::object as_object(const T& v) {
  if constexpr (std::is_base_of_v<py::handle, T>) {
    return py::reinterpret_borrow<py::object>(v);
  } else {
    return py::cast(v);
  }
}

// d[key] = value for a key that is a string literal: the key is made (and interned) once for each
// place of use and the entry set through the C API (a key made anew for each entry and pybind11's
// item proxies took microseconds over a result's thirty-odd entries).
#define GPD_PUT(d, key, value)                                                             \
  do {                                                                                     \
    static PyObject* const gpd_key_ = PyUnicode_InternFromString(key);                     \
    const py::object gpd_value_ = ::gpdual_python::as_object(value);                       \
    if (gpd_key_ == nullptr || PyDict_SetItem((d).ptr(), gpd_key_, gpd_value_.ptr()) != 0) \
      throw py::error_already_set();                                                       \
  } while (false)

// The keys of a result dictionary in their order, made (and interned) once, with a dictionary of
// them, each None. A result is a copy of that one (its table copied whole, where thirty keys
// inserted one by one into a new dictionary grew and rehashed its table twice) whose values are
// then set in the layout's order.
class dict_layout {
 public:
  explicit dict_layout(std::initializer_list<const char*> keys) : empty_(PyDict_New()) {
    if (empty_ == nullptr) throw py::error_already_set();
    for (const char* k : keys) {
      PyObject* key = PyUnicode_InternFromString(k);
      if (key == nullptr || PyDict_SetItem(empty_, key, Py_None) != 0)
        throw py::error_already_set();
      keys_.push_back(key);
    }
  }

  // A copy of the layout's dictionary, its values set one key after another.
  class filler {
   public:
    explicit filler(const dict_layout& l)
        : layout_(l), d_(py::reinterpret_steal<py::dict>(PyDict_Copy(l.empty_))) {
      if (!d_) throw py::error_already_set();
    }
    // The next key's value; `key` is the key's text, checked against the layout in debug builds.
    template <class T>
    void operator()([[maybe_unused]] const char* key, const T& value) {
      assert(next_ < layout_.keys_.size() &&
             std::strcmp(PyUnicode_AsUTF8(layout_.keys_[next_]), key) == 0);
      const py::object v = as_object(value);
      if (PyDict_SetItem(d_.ptr(), layout_.keys_[next_], v.ptr()) != 0)
        throw py::error_already_set();
      ++next_;
    }
    // The dictionary, every key's value set.
    py::dict done() {
      assert(next_ == layout_.keys_.size());
      return std::move(d_);
    }

   private:
    const dict_layout& layout_;
    py::dict d_;
    std::size_t next_ = 0;
  };

 private:
  PyObject* empty_;  // kept, as the keys, for the life of the process
  std::vector<PyObject*> keys_;
};

// A vector's values as a new numpy array.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
  // numpy's own constructor, without the shape and stride vectors of py::array_t's: a result has
  // a dozen arrays, and their making was a good part of a small solve's overhead.
  const auto& api = py::detail::npy_api::get();
  Py_intptr_t size = static_cast<Py_intptr_t>(v.size());
  PyObject* a = api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<T>().release().ptr(), 1,
                                          &size, nullptr, nullptr, 0, nullptr);
  if (a == nullptr) throw py::error_already_set();
  if (size > 0) std::memcpy(py::detail::array_proxy(a)->data, v.data(), v.size() * sizeof(T));
  return py::reinterpret_steal<py::array_t<T>>(a);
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
// its result dictionary out, its vectors cvxopt matrices when F is a cvxopt matrix, else numpy
// arrays; a problem gpdual cannot take raises ValueError. report: any object, taken by its truth;
// max_memory: None or gigabytes.
py::dict cvxopt_gp(py::handle K, py::handle F, py::handle g, py::handle G, py::handle h,
                   py::handle A, py::handle b, const std::string& order, py::handle report,
                   const std::string& method, int threads, py::handle max_memory);

// Adds cvxopt_gp to the module as _gpdual.cvxopt_gp, its arguments by position.
void define_cvxopt_gp(py::module_& m);

}  // namespace gpdual_python
