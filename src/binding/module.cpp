// The extension module `_zorvik_revevo`: multi-phase initialisation whose exec
// step publishes `__version__` and `Revevo`, listing each in `__all__`, and
// keeps the array face's native part as the private `_arrays` and the one-call
// functions' as `_onecall` (neither listed).
// One module for both faces: one engine, one pool, one PanicException.
#include <string>

#include "binding/pyapi.h"
#include "revevo/revevo.h"

namespace {

// "'<type qualname>' object cannot be converted to '<target>'" as a TypeError.
int raise_not_convertible(PyObject* obj, const char* target) {
    PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__");
    if (qualname == nullptr) return -1;
    PyObject* message = PyUnicode_FromFormat("'%S' object cannot be converted to '%s'", qualname, target);
    Py_DECREF(qualname);
    if (message == nullptr) return -1;
    PyErr_SetObject(PyExc_TypeError, message);
    Py_DECREF(message);
    return -1;
}

// The module's `__all__` list, created empty when missing (new reference).
PyObject* all_list(PyObject* module) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr) return nullptr;
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            return nullptr;
        }
        return all;
    }
    if (!PyList_Check(all)) {
        raise_not_convertible(all, "PyList");
        Py_DECREF(all);
        return nullptr;
    }
    return all;
}

// Appends `name` to `__all__`, then sets the attribute. `value` is borrowed.
int add_attribute(PyObject* module, const char* name, PyObject* value) {
    PyObject* all = all_list(module);
    if (all == nullptr) return -1;
    PyObject* key = PyUnicode_FromString(name);
    int rc = key == nullptr ? -1 : PyList_Append(all, key);
    Py_DECREF(all);
    if (rc == 0) rc = PyObject_SetAttr(module, key, value);
    Py_XDECREF(key);
    return rc;
}

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) return raise_not_convertible(module, "PyModule");
    PyObject* version = PyUnicode_FromString(revevo::kVersion);
    if (version == nullptr) return -1;
    const int rc = add_attribute(module, "__version__", version);
    Py_DECREF(version);
    if (rc < 0) return -1;
    PyObject* type = zvpy::revevo_type();
    if (type == nullptr || add_attribute(module, "Revevo", type) < 0) return -1;
    if (zvpy::add_snapshot_functions(module) < 0) return -1;
    if (zvpy::add_stream(module) < 0) return -1;
    PyObject* arrays = zvpy::arrays_module();
    if (arrays == nullptr) return -1;
    const int set = PyObject_SetAttrString(module, "_arrays", arrays);
    Py_DECREF(arrays);
    if (set < 0) return -1;
    PyObject* onecall = zvpy::onecall_module();
    if (onecall == nullptr) return -1;
    const int kept = PyObject_SetAttrString(module, "_onecall", onecall);
    Py_DECREF(onecall);
    return kept;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zorvik_revevo",
    "The native module (`zorvik_revevo._zorvik_revevo`).",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__zorvik_revevo(void) { return PyModuleDef_Init(&module_def); }
