// gpdual.gp in C++: cvxopt.solvers.gp's arguments, read where they lie (numpy arrays of any
// strides, cvxopt matrices through their buffers, cvxopt.spmatrix by its compressed columns, lists
// of numbers entry by entry), become gpdual's model; its result becomes cvxopt's dictionary. Only
// the reading of the arguments and the making of the dictionary and its vectors hold the GIL.
#include <pybind11/numpy.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "module.hpp"

namespace gpdual_python {

namespace {

using i64 = std::int64_t;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

bool is_spmatrix(py::handle a) {
  return std::strcmp(Py_TYPE(a.ptr())->tp_name, "cvxopt.base.spmatrix") == 0;
}

// A numpy array or a cvxopt matrix of complex numbers, which a cast to doubles would cut silently.
// A numpy array's kind is read from its descriptor (no attribute lookups: an absent "typecode"
// raised and cleared an AttributeError each time).
bool is_complex(py::handle a) {
  if (py::isinstance<py::array>(a))
    return py::reinterpret_borrow<py::array>(a).dtype().kind() == 'c';
  if (py::hasattr(a, "typecode")) return py::str(a.attr("typecode")).cast<std::string>() == "z";
  return false;
}

// A cvxopt matrix or spmatrix (their types live in the module cvxopt.base).
bool is_cvxopt(py::handle a) { return std::strncmp(Py_TYPE(a.ptr())->tp_name, "cvxopt.", 7) == 0; }

// A result vector of n doubles, made before the solve and written once it has ended (without the
// GIL: no one else sees it yet): a numpy array, or a cvxopt column matrix of doubles as
// cvxopt.matrix(v, (n, 1), "d") makes it.
struct result_vector {
  py::object object;
  double* data = nullptr;
  std::size_t n = 0;
};

result_vector numpy_vector(std::size_t n) {
  // numpy's own constructor, as to_array makes its arrays
  const auto& api = py::detail::npy_api::get();
  auto size = static_cast<Py_intptr_t>(n);
  PyObject* a =
      api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<double>().release().ptr(), 1,
                                &size, nullptr, nullptr, 0, nullptr);
  if (a == nullptr) throw py::error_already_set();
  return {py::reinterpret_steal<py::object>(a),
          reinterpret_cast<double*>(py::detail::array_proxy(a)->data), n};
}

// cvxopt.matrix(0.0, (n, 1)).
py::object cvxopt_zeros(std::size_t n) {
  // Looked up once; the references are kept for the life of the process.
  static PyObject* const matrix =
      py::object(py::module_::import("cvxopt").attr("matrix")).release().ptr();
  static PyObject* const zero = PyFloat_FromDouble(0.0);
  static PyObject* const one = PyLong_FromLong(1);
  const auto rows = py::reinterpret_steal<py::object>(PyLong_FromSize_t(n));
  if (!rows || zero == nullptr || one == nullptr) throw py::error_already_set();
  const auto size = py::reinterpret_steal<py::object>(PyTuple_Pack(2, rows.ptr(), one));
  if (!size) throw py::error_already_set();
  PyObject* const args[] = {zero, size.ptr()};
  auto out = py::reinterpret_steal<py::object>(PyObject_Vectorcall(matrix, args, 2, nullptr));
  if (!out) throw py::error_already_set();
  return out;
}

// A copy of cvxopt.matrix(0.0, (n, 1)), to be written through its buffer: for n below 256 the
// copy that unary plus makes (cvxopt's copy of a matrix, no arguments parsed) of a column made
// once for each n and kept for the life of the process.
result_vector cvxopt_vector(std::size_t n) {
  static std::vector<PyObject*> zeros(256, nullptr);  // read and written with the GIL held
  result_vector out{py::object(), nullptr, n};
  if (n < zeros.size()) {
    if (zeros[n] == nullptr) zeros[n] = cvxopt_zeros(n).release().ptr();
    out.object = py::reinterpret_steal<py::object>(PyNumber_Positive(zeros[n]));
    if (!out.object) throw py::error_already_set();
    if (out.object.ptr() == zeros[n]) out.object = cvxopt_zeros(n);  // not a copy: never so yet
  } else {
    out.object = cvxopt_zeros(n);
  }
  Py_buffer b;
  if (PyObject_GetBuffer(out.object.ptr(), &b, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0)
    throw py::error_already_set();
  // The memory stays where it is for the life of the matrix (it is not resized before it is
  // handed out).
  out.data = static_cast<double*>(b.buf);
  const bool fits = b.len == static_cast<py::ssize_t>(n * sizeof(double));
  PyBuffer_Release(&b);
  if (!fits) throw std::runtime_error("cvxopt.matrix(0.0, (n, 1)) is not n doubles");
  return out;
}

// The attribute `name` of a; the name is made (and interned) once for each place of use.
#define GPD_ATTR(a, name)                                                            \
  ([](py::handle of) {                                                               \
    static PyObject* const gpd_name_ = PyUnicode_InternFromString(name);             \
    if (gpd_name_ == nullptr) throw py::error_already_set();                         \
    return py::reinterpret_steal<py::object>(PyObject_GetAttr(of.ptr(), gpd_name_)); \
  }(a))

template <class T>
constexpr bool is_real = std::is_same_v<T, double>;

// The numbers of an argument where they lie, read by bytes through strides (as numpy lays them:
// up to two dimensions, rows first): a numpy array of T in place, a cvxopt matrix of T through its
// buffer (no copy, no per-entry calls), anything else as numpy casts it to an array of T. Only
// doubles and 64-bit integers (a cvxopt.spmatrix's indices) are read so.
template <class T>
class numbers {
 public:
  int ndim = 0;
  py::ssize_t shape[2] = {1, 1};
  py::ssize_t strides[2] = {0, 0};  // bytes

  numbers() = default;
  numbers(const numbers&) = delete;
  numbers& operator=(const numbers&) = delete;
  ~numbers() {
    if (buffer_.obj != nullptr) PyBuffer_Release(&buffer_);
  }

  // Reads `a`; `name`, `must_be`: the words of the refusal of what numpy cannot make an array of
  // numbers of; `c_order`: a cast copy is laid out in C order (a vector's flat entries).
  void read(py::handle a, const std::string& name, const char* must_be, bool c_order) {
    if (in_place(a)) return;
    if (is_complex(a)) refuse(name + " must be real, not complex");
    py::object cast = c_order ? py::object(array_of<py::array::c_style>(a, name, must_be))
                              : py::object(array_of<0>(a, name, must_be));
    keep_ = std::move(cast);
    take(py::detail::array_proxy(keep_.ptr()));
  }

  i64 size() const { return ndim == 0 ? 1 : ndim == 1 ? shape[0] : shape[0] * shape[1]; }
  const char* data() const { return data_; }

  // Entry k in C order (numpy's flat order).
  T flat(i64 k) const {
    const char* p = ndim < 2 || shape[1] == 1
                        ? data_ + k * strides[0]
                        : data_ + (k / shape[1]) * strides[0] + (k % shape[1]) * strides[1];
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

 private:
  const char* data_ = nullptr;
  py::object keep_;
  Py_buffer buffer_{};
  std::vector<T> copy_;  // a list's numbers

  // A list of numbers (T a double), a numpy array of T in its machine's byte order or a cvxopt
  // matrix of T, up to two dimensions; false (nothing held) for anything else, a complex cvxopt
  // matrix among them.
  bool in_place(py::handle a) {
    if constexpr (is_real<T>) {
      if (of_list(a.ptr())) return true;
    }
    if (py::isinstance<py::array>(a)) {
      auto* p = py::detail::array_proxy(a.ptr());
      const auto* d = py::detail::array_descriptor_proxy(p->descr);
      const bool native = d->byteorder == '=' || d->byteorder == '|' ||
                          (d->byteorder == (is_little_endian() ? '<' : '>'));
      if (p->nd > 2 || d->type_num != type_number() || !native) return false;
      keep_ = py::reinterpret_borrow<py::object>(a);
      take(p);
      return true;
    }
    if (!is_cvxopt(a) || is_spmatrix(a)) return false;
    if (PyObject_GetBuffer(a.ptr(), &buffer_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      buffer_ = Py_buffer{};
      return false;
    }
    const char* f = buffer_.format != nullptr ? buffer_.format : "B";
    if (is_real<T> && std::strcmp(f, "d") == 0 && buffer_.itemsize == 8 && buffer_.ndim <= 2)
      return take(buffer_), true;
    if (!is_real<T> && (std::strcmp(f, "l") == 0 || std::strcmp(f, "q") == 0) &&
        buffer_.itemsize == 8 && buffer_.ndim <= 2)
      return take(buffer_), true;
    PyBuffer_Release(&buffer_);  // complex or integer entries: refused or cast by the caller
    buffer_ = Py_buffer{};
    return false;
  }

  // A list or tuple of floats and ints, or of lists or tuples of them of one length (a matrix by
  // rows), read as numpy reads it (its float64 array has the same entries); false for anything
  // else, numpy's to cast or refuse.
  bool of_list(PyObject* a) {
    if (!PyList_CheckExact(a) && !PyTuple_CheckExact(a)) return false;
    const auto is_sequence = [](PyObject* o) {
      return PyList_CheckExact(o) || PyTuple_CheckExact(o);
    };
    const auto number = [](PyObject* o, T& v) {
      if (PyFloat_CheckExact(o)) {
        v = PyFloat_AS_DOUBLE(o);
        return true;
      }
      if (!PyLong_CheckExact(o)) return false;
      v = PyLong_AsDouble(o);
      if (v == -1.0 && PyErr_Occurred() != nullptr) {  // beyond doubles: numpy's to refuse
        PyErr_Clear();
        return false;
      }
      return true;
    };
    const Py_ssize_t rows = PySequence_Fast_GET_SIZE(a);
    PyObject** const row = PySequence_Fast_ITEMS(a);
    const bool matrix = rows > 0 && is_sequence(row[0]);
    const Py_ssize_t cols = matrix ? PySequence_Fast_GET_SIZE(row[0]) : 1;
    copy_.resize(static_cast<std::size_t>(rows * cols));
    for (Py_ssize_t i = 0; i < rows; ++i) {
      if (!matrix) {
        if (!number(row[i], copy_[static_cast<std::size_t>(i)])) return false;
        continue;
      }
      if (!is_sequence(row[i]) || PySequence_Fast_GET_SIZE(row[i]) != cols) return false;
      PyObject** const entry = PySequence_Fast_ITEMS(row[i]);
      for (Py_ssize_t j = 0; j < cols; ++j)
        if (!number(entry[j], copy_[static_cast<std::size_t>(i * cols + j)])) return false;
    }
    data_ = reinterpret_cast<const char*>(copy_.data());
    ndim = matrix ? 2 : 1;
    shape[0] = rows;
    shape[1] = cols;
    strides[0] = static_cast<py::ssize_t>(matrix ? cols * sizeof(T) : sizeof(T));
    strides[1] = static_cast<py::ssize_t>(sizeof(T));
    return true;
  }

  static bool is_little_endian() {
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
  }

  static int type_number() {
    return is_real<T> ? py::detail::npy_api::NPY_DOUBLE_ : py::detail::npy_api::NPY_INT64_;
  }

  void take(const py::detail::PyArray_Proxy* p) {
    data_ = p->data;
    ndim = p->nd;
    for (int k = 0; k < ndim; ++k) {
      shape[k] = p->dimensions[k];
      strides[k] = p->strides[k];
    }
  }

  void take(const Py_buffer& b) {
    data_ = static_cast<const char*>(b.buf);
    ndim = b.ndim;
    for (int k = 0; k < ndim; ++k) {
      shape[k] = b.shape[k];
      strides[k] = b.strides[k];
    }
  }

  // `a` cast by numpy to an array of T; one that numpy cannot make an array of numbers of is
  // refused with its `name`, what it must be, and numpy's reason.
  template <int Flags>
  static py::array_t<T, Flags | py::array::forcecast> array_of(py::handle a,
                                                               const std::string& name,
                                                               const char* must_be) {
    using array = py::array_t<T, Flags | py::array::forcecast>;
    array out = array::ensure(a);  // on failure: null, and the error cleared
    if (out) return out;
    std::string why = std::string("a ") + Py_TYPE(a.ptr())->tp_name;
    try {
      py::module_::import("numpy").attr("asarray")(a, "float64");
    } catch (py::error_already_set& e) {
      why = e.what();
    }
    refuse(name + " must be " + must_be + ": " + why);
  }
};

// A vector argument, flattened; None has no entries.
struct vector_arg {
  numbers<double> v;
  i64 n = 0;
  vector_arg(py::handle a, const char* name) {
    if (a.is_none()) return;
    if (is_spmatrix(a))
      refuse(std::string(name) +
             " must be a dense vector (a cvxopt matrix, a numpy array or a list), not a "
             "cvxopt.spmatrix");
    v.read(a, name, "a vector of numbers", true);
    n = v.size();
  }
  double operator[](i64 k) const { return v.flat(k); }
};

// A matrix argument: dense, read through its strides, or a cvxopt.spmatrix, whose compressed
// columns are turned into rows (the rows are the terms) once the GIL is released.
class matrix_arg {
 public:
  i64 rows = 0, cols = 0;

  // `as_column`: a 1-D array is one column (F), else one row (G, A); None is 0 x `cols_if_none`.
  matrix_arg(py::handle a, bool as_column, i64 cols_if_none, const char* name) {
    if (a.is_none()) {
      cols = cols_if_none;
      return;
    }
    if (is_spmatrix(a)) {
      const py::object size = GPD_ATTR(a, "size"), ccs = GPD_ATTR(a, "CCS");
      if (!size || !ccs) throw py::error_already_set();
      if (!PyTuple_Check(size.ptr()) || PyTuple_GET_SIZE(size.ptr()) != 2 ||
          !PyTuple_Check(ccs.ptr()) || PyTuple_GET_SIZE(ccs.ptr()) != 3)
        refuse(std::string(name) + " must be a cvxopt.spmatrix with integer indices");
      rows = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(size.ptr(), 0)).cast<i64>();
      cols = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(size.ptr(), 1)).cast<i64>();
      colptr_.read(PyTuple_GET_ITEM(ccs.ptr(), 0), name, "a cvxopt.spmatrix with integer indices",
                   true);
      rowind_.read(PyTuple_GET_ITEM(ccs.ptr(), 1), name, "a cvxopt.spmatrix with integer indices",
                   true);
      values_.read(PyTuple_GET_ITEM(ccs.ptr(), 2), name, "a real cvxopt.spmatrix", true);
      sparse_ = true;
      return;
    }
    dense_.read(
        a, name,
        "a matrix of numbers (a cvxopt matrix, a numpy array or a list of rows of one length)",
        false);
    const int nd = dense_.ndim;
    if (nd > 2)
      refuse(std::string(name) + " must be a matrix, not an array of " + std::to_string(nd) +
             " dimensions");
    data_ = dense_.data();
    rows = cols = 1;
    if (nd == 2) {
      rows = dense_.shape[0];
      cols = dense_.shape[1];
      row_stride_ = dense_.strides[0];
      col_stride_ = dense_.strides[1];
    } else if (nd == 1 && as_column) {
      rows = dense_.shape[0];
      row_stride_ = dense_.strides[0];
    } else if (nd == 1) {
      cols = dense_.shape[0];
      col_stride_ = dense_.strides[0];
    }
  }

  // The rows of a sparse matrix by counting (no GIL needed): entries in column order in each row.
  void index_rows() {
    if (!sparse_) return;
    const auto cp = [this](i64 j) { return colptr_.flat(j); };
    const auto ri = [this](i64 q) { return rowind_.flat(q); };
    const auto val = [this](i64 q) { return values_.flat(q); };
    const i64 nnz = values_.size();
    if (colptr_.size() != cols + 1 || rowind_.size() != nnz || cp(0) != 0 || cp(cols) != nnz)
      refuse("a sparse matrix whose compressed columns do not match its size");
    row_start_.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (i64 q = 0; q < nnz; ++q) {
      const i64 r = ri(q);
      if (r < 0 || r >= rows) refuse("a sparse matrix with a row index out of range");
      if (val(q) != 0.0) ++row_start_[static_cast<std::size_t>(r) + 1];
    }
    for (i64 i = 0; i < rows; ++i) row_start_[i + 1] += row_start_[i];
    row_col_.resize(static_cast<std::size_t>(row_start_.back()));
    row_val_.resize(row_col_.size());
    std::vector<i64> next(row_start_.begin(), row_start_.end() - 1);
    for (i64 j = 0; j < cols; ++j) {
      for (i64 q = cp(j); q < cp(j + 1); ++q) {
        const double v = val(q);
        if (v == 0.0) continue;
        const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(ri(q))]++);
        row_col_[at] = static_cast<std::int32_t>(j);
        row_val_[at] = v;
      }
    }
  }

