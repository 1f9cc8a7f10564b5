// The Python class `Revevo`: a handle on one engine object, bound to the
// thread that created it and borrowed exclusively by each `command` call.
#include <atomic>
#include <iterator>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "binding/pyapi.h"
#include "revevo/engine.h"
#include "revevo/live.h"
#include "revevo/revevo.h"
#include "revevo/snapshot.h"

namespace zvpy {

namespace {

constexpr const char* kTypeName = "_zorvik_revevo::PyRevevo";

struct RevevoObject {
    PyObject ob_base;
    revevo::Revevo* engine;             // owned
    std::atomic<int64_t> borrow_flag;   // 0 free, -1 held by a command call
    uint64_t owner_thread;              // current_thread_identity() of the creator
};

RevevoObject* as_revevo(PyObject* self) { return reinterpret_cast<RevevoObject*>(self); }

// Releases the exclusive borrow however a command call leaves.
class BorrowGuard {
public:
    explicit BorrowGuard(std::atomic<int64_t>& flag) : flag_(flag) {}
    ~BorrowGuard() { flag_.store(0); }
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;

private:
    std::atomic<int64_t>& flag_;
};

// A new object of `type` owning `engine`, belonging to the calling thread.
PyObject* wrap_engine(PyTypeObject* type, std::unique_ptr<revevo::Revevo> engine) {
    auto base_new = reinterpret_cast<newfunc>(base_object_slot(Py_tp_new));
    if (base_new == nullptr) return raise_text(PyExc_TypeError, "base type without tp_new");
    PyObject* empty = PyTuple_New(0);
    if (empty == nullptr) return nullptr;
    PyObject* self = base_new(type, empty, nullptr);
    Py_DECREF(empty);
    if (self == nullptr) return nullptr;

    RevevoObject* obj = as_revevo(self);
    obj->engine = engine.release();
    new (&obj->borrow_flag) std::atomic<int64_t>(0);
    obj->owner_thread = current_thread_identity();
    return self;
}

PyObject* revevo_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
    PyObject* arg = single_argument(args, kwargs, "Revevo.__new__()", "spec_json");
    if (arg == nullptr) return nullptr;
    TextArg text;
    if (!text.take(arg, "spec_json")) return nullptr;

    std::unique_ptr<revevo::Revevo> engine;
    try {
        auto made = revevo::Revevo::from_spec_text(text.view());
        if (!made.ok()) return raise_text(PyExc_ValueError, made.error().text());
        engine = std::move(made).value();
    } catch (...) {
        return raise_current_exception();
    }

    return wrap_engine(subtype, std::move(engine));
}

void revevo_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
    RevevoObject* obj = as_revevo(self);
    if (obj->owner_thread == current_thread_identity()) {
        delete obj->engine;
    } else {
        // The engine may only be touched by its own thread: leave it allocated
        // and say so, without disturbing an exception already in flight.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        PyObject *et, *ev, *tb;
        PyErr_Fetch(&et, &ev, &tb);
        PyErr_SetString(PyExc_RuntimeError,
                        "_zorvik_revevo::PyRevevo is unsendable, but is being dropped on another thread");
        PyErr_WriteUnraisable(nullptr);
        PyErr_Restore(et, ev, tb);
#pragma GCC diagnostic pop
    }
    obj->engine = nullptr;
    obj->borrow_flag.~atomic();
    auto free_fn = reinterpret_cast<freefunc>(base_object_slot(Py_tp_free));
    if (free_fn != nullptr)
        free_fn(self);
    else
        PyObject_Free(self);
    Py_DECREF(type);
}

constexpr std::string_view kOkReply = R"({"ok":true})";

// The most frequent reply ("feed" and friends) as one shared str object,
// made with the class: the answer to a command that changed the state then
// allocates nothing, so running out of memory cannot follow the change.
PyObject* g_ok_reply = nullptr;

PyObject* ok_reply_str() {
    if (g_ok_reply == nullptr) return to_str(kOkReply);
    Py_INCREF(g_ok_reply);
    return g_ok_reply;
}

// The checks before a call uses the engine: the owner's thread, and no other
// call using it. True with the borrow taken (release it with a BorrowGuard).
bool may_borrow(RevevoObject* obj) {
    const uint64_t caller = current_thread_identity();
    if (caller != obj->owner_thread) {
        raise_panic(std::string("assertion `left == right` failed: ") + kTypeName +
                    " is unsendable, but sent to another thread\n  left: ThreadId(" + std::to_string(caller) +
                    ")\n right: ThreadId(" + std::to_string(obj->owner_thread) + ")");
        return false;
    }
    int64_t expected = 0;
    if (!obj->borrow_flag.compare_exchange_strong(expected, -1)) {
        raise_text(PyExc_RuntimeError, "Already borrowed");
        return false;
    }
    return true;
}

