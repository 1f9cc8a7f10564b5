// The one-call functions' native part, the submodule `_zorvik_revevo._onecall`
// (zorvik_revevo/indicators.py): one type over one series of plain arrays,
// with as little as possible between the call and the stepping. A call's
// configuration is read once and kept by the caller as a plan; the arrays are
// read through numpy's __array_struct__ capsule, a pointer and a shape with
// no Python objects made; the series is stepped by the array face's own code
// (revevo::history::compute), so the values are the array face's bit for bit.
//
//   plan(spec_json, symbol, reads_volume) -> capsule: the configuration parsed and
//       validated (the Revevo constructor's refusal texts), the name its
//       refusals give, whether a feature reads the bar's volume (the
//       configured types' facts), and the features' state made (revevo::history::SeriesRunner)
//   run(plan, time, open, high, low, close, volume, reference, missing)
//       -> float64 array of the steps (one feature), a tuple of them (one per
//       feature), or None when the call is not for this path: an array other
//       than a 1-D C-contiguous float64 (int64 for time) numpy.ndarray,
//       lengths that differ, a `missing` other than "refuse" or "skip", no
//       volume where a feature reads it, times that go backwards, or any
//       refusal of the stepping (a NaN where a value is needed, ...).
//       The caller then reads the arguments as the array face does, which
//       refuses what it must with the array face's texts and classes: this
//       path composes no refusal of the input.
//       None for a price: the close alone is read (open, high and low are
//       zeros); volume None reads as 0 (where no feature reads it), time
//       None as 0, 1, 2, ...
//   reading_time() -> tuple of the names of the types that read the bar's time
//   reading_volume() -> tuple of the names of the types that read the bar's volume
//   talib() -> the types' TA-Lib counterparts and the defaults taken from them
#include <atomic>
#include <iterator>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/ndarray.h"
#include "binding/pyapi.h"
#include "binding/table_intake.h"
#include "revevo/history.h"
#include "revevo/steps.h"
#include "zorvik/factory.h"
#include "zorvik/talib.h"

namespace {

using revevo::history::Refusal;
using zvpy::Owned;

constexpr const char* kPlanName = "zorvik_revevo._onecall.plan";
// From this many steps on the series is stepped with the GIL released.
constexpr std::size_t kWithoutGilSteps = std::size_t{1} << 14;

// A call's configuration, and its runner: the state, layout and storage
// made once. A call takes the runner while no other holds it (a call of a
// long series runs with the GIL released), else steps by compute().
struct Plan {
    std::vector<revevo::Feature> features;
    std::string symbol;
    bool reads_volume = false;
    std::unique_ptr<revevo::history::SeriesRunner> runner;
    std::atomic<bool> busy{false};
};

void drop_plan(PyObject* capsule) { delete static_cast<Plan*>(PyCapsule_GetPointer(capsule, kPlanName)); }

// plan(spec_json, symbol, reads_volume) -> capsule
PyObject* plan(PyObject*, PyObject* args) {
    PyObject *spec_arg, *symbol_arg;
    int reads_volume = 0;
    if (!PyArg_ParseTuple(args, "OUp:plan", &spec_arg, &symbol_arg, &reads_volume)) return nullptr;
    try {
        revevo::RevevoSpec spec;
        if (!zvintake::spec_argument(spec_arg, spec)) return nullptr;
        std::string_view symbol;
        if (!zvintake::exact_text(symbol_arg, "symbol", symbol)) return nullptr;
        auto* p = new Plan{std::move(spec.features), std::string(symbol), reads_volume != 0, nullptr};
        try {
            p->runner = revevo::history::SeriesRunner::make(p->features);
        } catch (...) {
            delete p;
            throw;
        }
        PyObject* capsule = PyCapsule_New(p, kPlanName, drop_plan);
        if (capsule == nullptr) delete p;
        return capsule;
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// numpy's __array_struct__ record (PyArrayInterface), as numpy documents it.
struct ArrayStruct {
    int two;  // 2, a check that the record is one
    int nd;
    char typekind;
    int itemsize;
    int flags;
    Py_intptr_t* shape;
    Py_intptr_t* strides;
    void* data;
    PyObject* descr;
};
constexpr int kContiguous = 0x1;
constexpr int kAligned = 0x100;
constexpr int kNotSwapped = 0x200;
constexpr int kWriteable = 0x400;

PyObject* numpy_attr(const char* name) {
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) return nullptr;
    PyObject* attr = PyObject_GetAttrString(numpy, name);
    Py_DECREF(numpy);
    return attr;
}

// numpy.ndarray and numpy.empty, taken once; false with an error set.
struct Numpy {
    PyObject* ndarray = nullptr;
    PyObject* empty = nullptr;
    PyObject* struct_name = nullptr;  // "__array_struct__"
    PyObject* refuse = nullptr;       // "refuse"
    PyObject* skip = nullptr;         // "skip"

    bool ready() {
        if (skip != nullptr) return true;
        if (ndarray == nullptr && (ndarray = numpy_attr("ndarray")) == nullptr) return false;
        if (empty == nullptr && (empty = numpy_attr("empty")) == nullptr) return false;
        if (struct_name == nullptr && (struct_name = PyUnicode_InternFromString("__array_struct__")) == nullptr)
            return false;
        if (refuse == nullptr && (refuse = PyUnicode_InternFromString("refuse")) == nullptr) return false;
        return (skip = PyUnicode_InternFromString("skip")) != nullptr;
    }
};
Numpy np;

// The memory of a 1-D C-contiguous aligned array of 8-byte items of the kind
// ('f' float, 'i' signed integer), its length in `n`; nullptr, with no error
// set, for any other object.
void* direct(PyObject* obj, char kind, std::size_t& n, bool writable = false) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) != np.ndarray) return nullptr;
    Owned capsule(PyObject_GetAttr(obj, np.struct_name));
    if (capsule.o == nullptr || !PyCapsule_IsValid(capsule.o, nullptr)) {
        PyErr_Clear();
        return nullptr;
    }
    const auto* s = static_cast<const ArrayStruct*>(PyCapsule_GetPointer(capsule.o, nullptr));
    if (s == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    const int need = kContiguous | kAligned | kNotSwapped | (writable ? kWriteable : 0);
    if (s->two != 2 || s->nd != 1 || s->typekind != kind || s->itemsize != 8 || (s->flags & need) != need)
        return nullptr;
    n = static_cast<std::size_t>(s->shape[0]);
    return s->data;
}