  // Appends row i times `sign` as the exponents of one term (variables 1..cols; zeros left out).
  void append_term(i64 i, double sign, gpdual::gp_model& m) const {
    if (sparse_) {
      for (i64 q = row_start_[static_cast<std::size_t>(i)];
           q < row_start_[static_cast<std::size_t>(i) + 1]; ++q) {
        m.term_variable.push_back(row_col_[static_cast<std::size_t>(q)] + 1);
        m.term_exponent.push_back(sign * row_val_[static_cast<std::size_t>(q)]);
      }
    } else {
      const char* row = data_ + i * row_stride_;
      for (i64 j = 0; j < cols; ++j) {
        double e;
        std::memcpy(&e, row + j * col_stride_, sizeof e);
        if (e != 0.0) {  // a NaN is kept, for the reader to refuse
          m.term_variable.push_back(static_cast<std::int32_t>(j + 1));
          m.term_exponent.push_back(sign * e);
        }
      }
    }
    m.term_start.push_back(static_cast<std::int32_t>(m.term_variable.size()));
  }

  // Entries counted before the terms are written, to reserve the arrays.
  i64 entries() const { return sparse_ ? values_.size() : rows * cols; }

 private:
  bool sparse_ = false;
  numbers<double> dense_;
  const char* data_ = nullptr;
  py::ssize_t row_stride_ = 0, col_stride_ = 0;  // bytes
  numbers<i64> colptr_, rowind_;
  numbers<double> values_;
  std::vector<i64> row_start_;
  std::vector<std::int32_t> row_col_;
  std::vector<double> row_val_;
};