PyObject* revevo_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg = single_argument(args, nargs, kwnames, "Revevo.command()", "cmd_json");
    if (arg == nullptr) return nullptr;
    RevevoObject* obj = as_revevo(self);

    if (!may_borrow(obj)) return nullptr;
    BorrowGuard borrow(obj->borrow_flag);

    TextArg text;
    if (!text.take(arg, "cmd_json")) return nullptr;
    try {
        const std::string_view reply = obj->engine->respond(text.view());
        if (reply == kOkReply) return ok_reply_str();
        return to_str(reply);
    } catch (...) {
        return raise_current_exception();
    }
}

// The snapshot of a Revevo, with the caller's source position, as bytes. The
// engine is saved with the GIL released: it stays borrowed by this call.
PyObject* snapshot_of(PyObject* self, const revevo::SourcePosition& position) {
    RevevoObject* obj = as_revevo(self);
    if (!may_borrow(obj)) return nullptr;
    BorrowGuard borrow(obj->borrow_flag);
    try {
        std::string bytes;
        without_gil([&] { bytes = revevo::save_snapshot(obj->engine->engine(), position); });
        return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* snapshot_of(PyObject* self) { return snapshot_of(self, revevo::SourcePosition{}); }

// A Revevo restored from snapshot bytes (any object with the buffer
// protocol), and its saved position when `with_position`; ValueError (or
// TypesChangedError) saying what is wrong with them. The bytes are read with
// the GIL released: the bytes object is held meanwhile.
PyObject* from_snapshot_bytes(PyObject* data, bool with_position) {
    PyObject* type = revevo_type();
    if (type == nullptr) return nullptr;
    char* p = nullptr;
    Py_ssize_t n = 0;
    // Released however the load ends, a failed allocation included.
    const Owned bytes(PyBytes_Check(data) ? Py_NewRef(data) : PyBytes_FromObject(data));
    if (bytes.o == nullptr || PyBytes_AsStringAndSize(bytes.o, &p, &n) < 0) return nullptr;
    std::unique_ptr<revevo::Revevo> engine;
    revevo::SourcePosition position;
    try {
        std::optional<revevo::SnapshotRefusal> refused;
        without_gil([&] {
            auto loaded = revevo::load_snapshot(std::string_view(p, static_cast<std::size_t>(n)));
            if (!loaded.ok()) {
                refused = std::move(loaded).error();
                return;
            }
            revevo::LoadedSnapshot got = std::move(loaded).value();
            position = std::move(got.position);
            engine = std::make_unique<revevo::Revevo>(std::move(got.engine));
        });
        if (refused) return raise_snapshot_refusal(*refused);
    } catch (...) {
        return raise_current_exception();
    }
    PyObject* revevo = wrap_engine(reinterpret_cast<PyTypeObject*>(type), std::move(engine));
    if (revevo == nullptr || !with_position) return revevo;
    PyObject* at = position_to_python(position);
    if (at == nullptr) {
        Py_DECREF(revevo);
        return nullptr;
    }
    return Py_BuildValue("(NN)", revevo, at);
}

PyObject* from_snapshot_bytes(PyObject* data) { return from_snapshot_bytes(data, false); }

// _snapshot(revevo, position=None), positional only.
PyObject* revevo_snapshot_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2) return raise_text(PyExc_TypeError, "_snapshot() takes a Revevo and a position");
    PyObject* type = revevo_type();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(args[0], reinterpret_cast<PyTypeObject*>(type)))
        return raise_text(PyExc_TypeError, "a Revevo is expected");
    revevo::SourcePosition position;
    if (!position_from_python(nargs == 2 ? args[1] : nullptr, position)) return nullptr;
    return snapshot_of(args[0], position);
}

// _from_snapshot(data, with_position=False), positional only.
PyObject* revevo_from_snapshot_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2)
        return raise_text(PyExc_TypeError, "_from_snapshot() takes the bytes and whether to return the position");
    int with_position = 0;
    if (nargs == 2 && (with_position = PyObject_IsTrue(args[1])) < 0) return nullptr;
    return from_snapshot_bytes(args[0], with_position != 0);
}

// A copy through the snapshot format: what pickle, copy.copy and
// copy.deepcopy use. The copy belongs to the calling thread.
PyObject* revevo_copy(PyObject* self, PyObject*) {
    PyObject* bytes = snapshot_of(self);
    if (bytes == nullptr) return nullptr;
    PyObject* copy = from_snapshot_bytes(bytes);
    Py_DECREF(bytes);
    return copy;
}

