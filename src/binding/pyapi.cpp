// Helpers shared by the module and the class: thread identities, the panic
// exception, argument reading and text conversion.
#include "binding/pyapi.h"

#include <atomic>
#include <exception>
#include <new>
#include <string>

namespace zvpy {

namespace {

// PyErr_Fetch and friends are the only way to hold an exception under the 3.10
// stable ABI; newer headers mark them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct PendingError {
    // Owned references between fetch and restore; either of value and tb may be null.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;

    // Fetching also clears the error indicator, so Python calls can run before restore().
    // Normalizing turns the value into an exception instance, which a note can be attached to.
    void fetch_normalized() {
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
    }
    void restore() {
        // PyErr_Restore takes over the three references, so the fields are nulled rather than
        // released.
        PyErr_Restore(type, value, tb);
        type = value = tb = nullptr;
    }
};
#pragma GCC diagnostic pop

// A str equal to `s` with lone surrogates replaced by U+FFFD (one per byte of
// their surrogate-pass encoding), so it can be shown in a message.
PyObject* printable(PyObject* s) {
    // Encoding is only a probe: if it succeeds, `s` itself is returned as a new reference, so the
    // caller releases the result in both cases.
    PyObject* utf8 = PyUnicode_AsUTF8String(s);
    if (utf8 != nullptr) {
        Py_DECREF(utf8);
        Py_INCREF(s);
        return s;
    }
    PyErr_Clear();
    // A lone U+D800 becomes the bytes ED A0 80 here, and the replacing decode below turns them
    // into three U+FFFD.
    PyObject* raw = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
    if (raw == nullptr) return nullptr;
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyObject* out = nullptr;
    if (PyBytes_AsStringAndSize(raw, &data, &size) == 0) out = PyUnicode_DecodeUTF8(data, size, "replace");
    Py_DECREF(raw);
    return out;
}

// Consumes the reference to `message`. Null means that building the text failed, and the error
// from that stays set.
PyObject* raise_format_type_error(PyObject* message) {
    if (message != nullptr) {
        PyErr_SetObject(PyExc_TypeError, message);
        Py_DECREF(message);
    }
    return nullptr;
}

}  // namespace

uint64_t current_thread_identity() {
    static std::atomic<uint64_t> next{1};
    // Drawn once per thread, on its first call. Counting starts at 1 and an ended thread's number
    // is not handed out again. Relaxed order is enough, since only uniqueness matters.
    thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

PyObject* panic_exception_type() {
    static PyObject* type = nullptr;
    // Made on first use and kept by the static, so callers get a borrowed reference. If creation
    // fails the pointer stays null and the next call tries again.
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "pyo3_runtime.PanicException",
            "\nRaised when the native core meets a broken invariant, such as a call\n"
            "on a thread other than the one that created the object.\n\n"
            "It derives from BaseException, like SystemExit, so that a plain\n"
            "`except Exception` does not swallow it.\n",
            PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_panic(std::string_view message) {
    PyObject* type = panic_exception_type();
    if (type == nullptr) return nullptr;
    return raise_text(type, message);
}

PyObject* raise_current_exception() {
    try {
        // Rethrows the exception being handled to sort it by type, so this may only be called from
        // inside a catch block; elsewhere the bare throw terminates the process.
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_panic(e.what());
    } catch (...) {
        return raise_panic("unknown native exception");
    }
}

PyObject* raise_text(PyObject* type, std::string_view message) {
    // If the message is not valid UTF-8, the decoding error is what gets raised, in place of
    // `type`.
    PyObject* text = to_str(message);
    if (text == nullptr) return nullptr;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    return nullptr;
}

PyObject* to_str(std::string_view utf8) {
    // Null for the error handler means strict decoding: malformed bytes give null with an error
    // set.
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
}

void add_note(PyObject* exc, const char* note) {
    // Exceptions without add_note are left as they are: the note is extra, and failing to attach
    // it must not replace the error being reported. The clear below would also wipe a pending
    // error, so callers hold theirs aside first.
    if (!PyObject_HasAttrString(exc, "add_note")) return;
    PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note);
    if (r == nullptr)
        PyErr_Clear();
    else
        Py_DECREF(r);
}

void* base_object_slot(int slot) {
    void* p = PyType_GetSlot(&PyBaseObject_Type, slot);
    if (p == nullptr) PyErr_Clear();
    return p;
}

namespace {

PyObject* too_many_positionals(const char* fn_name, Py_ssize_t given) {
    return raise_format_type_error(
        PyUnicode_FromFormat("%s takes 1 positional arguments but %zd were given", fn_name, given));
}

PyObject* multiple_values(const char* fn_name, const char* param) {
    return raise_format_type_error(
        PyUnicode_FromFormat("%s got multiple values for argument '%s'", fn_name, param));
}

PyObject* unexpected_keyword(const char* fn_name, PyObject* key) {
    // The key goes through str() and then printable(), so lone surrogates in a keyword do not end
    // up in the message.
    PyObject* name = PyObject_Str(key);
    if (name == nullptr) return nullptr;
    PyObject* shown = printable(name);
    Py_DECREF(name);
    if (shown == nullptr) return nullptr;
    PyObject* message = PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", fn_name, shown);
    Py_DECREF(shown);
    return raise_format_type_error(message);
}

PyObject* missing_argument(const char* fn_name, const char* param) {
    return raise_format_type_error(
        PyUnicode_FromFormat("%s missing 1 required positional argument: '%s'", fn_name, param));
}

bool is_param(PyObject* key, const char* param) {
    // The type check comes first because the comparison is defined only for str objects.
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, param) == 0;
}

}  // namespace