// The term counts K0, K1, ..., Km.
std::vector<std::int32_t> term_counts(py::handle K, i64 rows) {
  std::vector<std::int32_t> k;
  i64 sum = 0;
  const char* why = "K must list the term counts of the rows of F and g (K0 objective terms first)";
  // a list or tuple as it is, any other iterable as the list of its items (no iterator made to
  // test that K is one)
  const auto items = py::reinterpret_steal<py::object>(PySequence_Fast(K.ptr(), ""));
  if (!items) {
    PyErr_Clear();
    refuse(why);
  }
  bool ok = true;
  const py::ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** const item_at = PySequence_Fast_ITEMS(items.ptr());
  k.reserve(static_cast<std::size_t>(count));
  for (py::ssize_t q = 0; q < count; ++q) {
    const py::handle item = item_at[q];
    if (PyIndex_Check(item.ptr()) == 0) {  // a whole number (an int or numpy's), not 1.5 or '1'
      ok = false;
      break;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(
        py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr())).ptr(), &overflow);
    if (overflow != 0 || v < 0 || v > rows) {
      ok = false;
      break;
    }
    k.push_back(static_cast<std::int32_t>(v));
    sum += v;
  }
  if (!ok || k.empty() || sum != rows) refuse(why);
  return k;
}

// min over the entries of a and b, NaN when one is NaN (as numpy's min), None when both are empty.
py::object least(const result_vector& a, const result_vector& b) {
  if (a.n == 0 && b.n == 0) return py::none();
  double s = std::numeric_limits<double>::infinity();
  for (const result_vector* v : {&a, &b})
    for (std::size_t k = 0; k < v->n; ++k) {
      const double e = v->data[k];
      if (std::isnan(e)) return py::float_(nan);
      if (e < s) s = e;
    }
  return py::float_(s);
}

