// numpy arrays read without numpy's C API: an exact numpy.ndarray is
// described by its __array_interface__ (data pointer, read-only flag,
// typestr, shape, strides), and its memory is used in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/pyapi.h"
#include "revevo/columns.h"

namespace zvarr {

// F64: "<f8"; I64: "<i8"; U8: "|u1", or "|b1" (numpy's bool is one byte, 0 or 1).
using DType = revevo::columns::DType;
using revevo::columns::dtype_name;  // "float64", "int64", "uint8"

struct Array {
    void* data = nullptr;
    Py_ssize_t shape[2] = {0, 0};
};

// Reads `obj` as a C-contiguous array of `ndim` (1 or 2) dimensions and type
// `dtype`, writable when asked. On failure sets TypeError (not an ndarray,
// wrong dtype) or ValueError (shape, layout, read-only) whose text starts
// with `where` ("BTC: column 'close'") and returns false.
bool read_array(PyObject* obj, DType dtype, int ndim, bool writable, std::string_view where, Array& out);

// Reads `obj` as a C-contiguous one-dimensional numpy array of objects
// (typestr "|O"): out.data is its array of references. Errors as read_array.
bool read_objects(PyObject* obj, std::string_view where, Array& out);

// References held for the length of a call, released however it ends.
class Holds {
public:
    Holds() = default;
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;
    ~Holds() {
        for (PyObject* o : held_) Py_DECREF(o);
    }
    // Throws std::bad_alloc before taking the reference, never after.
    void keep(PyObject* o) {
        held_.push_back(o);
        Py_INCREF(o);
    }

private:
    std::vector<PyObject*> held_;
};

// Runs `body` with the GIL released; it must not touch Python objects.
template <class Body>
void without_gil(Body&& body) {
    PyThreadState* saved = PyEval_SaveThread();
    try {
        body();
    } catch (...) {
        PyEval_RestoreThread(saved);
        throw;
    }
    PyEval_RestoreThread(saved);
}

}  // namespace zvarr
