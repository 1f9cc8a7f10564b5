/*
 * Checks that a Python object is a numpy array of the wanted element type, dimension count and
 * memory layout, then hands its data pointer and shape to native code through an `Array`. Both
 * entry points first test the object's type, then run one shared reader over
 * `__array_interface__`, differing in the typestr test and item size they pass. Failure is
 * reported as false with a Python error set, and `out` may then be partly filled. No reference to
 * the array is kept, so the caller must keep it alive while using the pointer.
 */
#include "binding/ndarray.h"

#include <algorithm>
#include <string>


namespace zvarr {

namespace {

// numpy.ndarray, imported on first use; borrowed, or nullptr with an error set.
PyObject* ndarray_type() {
    // Holds its reference for the life of the process. A failed import or lookup leaves it null,
    // so the next call tries again.
    static PyObject* type = nullptr;
    if (type != nullptr) return type;
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) return nullptr;
    type = PyObject_GetAttrString(numpy, "ndarray");
    Py_DECREF(numpy);
    return type;
}

// Returns false in every case, so a check can raise and leave in one `return fail(...)`.
bool fail(PyObject* type, std::string_view where, const std::string& what) {
    std::string m(where);
    m += ' ';
    m += what;
    zvpy::raise_text(type, m);
    return false;
}

std::string type_name(PyObject* obj) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__");
    std::string out = "?";
    if (name != nullptr) {
        Py_ssize_t size = 0;
        const char* s = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
        if (s != nullptr) out.assign(s, static_cast<std::size_t>(size));
        Py_DECREF(name);
    }
    // Drops an error from the lookup or the UTF-8 conversion, so the caller can raise its own with
    // "?" as the name.
    PyErr_Clear();
    return out;
}