double log_or_minus_infinity(double v) {
  return v > 0.0 ? std::log(v) : -std::numeric_limits<double>::infinity();
}

std::string stripped(const std::string& s) {
  const char* blank = " \t\n\r\f\v";
  const std::size_t first = s.find_first_not_of(blank);
  return first == std::string::npos ? std::string()
                                    : s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// The arguments, read: F and g, G and h, A and b.
struct arguments {
  matrix_arg& F;
  const vector_arg& g;
  matrix_arg& G;
  const vector_arg& h;
  matrix_arg& A;
  const vector_arg& b;
};

// minimize log sum exp(F0 x + g0) s.t. log sum exp(Fi x + gi) <= 0, G x <= h, A x = b is, in
// t = exp(x), the GP whose terms are the rows of F with coefficients exp(g), one term
// exp(G_i x - h_i) <= 1 per row of G and two, exp(+-(A_i x - b_i)) <= 1, per row of A: the terms
// in that order, each of the last two kinds a block of its own.
gpdual::gp_model model_of(const arguments& a, std::vector<std::int32_t> blocks) {
  gpdual::gp_model model;
  model.variables = static_cast<std::int32_t>(a.F.cols);
  for (matrix_arg* m : {&a.F, &a.G, &a.A}) m->index_rows();
  const i64 mg = a.G.rows, ma = a.A.rows;
  const auto terms = static_cast<std::size_t>(a.F.rows + mg + 2 * ma);
  const auto entries = static_cast<std::size_t>(a.F.entries() + a.G.entries() + 2 * a.A.entries());
  model.block_terms = std::move(blocks);
  model.block_terms.insert(model.block_terms.end(), static_cast<std::size_t>(mg + 2 * ma), 1);
  model.coefficients.reserve(terms);
  model.term_start.reserve(terms + 1);
  model.term_start.push_back(0);
  model.term_variable.reserve(entries);
  model.term_exponent.reserve(entries);
  for (i64 j = 0; j < a.F.rows; ++j) {
    model.coefficients.push_back(std::exp(a.g[j]));
    a.F.append_term(j, 1.0, model);
  }
  for (i64 i = 0; i < mg; ++i) {
    model.coefficients.push_back(std::exp(-a.h[i]));
    a.G.append_term(i, 1.0, model);
  }
  for (i64 i = 0; i < ma; ++i) {
    model.coefficients.push_back(std::exp(-a.b[i]));
    a.A.append_term(i, 1.0, model);
    model.coefficients.push_back(std::exp(a.b[i]));
    a.A.append_term(i, -1.0, model);
  }
  return model;
}

// cvxopt's vectors of a result.
struct cvxopt_vectors {
  result_vector x, snl, sl, y, znl, zl;

  // Of these sizes; numpy arrays, or cvxopt matrices when `as_cvxopt`.
  cvxopt_vectors(std::size_t n, std::size_t m, std::size_t mg, std::size_t ma, bool as_cvxopt) {
    result_vector (*const make)(std::size_t) = as_cvxopt ? cvxopt_vector : numpy_vector;
    x = make(n);
    snl = make(m);
    sl = make(mg);
    y = make(ma);
    znl = make(m);
    zl = make(mg);
  }
};

// cvxopt's values of gpdual's solution, written into `out` (no GIL needed); false when the
// solve has no iterate. x = log t; snl = -log f_k(t) and znl, zl, y from the sensitivities of the
// blocks (an equality's the difference of its two halves'); sl = h - G x, the rows of G being the
// exponents of their terms.
// The order and symbolic factorization of the last model a thread solved, taken by its next solve
// when that model has the same pattern (gp() called again on one model, or on one with other
// coefficients or exponents of the same terms): the set-up then skips the order (AMD took a tenth
// of a small model's solve) and the symbolic factorization, and the result is the same to the bit.
// Only for models of at most kept_plan_terms terms (where the set-up is a share of the solve worth
// saving; a larger model's pattern is not copied into a plan), and kept only for a factor of at
// most kept_plan_entries entries, so that a thread holds no large pattern once its call returns.
constexpr std::size_t kept_plan_terms = 4096;
constexpr std::int64_t kept_plan_entries = std::int64_t{1} << 18;

gpdual::solve_result solve_on_last_pattern(const gpdual::gp_model& model,
                                           const gpdual::solve_options& o) {
  if (model.coefficients.size() > kept_plan_terms) return gpdual::solve(model, o);
  thread_local gpdual::solve_plan last;
  gpdual::solve_result r = gpdual::solve(model, o, last);
  if (r.factor_entries > kept_plan_entries) last = gpdual::solve_plan();
  return r;
}

bool values_of(const gpdual::solve_result& r, const gpdual::gp_model& model, const arguments& a,
               cvxopt_vectors& out) {
  const std::size_t n = out.x.n, m = out.snl.n, mg = out.sl.n, ma = out.y.n;
  if (r.y.size() != n + 1) return false;  // no iterate
  double* const x = out.x.data;
  std::copy(r.y.begin() + 1, r.y.end(), x);  // y(1) is the normality row, y(i + 1) variable i
  for (std::size_t k = 0; k < m; ++k) out.snl.data[k] = -std::log(r.constraint_values[k]);
  const auto first = static_cast<std::size_t>(a.F.rows);
  for (std::size_t i = 0; i < mg; ++i) {
    double s = a.h[static_cast<i64>(i)];
    const auto q1 = static_cast<std::size_t>(model.term_start[first + i]),
               q2 = static_cast<std::size_t>(model.term_start[first + i + 1]);
    for (std::size_t q = q1; q < q2; ++q)
      s -= model.term_exponent[q] * x[static_cast<std::size_t>(model.term_variable[q] - 1)];
    out.sl.data[i] = s;
  }
  const std::vector<double>& z = r.sensitivities;
  std::copy(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(m), out.znl.data);
  std::copy(z.begin() + static_cast<std::ptrdiff_t>(m),
            z.begin() + static_cast<std::ptrdiff_t>(m + mg), out.zl.data);
  for (std::size_t i = 0; i < ma; ++i) out.y.data[i] = z[m + mg + 2 * i] - z[m + mg + 2 * i + 1];
  return true;
}

// The first exponent of the model that no double arithmetic solves, as the argument's entry that
// gave it (F[i, j], G[i, j] or A[i, j], 0-based as numpy has them); empty when there is none.
std::string exponent_fault(const gpdual::gp_model& model, const arguments& a) {
  const std::size_t n = model.coefficients.size();
  for (std::size_t j = 0, q = 0; j < n; ++j)
    for (; q < static_cast<std::size_t>(model.term_start[j + 1]); ++q) {
      const double e = model.term_exponent[q];
      const int side = gpdual::exponent_out_of_range(e);
      if (side == 0) continue;
      const auto f = static_cast<std::size_t>(a.F.rows), g = static_cast<std::size_t>(a.G.rows);
      const std::string at = j < f       ? "F[" + std::to_string(j)
                             : j < f + g ? "G[" + std::to_string(j - f)
                                         : "A[" + std::to_string((j - f - g) / 2);
      const double given = j >= f + g && (j - f - g) % 2 == 1 ? -e : e;  // A's second half is -A
      char v[32];
      const std::to_chars_result shortest = std::to_chars(v, v + sizeof v, given);
      return at + ", " + std::to_string(model.term_variable[q] - 1) +
             "] = " + std::string(v, shortest.ptr) +
             (side > 0 ? " is larger than 1e150 in magnitude: an exponent beyond double arithmetic"
                       : " is smaller than 1e-150 in magnitude (not 0): its power is 1 to all "
                         "digits");
    }
  return {};
}

}  // namespace

