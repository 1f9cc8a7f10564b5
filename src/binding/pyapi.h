// The one place the CPython headers come in: the stable ABI subset as of 3.10,
// plus the small helpers the module and the class share.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

namespace revevo {
class Revevo;
struct Engine;
struct SourcePosition;
struct SnapshotRefusal;
}  // namespace revevo

namespace zvpy {

// Identity of the calling thread: a process-wide counter handed out on a
// thread's first call (starting at 1), never reused, unlike OS thread ids.
uint64_t current_thread_identity();

// Exception raised for broken invariants (a call from a foreign thread, a
// failure the engine cannot answer in-band). Derives from BaseException so a
// plain `except Exception` does not swallow it. Created once per process;
// returns a borrowed reference, or nullptr with an error set.
PyObject* panic_exception_type();
// Sets the panic exception with `message`; returns nullptr for tail calls.
PyObject* raise_panic(std::string_view message);

// Converts the C++ exception in flight at a catch site into a Python error:
// std::bad_alloc is MemoryError, anything else the panic exception. Returns
// nullptr.
PyObject* raise_current_exception();

// Sets `type` with the UTF-8 `message` (NULs and all); returns nullptr.
PyObject* raise_text(PyObject* type, std::string_view message);

// Makes a str of UTF-8 bytes (strict decoding); nullptr with an error set.
PyObject* to_str(std::string_view utf8);

// Adds `note` to the exception instance when this Python has add_note
// (3.11+); a failing add_note is ignored and leaves no error set.
void add_note(PyObject* exc, const char* note);

// The slot of the base `object` type (tp_new, tp_free). nullptr when missing.
void* base_object_slot(int slot);

// Reads the single argument `param` of `fn_name` ("Revevo.__new__()") from a
// call's positional tuple and keyword dict, with the messages Python users
// know from generated bindings. Returns a borrowed reference, or nullptr with
// TypeError set.
PyObject* single_argument(PyObject* args, PyObject* kwargs, const char* fn_name, const char* param);
// The same for a fast call: positional array, count and keyword-name tuple.
PyObject* single_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* fn_name,
                          const char* param);

// An argument taken as text: the UTF-8 encoding of a str (subclasses too).
class TextArg {
public:
    TextArg() = default;
    TextArg(const TextArg&) = delete;
    TextArg& operator=(const TextArg&) = delete;
    ~TextArg() = default;

    // false with TypeError (not a str) or UnicodeEncodeError (lone surrogate)
    // set; either carries the note "while processing '<param>'".
    bool take(PyObject* arg, const char* param);
    std::string_view view() const { return {data_, static_cast<size_t>(size_)}; }

private:
    const char* data_ = nullptr;  // borrowed from the str, alive for the call
    Py_ssize_t size_ = 0;
};

// The `Revevo` class; created on first call, then the same object for the
// rest of the process. Borrowed reference, or nullptr with an error set.
PyObject* revevo_type();
// Sets the native module's private `_snapshot(revevo, position=None)`,
// `_from_snapshot(data, with_position=False)` and `_TypesChangedError`
// (docs/state.md).
int add_snapshot_functions(PyObject* module);

// A saver's source position from None, an int from 0 to 2**64-1 or bytes
// (bytes, bytearray, memoryview) of at most 1 MiB; false with TypeError or
// ValueError set otherwise (src/binding/snapshot_py.cpp).
bool position_from_python(PyObject* o, revevo::SourcePosition& out);
// The position as None, an int or bytes (new reference, or nullptr).
PyObject* position_to_python(const revevo::SourcePosition& position);
// The exception a snapshot refused for its changed type layouts raises:
// `zorvik_revevo.state.TypesChangedError`, a ValueError with a `types`
// attribute. Borrowed reference, created once.
PyObject* types_changed_error_type();
// Raises a refused snapshot: TypesChangedError naming the changed types, or
// ValueError with the refusal's text. Returns nullptr.
PyObject* raise_snapshot_refusal(const revevo::SnapshotRefusal& refusal);
// Runs `f` with the GIL released; an exception it throws is raised again
// once the GIL is held.
template <class F>
void without_gil(F&& f) {
    PyThreadState* saved = PyEval_SaveThread();
    std::exception_ptr failed;
    try {
        f();
    } catch (...) {
        failed = std::current_exception();
    }
    PyEval_RestoreThread(saved);
    if (failed) std::rethrow_exception(failed);
}
// A new list of `n` items, item k the new reference make(k) returns;
// nullptr with an error set when one of them is nullptr.
template <class Make>
PyObject* list_of(std::size_t n, Make make) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(n));
    if (out == nullptr) return nullptr;
    for (std::size_t k = 0; k < n; ++k) {
        PyObject* item = make(k);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SetItem(out, static_cast<Py_ssize_t>(k), item);
    }
    return out;
}
// A new Revevo object owning `engine`, belonging to the calling thread.
PyObject* revevo_of(std::unique_ptr<revevo::Revevo> engine);

// A copy of a Revevo's engine (its configuration and every state), taken on
// the thread that owns the Revevo; nullptr with an error set (TypeError for
// another object, PanicException on another thread).
std::unique_ptr<revevo::Engine> engine_copy_of(PyObject* obj);

// The live stream's native part (src/binding/stream_class.cpp): adds the
// private `_StreamCore` type and its module functions; -1 with an error set.
int add_stream(PyObject* module);
// A new StreamCore owning `engine`; nullptr with an error set.
PyObject* stream_core_of(std::unique_ptr<revevo::Engine> engine);

// Adds each of `defs` to `module` as a function of the native module;
// -1 with an error set.
int add_functions(PyObject* module, PyMethodDef* defs, std::size_t count);

// A new reference released at the end of its scope.
struct Owned {
    PyObject* o = nullptr;
    explicit Owned(PyObject* p) : o(p) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Py_XDECREF(o); }
};

// The array face's native part (src/binding/arrays_module.cpp), a new module
// object that the module's exec step keeps as its private `_arrays`. New
// reference, or nullptr with an error set.
PyObject* arrays_module();
// The one-call functions' native part (src/binding/onecall_module.cpp), kept
// as the private `_onecall`. New reference, or nullptr with an error set.
PyObject* onecall_module();

}  // namespace zvpy