// Takes null and non-str objects too. The "?" it then gives matches no accepted typestr, so a
// missing entry is refused by the ordinary type check.
std::string text_of(PyObject* s) {
    Py_ssize_t size = 0;
    const char* p = s != nullptr && PyUnicode_Check(s) ? PyUnicode_AsUTF8AndSize(s, &size) : nullptr;
    if (p == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(p, static_cast<std::size_t>(size));
}

// Only little-endian 8-byte items pass, so ">f8" is refused. U8 also takes numpy bools, which are
// one byte each.
bool dtype_matches(DType d, const std::string& typestr) {
    switch (d) {
        case DType::F64: return typestr == "<f8";
        case DType::I64: return typestr == "<i8";
        case DType::U8: return typestr == "|u1" || typestr == "|b1";
    }
    return false;
}

// The reader uses this size both as the innermost stride and as the required alignment.
Py_ssize_t itemsize(DType d) { return d == DType::U8 ? 1 : 8; }

// The array's interface, read; false with an error set. `matches` checks
// the typestr, `name` names what it wants, each item is `item` bytes.
template <class Matches>
bool read_interface(PyObject* obj, Matches&& matches, std::string_view name, Py_ssize_t item, int ndim,
                    bool writable, std::string_view where, Array& out) {
    PyObject* ai = PyObject_GetAttrString(obj, "__array_interface__");
    if (ai == nullptr) return false;
    // The values fetched below are borrowed from this dict, so it must stay alive until the
    // function returns, by whichever path.
    struct Release {
        PyObject* o;
        ~Release() { Py_DECREF(o); }
    } release{ai};
    if (!PyDict_CheckExact(ai)) return fail(PyExc_TypeError, where, "has no array interface");
    // numpy's own dict of str keys: looked up without running any Python code.
    auto get = [ai](const char* key) -> PyObject* {
        PyObject* k = PyUnicode_FromString(key);
        if (k == nullptr) return nullptr;
        PyObject* v = PyDict_GetItemWithError(ai, k);
        Py_DECREF(k);
        return v;
    };
    PyObject* typestr = get("typestr");
    const std::string ts = text_of(typestr);
    if (!matches(ts)) return fail(PyExc_TypeError, where, std::string("must hold ") + std::string(name) + ", not typestr " + ts);
    PyObject* shape = get("shape");
    if (shape == nullptr || !PyTuple_Check(shape)) return fail(PyExc_TypeError, where, "has no shape");
    const Py_ssize_t dims = PyTuple_Size(shape);
    // Must come before the loop below, as it limits the writes to `out.shape` to `ndim` entries.
    if (dims != ndim) {
        return fail(PyExc_ValueError, where,
                    "must be " + std::to_string(ndim) + "-D, not " + std::to_string(dims) + "-D");
    }
    for (Py_ssize_t i = 0; i < dims; ++i) {
        out.shape[i] = PyLong_AsSsize_t(PyTuple_GetItem(shape, i));
        // Catches negative lengths and the -1 of a failed conversion alike; the conversion error
        // is cleared in favour of the ValueError.
        if (out.shape[i] < 0) {
            PyErr_Clear();
            return fail(PyExc_ValueError, where, "has a bad shape");
        }
    }
    PyObject* strides = get("strides");
    if (strides != nullptr && strides != Py_None) {
        // numpy gives None for a C-contiguous array; a tuple may still
        // describe one (dimensions of length 0 or 1 have any stride).
        if (!PyTuple_Check(strides) || PyTuple_Size(strides) != dims)
            return fail(PyExc_ValueError, where, "must be C-contiguous");
        // Walks from the last dimension outwards. For 8-byte items and shape (3, 4) the strides
        // must be 8, then 8 * 4 = 32.
        Py_ssize_t expect = item;
        for (Py_ssize_t i = dims - 1; i >= 0; --i) {
            const Py_ssize_t s = PyLong_AsSsize_t(PyTuple_GetItem(strides, i));
            // The -1 left by a failed conversion cannot equal `expect`, so it is refused wherever
            // the length is above 1.
            if (s == -1 && PyErr_Occurred()) PyErr_Clear();
            if (out.shape[i] > 1 && s != expect) return fail(PyExc_ValueError, where, "must be C-contiguous");
            expect *= out.shape[i];
        }
    }
    PyObject* data = get("data");
    if (data == nullptr || !PyTuple_Check(data) || PyTuple_Size(data) != 2)
        return fail(PyExc_TypeError, where, "has no data pointer");
    out.data = PyLong_AsVoidPtr(PyTuple_GetItem(data, 0));
    // A null pointer alone is no failure; only one with an error set is.
    if (out.data == nullptr && PyErr_Occurred()) return false;
    // An 8-byte item at an address ending in 0x4 is refused, while one-byte items pass at any
    // address.
    if (reinterpret_cast<uintptr_t>(out.data) % static_cast<uintptr_t>(item) != 0)
        return fail(PyExc_ValueError, where, "must be aligned");
    const int readonly = PyObject_IsTrue(PyTuple_GetItem(data, 1));
    if (readonly < 0) return false;
    if (writable && readonly) return fail(PyExc_ValueError, where, "must be writable");
    return true;
}

}  // namespace


bool read_array(PyObject* obj, DType dtype, int ndim, bool writable, std::string_view where, Array& out) {
    PyObject* type = ndarray_type();
    if (type == nullptr) return false;
    // An exact match, so subclasses are refused and cannot supply an `__array_interface__` of
    // their own.
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) != type)
        return fail(PyExc_TypeError, where, "must be a numpy.ndarray, not " + type_name(obj));
    return read_interface(
        obj, [dtype](const std::string& ts) { return dtype_matches(dtype, ts); }, dtype_name(dtype), itemsize(dtype),
        ndim, writable, where, out);
}

bool read_objects(PyObject* obj, std::string_view where, Array& out) {
    PyObject* type = ndarray_type();
    if (type == nullptr) return false;
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) != type)
        return fail(PyExc_TypeError, where, "must be a numpy.ndarray, not " + type_name(obj));
    // Items are read as `PyObject*` in a 1-D array, which may be read-only. No item's reference
    // count is raised here.
    return read_interface(
        obj, [](const std::string& ts) { return ts == "|O"; }, "objects", sizeof(PyObject*), 1, false, where, out);
}

}  // namespace zvarr