py::dict cvxopt_gp(py::handle K, py::handle F, py::handle g, py::handle G, py::handle h,
                   py::handle A, py::handle b, const std::string& order, py::handle report_arg,
                   const std::string& method, int threads, py::handle max_memory_arg) {
  const bool report = PyObject_IsTrue(report_arg.ptr()) == 1;
  const double max_memory =
      max_memory_arg.is_none()
          ? 0.0
          : py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(max_memory_arg))) * 1e9;
  matrix_arg fm(F, true, 0, "F");
  const i64 n = fm.cols;
  const vector_arg gv(g, "g");
  std::vector<std::int32_t> blocks = term_counts(K, fm.rows);
  if (gv.n != fm.rows)
    refuse("K must list the term counts of the rows of F and g (K0 objective terms first)");
  matrix_arg gm(G, false, n, "G"), am(A, false, n, "A");
  const vector_arg hv(h, "h"), bv(b, "b");
  if (gm.cols != n || hv.n != gm.rows || am.cols != n || bv.n != am.rows)
    refuse("G, h, A and b must have n = " + std::to_string(n) +
           " columns and one entry of h, b per row");
  if (n + 1 > std::numeric_limits<std::int32_t>::max() ||
      fm.entries() + gm.entries() + 2 * am.entries() > std::numeric_limits<std::int32_t>::max())
    refuse("F, G and A must have fewer than 2^31 columns and entries");
  gpdual::solve_options o = options_of(order, 0, false, method, threads, max_memory);
  std::string text;
  if (report) o.report_text = &text;
  const std::size_t m = blocks.size() - 1;

  const arguments args{fm, gv, gm, hv, am, bv};
  // The vectors of the result are made before the solve and filled after it without the GIL:
  // made after it, the first of them took as long as the rest together, numpy's code and data
  // gone from the caches by then.
  const bool as_cvxopt = is_cvxopt(F);
  cvxopt_vectors out(static_cast<std::size_t>(n), m, static_cast<std::size_t>(gm.rows),
                     static_cast<std::size_t>(am.rows), as_cvxopt);
  bool filled = false;
  gpdual::solve_result r;
  bool bad_coefficient = false;
  std::string bad_exponent;
  {
    py::gil_scoped_release release;
    const gpdual::gp_model model = model_of(args, std::move(blocks));
    for (const double c : model.coefficients)
      if (!(std::isfinite(c) && c > 0.0)) bad_coefficient = true;  // a NaN fails the test too
    bad_exponent = exponent_fault(model, args);
    if (!bad_coefficient && bad_exponent.empty()) r = solve_on_last_pattern(model, o);
    if (r.code == gpdual::optimal || r.code == gpdual::iteration_limit ||
        r.code == gpdual::numerical_difficulties)
      filled = values_of(r, model, args, out);
  }
  if (bad_coefficient)
    refuse("a coefficient exp(g) (or exp(-h), exp(+-b)) is not a positive finite double");
  if (!bad_exponent.empty()) refuse(bad_exponent);
  if (r.code == gpdual::insufficient_space || r.code == gpdual::data_file_error || r.code < 0) {
    const std::string why = stripped(r.message);
    refuse(why.empty() ? "termination code " + std::to_string(r.code) : why);
  }

  const double primal = log_or_minus_infinity(r.primal_objective);
  const double dual = log_or_minus_infinity(r.dual_objective);
  const double gap = primal - dual;
  static const dict_layout layout{"status",
                                  "x",
                                  "snl",
                                  "sl",
                                  "y",
                                  "znl",
                                  "zl",
                                  "primal objective",
                                  "dual objective",
                                  "gap",
                                  "relative gap",
                                  "primal infeasibility",
                                  "dual infeasibility",
                                  "primal slack",
                                  "dual slack",
                                  "iterations",
                                  "code",
                                  "outcome"};
  dict_layout::filler put(layout);
  if (!filled) out = cvxopt_vectors(0, 0, 0, 0, as_cvxopt);  // no values: every vector empty
  put("status", status_of(r.outcome));
  put("x", out.x.object);
  put("snl", out.snl.object);
  put("sl", out.sl.object);
  put("y", out.y.object);
  put("znl", out.znl.object);
  put("zl", out.zl.object);
  put("primal objective", primal);
  put("dual objective", dual);
  put("gap", gap);
  put("relative gap", dual != 0.0 && dual != -std::numeric_limits<double>::infinity()
                          ? py::object(py::float_(gap / std::fabs(dual)))
                          : py::object(py::none()));
  put("primal infeasibility", r.primal_infeasibility);
  put("dual infeasibility", py::none());
  put("primal slack", least(out.snl, out.sl));
  put("dual slack", least(out.znl, out.zl));
  put("iterations", r.iterations);
  put("code", r.code);
  put("outcome", outcome_dict(r.outcome));
  py::dict d = put.done();
  if (report) GPD_PUT(d, "report", text);
  return d;
}