// A new float64 array of n values, its memory in `data`; nullptr with an error set.
PyObject* new_array(std::size_t n, double*& data) {
    Owned size(PyLong_FromSize_t(n));
    if (size.o == nullptr) return nullptr;
    PyObject* a = PyObject_CallFunctionObjArgs(np.empty, size.o, nullptr);
    if (a == nullptr) return nullptr;
    std::size_t got = 0;
    data = static_cast<double*>(direct(a, 'f', got, true));
    if (data == nullptr && n != 0) {
        Py_DECREF(a);
        return zvpy::raise_text(PyExc_SystemError, "numpy.empty gave no writable float64 array");
    }
    return a;
}

// Columns the caller did not give, shared by every call of the thread: the
// zeros of the unread prices and the steps' counts standing for the time.
// They grow, never shrink, so that a call of no more steps allocates nothing,
// and are never empty: a series of no steps has its columns too.
struct Stand_ins {
    std::vector<double> zeros;
    std::vector<int64_t> counts;

    const double* zero(std::size_t n) {
        if (zeros.size() < n + 1) zeros.resize(n + 1, 0.0);
        return zeros.data();
    }
    const int64_t* count(std::size_t n) {
        for (std::size_t i = counts.size(); i < n + 1; ++i) counts.push_back(static_cast<int64_t>(i));
        return counts.data();
    }
};
thread_local Stand_ins stand_ins;

// The kept rows of a series under missing="skip": a row whose open, high,
// low, close or volume is NaN is no step. The kept rows' columns are
// gathered; `kept[k]` is the row of kept step k.
struct Kept {
    std::vector<std::size_t> kept;
    std::vector<double> prices[5];
    std::vector<int64_t> time;
    std::vector<double> reference;

