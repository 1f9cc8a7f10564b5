// What every live object's saving and loading shares on the Python side: the
// caller's source position to and from Python, the refusal of a snapshot as
// the exception it raises, and running the native save or load with the GIL
// released.
#include <string>
#include <utility>

#include "binding/pyapi.h"
#include "revevo/snapshot.h"

namespace zvpy {

// Turns a Python value into a saved source position and back, and turns a refused snapshot into a
// Python exception. Reading resets the output first, so None or a null pointer yields the empty
// position, and then tries int before the bytes-like types. A false return means an error is set
// and the output may be half written, since the kind is stored before the bytes are copied.
// Raising a refusal goes through the one exception type built on first use.
bool position_from_python(PyObject* o, revevo::SourcePosition& out) {
    out = revevo::SourcePosition{};
    if (o == nullptr || o == Py_None) return true;
    // bool is a subclass of int, so without this test True would pass the int check below and be
    // saved as 1.
    if (PyBool_Check(o)) {
        raise_text(PyExc_TypeError, "position: None, an int or bytes is expected, not bool");
        return false;
    }
    if (PyLong_Check(o)) {
        const unsigned long long v = PyLong_AsUnsignedLongLong(o);
        // All ones is both the error marker and the valid value 2**64-1; only a pending exception
        // tells them apart.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
            // Negative and too large ints both arrive as OverflowError and become one ValueError;
            // any other error is passed on unchanged.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
            PyErr_Clear();
            raise_text(PyExc_ValueError, "position: an int from 0 to 2**64-1 is expected");
            return false;
        }
        out.kind = revevo::SourcePosition::Kind::Integer;
        out.integer = static_cast<uint64_t>(v);
        return true;
    }
    if (PyBytes_Check(o) || PyByteArray_Check(o) || PyObject_TypeCheck(o, &PyMemoryView_Type)) {
        // A bytes object is only held, while a bytearray or memoryview is copied into a new bytes
        // object; Owned releases either on every return.
        const Owned bytes(PyBytes_Check(o) ? Py_NewRef(o) : PyBytes_FromObject(o));
        char* p = nullptr;
        Py_ssize_t n = 0;
        if (bytes.o == nullptr || PyBytes_AsStringAndSize(bytes.o, &p, &n) < 0) return false;
        if (static_cast<std::size_t>(n) > revevo::kMaxPositionBytes) {
            raise_text(PyExc_ValueError, "position: at most 1 MiB (1048576 bytes) of bytes, got " +
                                             std::to_string(n));
            return false;
        }
        out.kind = revevo::SourcePosition::Kind::Bytes;
        try {
            out.bytes.assign(p, static_cast<std::size_t>(n));
        } catch (...) {
            raise_current_exception();
            return false;
        }
        return true;
    }
    PyObject* type_name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__");
    const char* name = type_name != nullptr ? PyUnicode_AsUTF8AndSize(type_name, nullptr) : nullptr;
    PyErr_Clear();
    raise_text(PyExc_TypeError,
               std::string("position: None, an int or bytes is expected, not ") + (name != nullptr ? name : "this"));
    // Released only after the message is built, because name points into this str's own UTF-8
    // buffer.
    Py_XDECREF(type_name);
    return false;
}

PyObject* position_to_python(const revevo::SourcePosition& position) {
    switch (position.kind) {
        case revevo::SourcePosition::Kind::Integer:
            return PyLong_FromUnsignedLongLong(position.integer);
        case revevo::SourcePosition::Kind::Bytes:
            return PyBytes_FromStringAndSize(position.bytes.data(), static_cast<Py_ssize_t>(position.bytes.size()));
        case revevo::SourcePosition::Kind::None:
            break;
    }
    return Py_NewRef(Py_None);
}

PyObject* types_changed_error_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "zorvik_revevo.state.TypesChangedError",
            "A snapshot refused only because the saved layouts of some of its indicator\n"
            "types differ from this build's (their fields or their step changed): rebuild\n"
            "those symbols from history. `types` lists the changed type names, sorted.",
            PyExc_ValueError, nullptr);
    }
    return type;
}

PyObject* raise_snapshot_refusal(const revevo::SnapshotRefusal& refusal) {
    if (refusal.changed_types.empty()) return raise_text(PyExc_ValueError, refusal.text);
    PyObject* type = types_changed_error_type();
    if (type == nullptr) return nullptr;
    const Owned text(to_str(refusal.text));
    const Owned names(PyList_New(static_cast<Py_ssize_t>(refusal.changed_types.size())));
    if (text.o == nullptr || names.o == nullptr) return nullptr;
    for (std::size_t i = 0; i < refusal.changed_types.size(); ++i) {
        PyObject* name = to_str(refusal.changed_types[i]);
        if (name == nullptr) return nullptr;
        // The list takes over the reference to name, so it is not released here.
        PyList_SetItem(names.o, static_cast<Py_ssize_t>(i), name);
    }
    // The instance is built by hand so that types is attached before the exception is raised.
    const Owned error(PyObject_CallFunctionObjArgs(type, text.o, nullptr));
    if (error.o == nullptr || PyObject_SetAttrString(error.o, "types", names.o) < 0) return nullptr;
    PyErr_SetObject(type, error.o);
    return nullptr;
}

}  // namespace zvpy