namespace {

// _gpdual.cvxopt_gp: cvxopt_gp's arguments by position (K, F, g, G, h, A, b, order, report and,
// optionally, method, threads, max_memory), as gpdual.gp passes them, through METH_FASTCALL:
// pybind11's dispatcher (its argument records, its overload loop) took a good part of a small
// call's overhead. Exceptions become Python's as pybind11's translators make them.
PyObject* cvxopt_gp_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  try {
    if (nargs < 9 || nargs > 12)
      throw py::type_error(
          "cvxopt_gp() takes 9 to 12 arguments by position: K, F, g, G, h, A, b, order, report, "
          "method, threads, max_memory");
    const auto text = [](PyObject* a, const char* name) {
      if (!PyUnicode_Check(a))
        throw py::type_error(std::string("cvxopt_gp(): ") + name + " must be a str");
      Py_ssize_t size = 0;
      const char* s = PyUnicode_AsUTF8AndSize(a, &size);
      if (s == nullptr) throw py::error_already_set();
      return std::string(s, static_cast<std::size_t>(size));
    };
    const std::string order = text(args[7], "order");
    const std::string method = nargs > 9 ? text(args[9], "method") : std::string("adaptive");
    int threads = 1;
    if (nargs > 10) {
      int overflow = 0;
      const long v = PyLong_Check(args[10]) ? PyLong_AsLongAndOverflow(args[10], &overflow) : 0;
      if (!PyLong_Check(args[10]) || overflow != 0 || v < std::numeric_limits<int>::min() ||
          v > std::numeric_limits<int>::max())
        throw py::type_error("cvxopt_gp(): threads must be an int");
      threads = static_cast<int>(v);
    }
    const py::handle max_memory = nargs > 11 ? args[11] : Py_None;
    return cvxopt_gp(args[0], args[1], args[2], args[3], args[4], args[5], args[6], order, args[8],
                     method, threads, max_memory)
        .release()
        .ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (...) {
    if (py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators) ||
        py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators))
      return nullptr;
    PyErr_SetString(PyExc_SystemError, "an exception escaped the exception translators");
    return nullptr;
  }
}

}  // namespace

void define_cvxopt_gp(py::module_& m) {
  static PyMethodDef def{
      "cvxopt_gp", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cvxopt_gp_entry)),
      METH_FASTCALL,
      "cvxopt_gp(K, F, g, G, h, A, b, order, report, method='adaptive', threads=1, "
      "max_memory=None): gpdual.gp's work, its arguments by position"};
  const auto f = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, m.ptr()));
  if (!f) throw py::error_already_set();
  m.add_object("cvxopt_gp", f);
}

}  // namespace gpdual_python