// For a tuple and dict call. The result is a borrowed reference, kept alive by `args` or `kwargs`;
// null means an error is set.
PyObject* single_argument(PyObject* args, PyObject* kwargs, const char* fn_name, const char* param) {
    const Py_ssize_t given = PyTuple_Size(args);
    if (given < 0) return nullptr;
    if (given > 1) return too_many_positionals(fn_name, given);
    PyObject* found = given == 1 ? PyTuple_GetItem(args, 0) : nullptr;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Keywords in call order; the first bad one is reported.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // The name is tested before the duplicate: after one positional, an unknown keyword is
            // reported as unexpected, and only `param` itself as given twice.
            if (!is_param(key, param)) return unexpected_keyword(fn_name, key);
            if (found != nullptr) return multiple_values(fn_name, param);
            found = value;
        }
    }
    if (found == nullptr) return missing_argument(fn_name, param);
    return found;
}

// The same rules for a vectorcall-style argument array, where keyword values follow the
// positionals and `kwnames` holds only their names. `nargs` must be the plain positional count.
PyObject* single_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* fn_name,
                          const char* param) {
    if (nargs > 1) return too_many_positionals(fn_name, nargs);
    PyObject* found = nargs == 1 ? args[0] : nullptr;
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        if (nkw < 0) return nullptr;
        // Keywords in call order; the first bad one is reported.
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            PyObject* key = PyTuple_GetItem(kwnames, i);
            if (key == nullptr) return nullptr;
            if (!is_param(key, param)) return unexpected_keyword(fn_name, key);
            if (found != nullptr) return multiple_values(fn_name, param);
            // With no positionals and `param` as the only keyword, nargs + i is 0 + 0, so the
            // value is args[0].
            found = args[nargs + i];
        }
    }
    if (found == nullptr) return missing_argument(fn_name, param);
    return found;
}

// On success the stored pointer refers to memory owned by `arg`, so it is valid only while that
// object lives. On failure a Python error is set.
bool TextArg::take(PyObject* arg, const char* param) {
    if (PyUnicode_Check(arg)) {
        // The str's own UTF-8 form (cached in the object): no copy per call.
        Py_ssize_t size = 0;
        // Fails for a str with lone surrogates; the error stays pending until the branch at the
        // end adds the note.
        const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
        if (data != nullptr) {
            data_ = data;
            size_ = size;
            return true;
        }
    }
    const std::string note = std::string("while processing '") + param + "'";
    const char* note_text = note.c_str();
    if (!PyUnicode_Check(arg)) {
        // Each step runs only if the one before it succeeded, so the first failure's own error is
        // left set and `exc` stays null.
        PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(arg)), "__qualname__");
        PyObject* shown = qualname != nullptr ? PyObject_Str(qualname) : nullptr;
        Py_XDECREF(qualname);
        PyObject* message =
            shown != nullptr ? PyUnicode_FromFormat("'%U' object is not an instance of 'str'", shown) : nullptr;
        Py_XDECREF(shown);
        // Built as an instance before it is raised, so that the note can be attached to it.
        PyObject* exc = message != nullptr ? PyObject_CallFunctionObjArgs(PyExc_TypeError, message, nullptr) : nullptr;
        Py_XDECREF(message);
        if (exc != nullptr) {
            add_note(exc, note_text);
            PyErr_SetObject(PyExc_TypeError, exc);
            Py_DECREF(exc);
        }
    } else if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        // The pending error is taken out while add_note runs and then put back. Other failures of
        // the conversion, such as running out of memory, pass through without a note.
        PendingError err;
        err.fetch_normalized();
        if (err.value != nullptr) add_note(err.value, note_text);
        err.restore();
    }
    return false;
}

}  // namespace zvpy