    // Whether any row is missing (and, if so, the kept rows gathered).
    bool gather(revevo::history::SeriesColumns& s) {
        const double* cols[5] = {s.open, s.high, s.low, s.close, s.volume};
        const std::size_t n = s.steps;
        auto missing = [&](std::size_t t) {
            for (const double* c : cols)
                if (c != nullptr && std::isnan(c[t])) return true;
            return false;
        };
        std::size_t t = 0;
        while (t < n && !missing(t)) ++t;
        if (t == n) return false;
        kept.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (i < t || !missing(i)) kept.push_back(i);
        auto take = [&](const auto* col, auto& into) {
            if (col == nullptr) return decltype(col)(nullptr);
            into.resize(kept.size() + 1);  // never empty: a column of no kept row is no absent column
            for (std::size_t k = 0; k < kept.size(); ++k) into[k] = col[kept[k]];
            return static_cast<decltype(col)>(into.data());
        };
        s.open = take(s.open, prices[0]);
        s.high = take(s.high, prices[1]);
        s.low = take(s.low, prices[2]);
        s.close = take(s.close, prices[3]);
        s.volume = take(s.volume, prices[4]);
        s.time = take(s.time, time);
        s.reference = take(s.reference, reference);
        s.steps = kept.size();
        return true;
    }
};