PyObject* revevo_reduce(PyObject* self, PyObject*) {
    PyObject* module = PyImport_ImportModule("zorvik_revevo._zorvik_revevo");
    if (module == nullptr) return nullptr;
    PyObject* fn = PyObject_GetAttrString(module, "_from_snapshot");
    Py_DECREF(module);
    if (fn == nullptr) return nullptr;
    PyObject* bytes = snapshot_of(self);
    if (bytes == nullptr) {
        Py_DECREF(fn);
        return nullptr;
    }
    PyObject* out = Py_BuildValue("(N(N))", fn, bytes);
    return out;
}

PyObject* revevo_version(PyObject*, PyObject*) { return PyUnicode_FromString(revevo::kVersion); }

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

std::unique_ptr<revevo::Engine> engine_copy_of(PyObject* obj) {
    PyObject* type = revevo_type();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
        raise_text(PyExc_TypeError, "a Revevo is expected");
        return nullptr;
    }
    RevevoObject* r = as_revevo(obj);
    if (!may_borrow(r)) return nullptr;
    BorrowGuard borrow(r->borrow_flag);
    return revevo::live::copy(r->engine->engine());
}

int add_functions(PyObject* module, PyMethodDef* defs, std::size_t count) {
    PyObject* name = PyUnicode_FromString("zorvik_revevo._zorvik_revevo");
    if (name == nullptr) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* fn = PyCFunction_NewEx(&defs[i], nullptr, name);
        if (fn == nullptr || PyObject_SetAttrString(module, defs[i].ml_name, fn) < 0) {
            Py_XDECREF(fn);
            Py_DECREF(name);
            return -1;
        }
        Py_DECREF(fn);
    }
    Py_DECREF(name);
    return 0;
}

PyObject* revevo_of(std::unique_ptr<revevo::Revevo> engine) {
    PyObject* type = revevo_type();
    if (type == nullptr) return nullptr;
    return wrap_engine(reinterpret_cast<PyTypeObject*>(type), std::move(engine));
}

int add_snapshot_functions(PyObject* module) {
    static PyMethodDef defs[] = {
        {"_snapshot", as_cfunction(revevo_snapshot_fn), METH_FASTCALL,
         "_snapshot(revevo, position=None, /)\n--\n\nThe snapshot bytes, with the source position."},
        {"_from_snapshot", as_cfunction(revevo_from_snapshot_fn), METH_FASTCALL,
         "_from_snapshot(data, with_position=False, /)\n--\n\n"
         "A Revevo restored from snapshot bytes, or the pair (revevo, position)."},
    };
    if (add_functions(module, defs, std::size(defs)) < 0) return -1;
    PyObject* error = types_changed_error_type();
    if (error == nullptr || PyObject_SetAttrString(module, "_TypesChangedError", error) < 0) return -1;
    return 0;
}

PyObject* revevo_type() {
    static PyObject* type = nullptr;
    if (type != nullptr) return type;
    if (g_ok_reply == nullptr && (g_ok_reply = to_str(kOkReply)) == nullptr) return nullptr;

    static PyMethodDef methods[] = {
        {"command", as_cfunction(revevo_command), METH_FASTCALL | METH_KEYWORDS,
         "command($self, cmd_json)\n--\n\n"
         "Apply a command JSON and return the response JSON. Domain errors (a bad\n"
         "spec, an unknown symbol) come back in-band as `{\"ok\":false,\"error\":...}`."},
        {"version", as_cfunction(revevo_version), METH_NOARGS | METH_STATIC, "version()\n--\n\nThe library version."},
        {"__reduce__", as_cfunction(revevo_reduce), METH_NOARGS, "__reduce__($self)\n--\n\nPickled as its snapshot (docs/state.md)."},
        {"__copy__", as_cfunction(revevo_copy), METH_NOARGS, "__copy__($self)\n--\n\nA copy through its snapshot."},
        {"__deepcopy__", as_cfunction(revevo_copy), METH_O,
         "__deepcopy__($self, memo)\n--\n\nA copy through its snapshot."},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("Revevo(spec_json)\n--\n\n"
                                      "A market revevo driven by JSON commands.\n\n"
                                      "`unsendable`: the handle caches per-command state, so it is bound to the\n"
                                      "thread that created it.")},
        {Py_tp_new, reinterpret_cast<void*>(revevo_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(revevo_dealloc)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // The class has no module of its own: it reports `__module__` "builtins".
    static PyType_Spec spec = {"builtins.Revevo", static_cast<int>(sizeof(RevevoObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    type = PyType_FromSpec(&spec);
    return type;
}

}  // namespace zvpy
