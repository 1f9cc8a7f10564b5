// The Python class `Revevo`: a handle on one engine object, bound to the
// thread that created it and borrowed exclusively by each `command` call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "binding/pyapi.h"
#include "revevo/revevo.h"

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

    auto base_new = reinterpret_cast<newfunc>(base_object_slot(Py_tp_new));
    if (base_new == nullptr) return raise_text(PyExc_TypeError, "base type without tp_new");
    PyObject* empty = PyTuple_New(0);
    if (empty == nullptr) return nullptr;
    PyObject* self = base_new(subtype, empty, nullptr);
    Py_DECREF(empty);
    if (self == nullptr) return nullptr;

    RevevoObject* obj = as_revevo(self);
    obj->engine = engine.release();
    new (&obj->borrow_flag) std::atomic<int64_t>(0);
    obj->owner_thread = current_thread_identity();
    return self;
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

PyObject* revevo_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg = single_argument(args, nargs, kwnames, "Revevo.command()", "cmd_json");
    if (arg == nullptr) return nullptr;
    RevevoObject* obj = as_revevo(self);

    const uint64_t caller = current_thread_identity();
    if (caller != obj->owner_thread) {
        return raise_panic(std::string("assertion `left == right` failed: ") + kTypeName +
                           " is unsendable, but sent to another thread\n  left: ThreadId(" +
                           std::to_string(caller) + ")\n right: ThreadId(" + std::to_string(obj->owner_thread) +
                           ")");
    }

    int64_t expected = 0;
    if (!obj->borrow_flag.compare_exchange_strong(expected, -1))
        return raise_text(PyExc_RuntimeError, "Already borrowed");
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

PyObject* revevo_version(PyObject*, PyObject*) { return PyUnicode_FromString(revevo::kVersion); }

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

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