// run(plan, time, open, high, low, close, volume, reference, missing)
PyObject* run(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 9)
        return zvpy::raise_text(PyExc_TypeError, "run() takes 9 arguments (" + std::to_string(nargs) + " given)");
    auto* p = static_cast<Plan*>(PyCapsule_GetPointer(args[0], kPlanName));
    if (p == nullptr) return nullptr;
    if (!np.ready()) return nullptr;
    try {
        bool skip = false;
        if (args[8] == np.skip) skip = true;
        else if (args[8] != np.refuse) Py_RETURN_NONE;
        std::size_t n = 0;
        auto* close = static_cast<const double*>(direct(args[5], 'f', n));
        if (close == nullptr) Py_RETURN_NONE;
        revevo::history::SeriesColumns s;
        s.symbol = p->symbol;
        s.steps = n;
        s.close = close;
        bool plain = true;
        // A column given: its memory, or the call is not for this path.
        auto given = [&](PyObject* obj, char kind) -> const void* {
            if (obj == Py_None || !plain) return nullptr;
            std::size_t len = 0;
            const void* data = direct(obj, kind, len);
            plain = data != nullptr && len == n;
            return plain ? data : nullptr;
        };
        s.time = static_cast<const int64_t*>(given(args[1], 'i'));
        s.open = static_cast<const double*>(given(args[2], 'f'));
        s.high = static_cast<const double*>(given(args[3], 'f'));
        s.low = static_cast<const double*>(given(args[4], 'f'));
        s.volume = static_cast<const double*>(given(args[6], 'f'));
        s.reference = static_cast<const double*>(given(args[7], 'f'));
        if (!plain || (s.volume == nullptr && p->reads_volume)) Py_RETURN_NONE;
        const int64_t* const times = s.time;  // checked in order as it is stepped
        if (s.time == nullptr) s.time = stand_ins.count(n);
        if (s.open == nullptr || s.high == nullptr || s.low == nullptr) s.open = s.high = s.low = stand_ins.zero(n);

        const std::size_t dim = p->features.size();
        Kept kept;
        const bool gaps = skip && kept.gather(s);
        // The values: in the arrays returned, one per feature, where every
        // row is a step; else in a scratch block of the kept steps' rows,
        // spread over the arrays after.
        std::vector<double> scratch;
        double* first = nullptr;
        Owned out(dim == 1 ? new_array(n, first) : PyTuple_New(static_cast<Py_ssize_t>(dim)));
        if (out.o == nullptr) return nullptr;
        std::vector<double*> columns(dim, first);
        for (std::size_t j = 0; dim != 1 && j < dim; ++j) {
            PyObject* a = new_array(n, columns[j]);
            if (a == nullptr) return nullptr;
            PyTuple_SetItem(out.o, static_cast<Py_ssize_t>(j), a);
        }
        revevo::history::HistoryOut o;
        if (gaps) {
            scratch.resize(s.steps * dim);
            o.rows = scratch.data();
        } else if (dim == 1) {
            o.rows = first;
        } else {
            o.columns = columns.data();
        }
        // Times that go backwards are handed back, for the array face to
        // refuse. Where every row is a step, the stepping compares each
        // block's times as it reads the block; the kept rows of a series with
        // gaps are not all its rows, whose order is checked first.
        const bool order = times != nullptr && !gaps;
        bool back = false;
        std::optional<Refusal> refused;
        auto step = [&] {
            if (gaps && (back = times != nullptr && n > 1 && revevo::first_drop(times, 1, n) >= 0)) return;
            if (p->runner != nullptr && !p->busy.exchange(true, std::memory_order_acquire)) {
                struct Release {
                    std::atomic<bool>& busy;
                    ~Release() { busy.store(false, std::memory_order_release); }
                } release{p->busy};
                refused = p->runner->run(s, o, order);
                return;
            }
            refused = revevo::history::compute(p->features, std::span(&s, 1), std::span(&o, 1),
                                               revevo::Spread::CallingThread, order);
        };
        if (n < kWithoutGilSteps) step();
        else zvarr::without_gil(step);
        if (back || refused) Py_RETURN_NONE;
        if (gaps) {
            // Row t holds the values after the last kept step at or before
            // it, read in one pass over the rows.
            constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
            std::size_t k = 0;
            for (std::size_t t = 0; t < n; ++t) {
                while (k < kept.kept.size() && kept.kept[k] <= t) ++k;
                const double* row = k == 0 ? nullptr : scratch.data() + (k - 1) * dim;
                for (std::size_t j = 0; j < dim; ++j) columns[j][t] = row != nullptr ? row[j] : kNaN;
            }
        }
        return Py_NewRef(out.o);
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// The names of the registered types whose facts pass `keep`, as a tuple.
template <class Keep>
PyObject* names_where(Keep keep) {
    try {
        std::vector<std::string_view> names;
        for (const auto& t : zorvik::registered_types())
            if (keep(*t.facts)) names.push_back(t.name);
        PyObject* out = PyTuple_New(static_cast<Py_ssize_t>(names.size()));
        for (std::size_t i = 0; out != nullptr && i < names.size(); ++i) {
            PyObject* name = zvpy::to_str(names[i]);
            if (name == nullptr) {
                Py_CLEAR(out);
                break;
            }
            PyTuple_SetItem(out, static_cast<Py_ssize_t>(i), name);
        }
        return out;
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// reading_time() -> the names of the types whose step reads the bar's time.
PyObject* reading_time(PyObject*, PyObject*) {
    return names_where([](const zorvik::Facts& f) { return f.reads_time; });
}

// reading_volume() -> the names of the types whose step reads the bar's volume.
PyObject* reading_volume(PyObject*, PyObject*) {
    return names_where([](const zorvik::Facts& f) { return f.reads_volume; });
}

// talib() -> ((type, function, ((default, keywords), ...)), ...): the types'
// TA-Lib counterparts (zorvik/talib.h), a default per parameter in order, as
// text, with TA-Lib's keywords for it ("" where TA-Lib fixes it).
PyObject* talib(PyObject*, PyObject*) {
    Owned out(PyTuple_New(static_cast<Py_ssize_t>(std::size(zorvik::talib::kCounterparts))));
    if (out.o == nullptr) return nullptr;
    Py_ssize_t at = 0;
    for (const zorvik::talib::Counterpart& c : zorvik::talib::kCounterparts) {
        Owned defaults(PyTuple_New(static_cast<Py_ssize_t>(c.count())));
        if (defaults.o == nullptr) return nullptr;
        for (std::size_t i = 0; i < c.count(); ++i) {
            PyObject* d = Py_BuildValue("(ss)", c.defaults[i].value, c.defaults[i].keywords);
            if (d == nullptr) return nullptr;
            PyTuple_SetItem(defaults.o, static_cast<Py_ssize_t>(i), d);
        }
        PyObject* row = Py_BuildValue("(ssO)", c.type, c.function, defaults.o);
        if (row == nullptr) return nullptr;
        PyTuple_SetItem(out.o, at++, row);
    }
    return Py_NewRef(out.o);
}

PyMethodDef methods[] = {
    {"plan", plan, METH_VARARGS,
     "plan(spec_json, symbol, reads_volume)\n--\n\n"
     "The spec parsed and validated, kept for the calls of one type and its parameters."},
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run)), METH_FASTCALL,
     "run(plan, time, open, high, low, close, volume, reference, missing)\n--\n\n"
     "The plan's features over one series of plain arrays; None when the arguments are not for this path or are "
     "refused."},
    {"reading_time", reading_time, METH_NOARGS,
     "reading_time()\n--\n\nThe names of the types whose step reads the bar's time."},
    {"reading_volume", reading_volume, METH_NOARGS,
     "reading_volume()\n--\n\nThe names of the types whose step reads the bar's volume."},
    {"talib", talib, METH_NOARGS,
     "talib()\n--\n\nThe types' TA-Lib counterparts: (type, function, ((default, keywords), ...)) each."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zorvik_revevo._zorvik_revevo._onecall",
    "The native part of `zorvik_revevo.indicators`.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* zvpy::onecall_module() { return PyModule_Create(&module_def); }
