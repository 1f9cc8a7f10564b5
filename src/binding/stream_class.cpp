// The native part of zorvik_revevo.live: `StreamCore`, one engine behind a
// lock. Unlike a Revevo it belongs to no thread: any thread may call it, one
// call at a time, and each call releases the GIL while it steps, copies,
// saves or loads. A call made on the thread that holds the lock, from within
// one of its calls (a gc callback, a finalizer), raises RuntimeError
// (`_stream_in_use`): it would wait for itself. zorvik_revevo/live.py shapes
// the user's data into the calls below; every argument is checked again
// here, so a direct call cannot crash.
//
//   StreamCore(spec_json)
//   keys() -> [feature key]; config() -> (metric, normalize, seed)
//   configured_symbols() -> the configured "symbols"
//   volume_keys() -> [key of each feature that reads the bar's volume]
//   step(tables, refuse_stale, last, warmup, last_ready, time, steps, on_pool, faults=None)
//       steps every symbol of the tables (as zorvik_revevo.arrays reads
//       them); the outputs, one row per symbol of the tables in order, are
//       filled in place. All or nothing. `faults`, a list: (symbol, row,
//       rule) appended for each stepped bar that breaks the bar rules.
//   step_forming(tables, ...): step()'s arguments; steps each symbol's one
//       row as its bar still forming (revevo::live::step_forming): the
//       states held stay, and a later step of the symbol ends the bar
//   check(tables, times=None, has=None): raises what step(tables) would
//       refuse of the columns; with `times` and `has` (int64 and uint8, one
//       per symbol: its last bar's time, whether it has one), of the stale
//       rows as well, in the step's order. Nothing is stepped.
//   stale(tables, flags, times=None, has=None) -> count: per table a uint8
//       array of its rows, set where a row's time is not after its symbol's
//       last one (a row set already is a dropped one, passed over); with
//       `times` and `has` (as check takes them), the symbols' last times
//       are those, not their states'
//   stale_refusals(tables) -> [(symbol, message, row, what)]: each symbol's
//       first stale row, refused as step(refuse_stale) refuses it (symbol:
//       its place among the tables' symbols)
//   names() -> [symbol], in byte order; size(with_forming=False) -> int
//   vectors(values, ready, warmup, time, steps, forming=None) -> [symbol]:
//       every symbol's vector, in byte order (time: INT64_MIN for a symbol
//       without bars); with a uint8 array `forming`, a forming bar's vector
//       in place of its symbol's held one, flagged there
//   forming() -> [(symbol, time)]: the open forming bars
//   position(symbol) -> None or (time or None, steps)
//   copy(), to_revevo(), split([symbol]) -> StreamCore (KeyError(symbol) for
//       a symbol not held), merge(other): copy() keeps the forming bars,
//       split() moves those of the symbols it moves, merge() ends them all
//   save(position) -> snapshot bytes, the caller's position saved with them
// Module functions: _stream_from_revevo(revevo), _stream_from_snapshot(data)
// -> (StreamCore, position); and _stream_in_use, the RuntimeError's text.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding/ndarray.h"
#include "binding/pyapi.h"
#include "binding/table_intake.h"
#include "revevo/engine.h"
#include "revevo/live.h"
#include "revevo/revevo.h"
#include "revevo/snapshot.h"
#include "revevo/steps.h"
#include "revevo/vectors.h"

namespace zvpy {

namespace {

using revevo::history::Refusal;
using zvarr::Array;
using zvarr::DType;

// A step's storage, kept from one call to the next: memory a call of many
// symbols would otherwise ask of the system anew each time.
struct StepScratch {
    std::vector<revevo::history::HistoryOut> outs;
    std::vector<revevo::live::Position> positions;
    std::vector<const int64_t*> times;
};

// A core's lock and the thread holding it (current_thread_identity(); 0:
// none). Only the holder writes its own identity there, and clears it before
// it lets go, so a thread that reads its own identity holds the lock.
struct CoreLock {
    std::mutex mutex;
    std::atomic<uint64_t> holder{0};
};

constexpr const char* kInUse =
    "the stream is in use by this thread: a call made from within one of its calls (a gc callback, a finalizer) "
    "is refused";

struct CoreObject {
    PyObject ob_base;
    revevo::Engine* engine;            // owned
    CoreLock* lock;                    // owned
    revevo::live::Resolved* resolved;  // owned: the last step's states, cleared when states leave the engine
    StepScratch* scratch;              // owned
    revevo::live::Forming* forming;    // owned: the symbols' bars still forming
};

CoreObject* as_core(PyObject* self) { return reinterpret_cast<CoreObject*>(self); }

// The core's lock for the length of a call: taken at once when free, else
// waited for with the GIL released (the holder may need the GIL to finish);
// not taken when this thread holds it, from a call further up its stack
// (taken() says so, and the call raises in_use()).
class Locked {
public:
    explicit Locked(PyObject* self) : lock_(*as_core(self)->lock), held_(lock_.mutex, std::defer_lock) {
        const uint64_t me = current_thread_identity();
        if (!held_.try_lock()) {
            if (lock_.holder.load(std::memory_order_relaxed) == me) return;
            PyThreadState* saved = PyEval_SaveThread();
            held_.lock();
            PyEval_RestoreThread(saved);
        }
        lock_.holder.store(me, std::memory_order_relaxed);
    }
    ~Locked() {
        if (held_.owns_lock()) lock_.holder.store(0, std::memory_order_relaxed);  // before held_ lets go
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool taken() const { return held_.owns_lock(); }
    revevo::Engine& engine(PyObject* self) const { return *as_core(self)->engine; }

private:
    CoreLock& lock_;
    std::unique_lock<std::mutex> held_;
};

// The refusal of a call the thread holding the lock makes.
PyObject* in_use() { return raise_text(PyExc_RuntimeError, kInUse); }

PyObject* core_type_object();

// A new core owning `engine` and `bars` (none: no bar forming); nullptr with
// an error set.
PyObject* wrap(std::unique_ptr<revevo::Engine> engine, std::unique_ptr<revevo::live::Forming> bars = nullptr) {
    PyObject* type = core_type_object();
    if (type == nullptr) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* self = alloc != nullptr ? alloc(reinterpret_cast<PyTypeObject*>(type), 0) : nullptr;
    if (self == nullptr) return nullptr;
    CoreObject* obj = as_core(self);
    obj->engine = nullptr;
    obj->lock = new (std::nothrow) CoreLock();
    obj->resolved = new (std::nothrow) revevo::live::Resolved();
    obj->scratch = new (std::nothrow) StepScratch();
    obj->forming = bars != nullptr ? bars.release() : new (std::nothrow) revevo::live::Forming();
    if (obj->lock == nullptr || obj->resolved == nullptr || obj->scratch == nullptr || obj->forming == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    obj->engine = engine.release();
    return self;
}

// The engine with its states laid out anew, one after another in name order.
// States made on several threads at once (a snapshot's load, the array
// face's stepping) lie interleaved in memory, and a step of many symbols then
// waits longer on each; a copy made on one thread, in the order the steps
// walk them, does not. Run with the GIL released; the engine as it was when
// memory is short (the layout only saves time).
std::unique_ptr<revevo::Engine> laid_out(std::unique_ptr<revevo::Engine> engine) {
    try {
        return revevo::live::copy(*engine);
    } catch (const std::bad_alloc&) {
        return engine;
    }
}

PyObject* core_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* arg = single_argument(args, kwargs, "StreamCore()", "spec_json");
    if (arg == nullptr) return nullptr;
    try {
        revevo::RevevoSpec spec;
        if (!zvintake::spec_argument(arg, spec)) return nullptr;
        return wrap(std::make_unique<revevo::Engine>(std::move(spec)));
    } catch (...) {
        return raise_current_exception();
    }
}

void core_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    CoreObject* obj = as_core(self);
    delete obj->engine;
    delete obj->lock;
    delete obj->resolved;
    delete obj->scratch;
    delete obj->forming;
    obj->engine = nullptr;
    obj->forming = nullptr;
    obj->lock = nullptr;
    obj->resolved = nullptr;
    obj->scratch = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (free_fn != nullptr) free_fn(self);
    Py_DECREF(type);
}

// Runs `body` (which may throw) with the GIL released.
template <class Body>
void released(Body&& body) {
    zvarr::without_gil(std::forward<Body>(body));
}

PyObject* str_list(const std::vector<std::string_view>& v) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(v.size()));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i) {
        PyObject* s = to_str(v[i]);
        if (s == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SetItem(out, static_cast<Py_ssize_t>(i), s);
    }
    return out;
}

// The texts that `of` gives of the configuration (its features' keys, its symbols),
// as a list of str.
template <class Of>
PyObject* texts_of(PyObject* self, Of of) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        std::vector<std::string> keys = of(l.engine(self).spec);
        std::vector<std::string_view> views(keys.begin(), keys.end());
        return str_list(views);
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_keys(PyObject* self, PyObject*) {
    return texts_of(self, [](const revevo::RevevoSpec& s) { return revevo::history::feature_keys(s.features); });
}

// The keys of the features that read the bar's volume (revevo::history::volume_keys).
PyObject* core_volume_keys(PyObject* self, PyObject*) {
    return texts_of(self, [](const revevo::RevevoSpec& s) { return revevo::history::volume_keys(s.features); });
}

// The configured "symbols" (a configuration without them holds the faces' stand-in).
PyObject* core_configured_symbols(PyObject* self, PyObject*) {
    return texts_of(self, [](const revevo::RevevoSpec& s) { return s.symbols; });
}

PyObject* core_config(PyObject* self, PyObject*) {
    Locked l(self);
    if (!l.taken()) return in_use();
    const revevo::RevevoSpec& s = l.engine(self).spec;
    return Py_BuildValue("(ssK)", s.metric == revevo::Metric::Euclid ? "euclid" : "cosine",
                         s.normalize == revevo::Normalization::MinMax ? "min_max" : "z_score",
                         static_cast<unsigned long long>(s.seed));
}

// The tables argument read into `in`; false with an error set.
bool read_tables(PyObject* tables_arg, zvarr::Holds& holds, zvintake::Intake& in) {
    Owned tables(zvintake::items_of(tables_arg, "tables"));
    if (tables.o == nullptr) return false;
    holds.keep(tables.o);
    for (Py_ssize_t t = 0; t < PyTuple_Size(tables.o); ++t)
        if (!zvintake::read_table(PyTuple_GetItem(tables.o, t), holds, in)) return false;
    return true;
}

// Whether every symbol's columns pass the checks, found table by table over
// whole columns: a table of bars alone (no feed but the reference), read in
// place, whose every price, volume and reference is finite, passes as its
// first symbol does. false: each symbol is checked as it is stepped (which
// names the first refused row).
bool checked_whole(const revevo::Engine& e, const zvintake::Intake& in) {
    revevo::history::SeriesColumns scratch;
    for (const zvintake::TableColumns& t : in.tables) {
        if (t.names.empty()) continue;
        if (t.mapped()) return false;
        const std::size_t from = t.off.front(), to = t.off.back();
        bool timed = false;
        for (std::size_t k = 0; k < t.shown_count; ++k) {
            const zvintake::cols::Column& d = zvintake::cols::kColumns[t.shown[k]];
            if (d.extent != zvintake::cols::Extent::Step ||
                (d.feed != zvintake::cols::Feed::Candles && d.feed != zvintake::cols::Feed::Reference))
                return false;
            if (d.dtype == zvintake::cols::DType::I64) timed = true;
            else if (!revevo::finite_copy(static_cast<const double*>(t.data[t.shown[k]]) + from, to - from))
                return false;
        }
        if (!timed) return false;
        const revevo::history::SeriesColumns& first = in.get(t.first_symbol, scratch);
        if (revevo::history::check(e.spec.features, std::span(&first, 1), revevo::Spread::CallingThread))
            return false;
    }
    return true;
}

// Each symbol's times in place, the rows of its table's time column (none
// for a table read through a map, or without times).
void symbol_times(const zvintake::Intake& in, std::vector<const int64_t*>& out) {
    static const std::size_t time_column =
        static_cast<std::size_t>(zvintake::cols::find("time") - zvintake::cols::kColumns.data());
    out.assign(in.size(), nullptr);
    for (const zvintake::TableColumns& t : in.tables) {
        if (t.mapped() || !t.present[time_column]) continue;
        const auto* times = static_cast<const int64_t*>(t.data[time_column]);
        for (std::size_t k = 0; k < t.names.size(); ++k) out[t.first_symbol + k] = times + t.off[k];
    }
}

// A call of step()'s arguments: `run(engine, intake, outs, positions, stale,
// spread)` steps (each symbol's times in the scratch's `times`), and the
// outputs are filled from what it wrote.
template <class Run>
PyObject* stepping(PyObject* self, PyObject* args, const char* format, Run run) {
    PyObject *tables_arg, *last_arg, *warmup_arg, *last_ready_arg, *time_arg, *steps_arg, *faults_arg = Py_None;
    int refuse = 1, on_pool = 1;
    if (!PyArg_ParseTuple(args, format, &tables_arg, &refuse, &last_arg, &warmup_arg, &last_ready_arg, &time_arg,
                          &steps_arg, &on_pool, &faults_arg))
        return nullptr;
    if (faults_arg != Py_None && !PyList_Check(faults_arg))
        return raise_text(PyExc_TypeError, "faults must be a list or None");
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        revevo::Engine& e = l.engine(self);
        const std::size_t dim = e.spec.features.size();
        zvarr::Holds holds;
        zvintake::Intake in;
        if (!read_tables(tables_arg, holds, in)) return nullptr;
        const std::size_t n = in.size();
        Array last, warmup, last_ready, time, steps;
        if (!zvintake::output(last_arg, DType::F64, 2, n, dim, "last", holds, last) ||
            !zvintake::output(warmup_arg, DType::I64, 1, n, 0, "warmup", holds, warmup) ||
            !zvintake::output(last_ready_arg, DType::U8, 1, n, 0, "last_ready", holds, last_ready) ||
            !zvintake::output(time_arg, DType::I64, 1, n, 0, "time", holds, time) ||
            !zvintake::output(steps_arg, DType::I64, 1, n, 0, "steps", holds, steps))
            return nullptr;
        StepScratch& scratch = *as_core(self)->scratch;
        std::vector<revevo::history::HistoryOut>& outs = scratch.outs;
        std::vector<revevo::live::Position>& positions = scratch.positions;
        outs.clear();
        outs.resize(n);
        for (std::size_t i = 0; i < n; ++i) outs[i].last = static_cast<double*>(last.data) + i * dim;
        positions.assign(n, revevo::live::Position{});
        symbol_times(in, scratch.times);
        std::optional<Refusal> refused;
        std::vector<revevo::live::BarFault> faults;
        released([&] {
            refused = run(e, in, outs, positions, refuse ? revevo::live::Stale::Refuse : revevo::live::Stale::Accept,
                          on_pool ? revevo::Spread::Pool : revevo::Spread::CallingThread);
            if (refused) return;
            auto* w = static_cast<int64_t*>(warmup.data);
            auto* r = static_cast<uint8_t*>(last_ready.data);
            auto* t = static_cast<int64_t*>(time.data);
            auto* s = static_cast<int64_t*>(steps.data);
            for (std::size_t i = 0; i < n; ++i) {
                w[i] = static_cast<int64_t>(outs[i].warmup);
                r[i] = outs[i].last_ready ? 1 : 0;
                t[i] = positions[i].has_time ? positions[i].time : std::numeric_limits<int64_t>::min();
                s[i] = static_cast<int64_t>(positions[i].steps);
            }
            if (faults_arg != Py_None) revevo::live::bar_faults(in, faults);
        });
        if (refused) return zvintake::refusal_error(*refused);
        for (const revevo::live::BarFault& f : faults) {
            Owned item(Py_BuildValue("(nns)", static_cast<Py_ssize_t>(f.symbol), static_cast<Py_ssize_t>(f.row), f.rule));
            if (item.o == nullptr || PyList_Append(faults_arg, item.o) < 0) return nullptr;
        }
        Py_RETURN_NONE;
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_step(PyObject* self, PyObject* args) {
    return stepping(self, args, "OpOOOOO|pO:step",
                    [self](revevo::Engine& e, const zvintake::Intake& in, auto& outs, auto& positions,
                           revevo::live::Stale stale, revevo::Spread spread) {
                        CoreObject& core = *as_core(self);
                        // A step of a symbol ends its forming bar: their names
                        // taken before the step, which nothing may fail after.
                        std::vector<std::string_view> stepped;
                        if (core.forming->open() != 0)
                            for (std::size_t i = 0; i < in.size(); ++i)
                                if (in.steps(i) != 0) stepped.push_back(in.name(i));
                        auto refused = revevo::live::step(e, in, outs, positions, stale, spread, core.resolved,
                                                          checked_whole(e, in), core.scratch->times);
                        if (!refused) core.forming->end(stepped);
                        return refused;
                    });
}

PyObject* core_step_forming(PyObject* self, PyObject* args) {
    return stepping(self, args, "OpOOOOO|pO:step_forming",
                    [self](revevo::Engine& e, const zvintake::Intake& in, auto& outs, auto& positions,
                           revevo::live::Stale stale, revevo::Spread spread) {
                        CoreObject& core = *as_core(self);
                        return revevo::live::step_forming(e, *core.forming, in, outs, positions, stale, spread,
                                                          checked_whole(e, in), core.resolved, core.scratch->times);
                    });
}

// An input array of one value per symbol; false with an error set.
bool per_symbol(PyObject* obj, DType dtype, std::size_t n, const char* name, zvarr::Holds& holds, Array& out) {
    holds.keep(obj);
    if (!zvarr::read_array(obj, dtype, 1, false, std::string("'") + name + "'", out)) return false;
    if (static_cast<std::size_t>(out.shape[0]) == n) return true;
    raise_text(PyExc_ValueError, std::string("'") + name + "' must have one value per symbol, " + std::to_string(n));
    return false;
}

// Each symbol's last bar from `times` (int64) and `has` (uint8), one per
// symbol; false with an error set.
bool last_bars(PyObject* times_arg, PyObject* has_arg, std::size_t n, zvarr::Holds& holds,
               std::vector<revevo::history::LastBar>& out) {
    Array times, has;
    if (!per_symbol(times_arg, DType::I64, n, "times", holds, times) ||
        !per_symbol(has_arg, DType::U8, n, "has", holds, has))
        return false;
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = {static_cast<const int64_t*>(times.data)[i], static_cast<const uint8_t*>(has.data)[i] != 0};
    return true;
}

// What `body(engine, intake)` returns of the tables argument read, the
// core locked.
template <class Body>
PyObject* on_tables(PyObject* self, PyObject* tables_arg, Body body) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        zvarr::Holds holds;
        zvintake::Intake in;
        if (!read_tables(tables_arg, holds, in)) return nullptr;
        return body(l.engine(self), in);
    } catch (...) {
        return raise_current_exception();
    }
}

// The checks a step makes of the tables' columns before it steps (their
// layout, the columns and feeds the features need, prices finite where read,
// the records of the side feeds), with nothing stepped and nothing created.
// With `times` and `has` (per symbol of the tables, in order: the time of its
// last bar, and whether it has one), the stale rows too, as a step that
// refuses them finds them against states standing there.
PyObject* core_check(PyObject* self, PyObject* args) {
    PyObject *tables_arg, *times_arg = Py_None, *has_arg = Py_None;
    if (!PyArg_ParseTuple(args, "O|OO:check", &tables_arg, &times_arg, &has_arg)) return nullptr;
    return on_tables(self, tables_arg, [&](revevo::Engine& e, const zvintake::Intake& in) -> PyObject* {
        zvarr::Holds holds;
        std::vector<revevo::history::LastBar> last;
        const bool stale = times_arg != Py_None || has_arg != Py_None;
        if (stale && !last_bars(times_arg, has_arg, in.size(), holds, last)) return nullptr;
        std::optional<Refusal> refused;
        released([&] {
            refused = stale ? revevo::history::check(e.spec.features, in, last, revevo::Spread::CallingThread)
                            : revevo::history::check(e.spec.features, in, revevo::Spread::CallingThread);
        });
        if (refused) return zvintake::refusal_error(*refused);
        Py_RETURN_NONE;
    });
}

PyObject* core_stale(PyObject* self, PyObject* args) {
    PyObject *tables_arg, *flags_arg, *times_arg = Py_None, *has_arg = Py_None;
    if (!PyArg_ParseTuple(args, "OO|OO:stale", &tables_arg, &flags_arg, &times_arg, &has_arg)) return nullptr;
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        zvarr::Holds holds;
        zvintake::Intake in;
        if (!read_tables(tables_arg, holds, in)) return nullptr;
        Owned flags(zvintake::items_of(flags_arg, "flags"));
        if (flags.o == nullptr) return nullptr;
        holds.keep(flags.o);
        if (static_cast<std::size_t>(PyTuple_Size(flags.o)) != in.tables.size())
            return raise_text(PyExc_ValueError, "one flags array per table is needed");
        std::vector<uint8_t*> per_symbol(in.size());
        for (std::size_t t = 0; t < in.tables.size(); ++t) {
            const zvintake::TableColumns& tc = in.tables[t];
            Array a;
            if (!zvintake::output(PyTuple_GetItem(flags.o, static_cast<Py_ssize_t>(t)), DType::U8, 1, tc.off.back(), 0,
                                  "flags", holds, a))
                return nullptr;
            for (std::size_t k = 0; k < tc.names.size(); ++k)
                per_symbol[tc.first_symbol + k] = static_cast<uint8_t*>(a.data) + tc.off[k];
        }
        std::vector<revevo::history::LastBar> last;
        const bool given = times_arg != Py_None || has_arg != Py_None;
        if (given && !last_bars(times_arg, has_arg, in.size(), holds, last)) return nullptr;
        std::size_t count = 0;
        released([&] {
            count = given ? revevo::live::stale_rows(last, in, per_symbol)
                          : revevo::live::stale_rows(l.engine(self), in, per_symbol);
        });
        return PyLong_FromSize_t(count);
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_stale_refusals(PyObject* self, PyObject* tables_arg) {
    return on_tables(self, tables_arg, [](revevo::Engine& e, const zvintake::Intake& in) {
        std::vector<Refusal> found;
        released([&] { found = revevo::live::stale_refusals(e, in); });
        return list_of(found.size(), [&](std::size_t k) {
            const Refusal& r = found[k];
            return Py_BuildValue("(ns#ns#)", static_cast<Py_ssize_t>(r.symbol), r.message.data(),
                                 static_cast<Py_ssize_t>(r.message.size()), static_cast<Py_ssize_t>(r.row),
                                 r.what.data(), static_cast<Py_ssize_t>(r.what.size()));
        });
    });
}

PyObject* core_names(PyObject* self, PyObject*) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        std::vector<std::string_view> names;
        names.reserve(l.engine(self).states.size());
        for (const auto& kv : l.engine(self).states) names.push_back(kv.first);
        return str_list(names);
    } catch (...) {
        return raise_current_exception();
    }
}

// Calls f(name, state, forming) for every symbol in byte order of the names:
// its committed state, or with `with_forming` its forming bar's state where
// it has one (a symbol with a forming bar alone included).
template <class F>
void each_shown(const revevo::Engine& e, const revevo::live::Forming& forming, bool with_forming, F&& f) {
    const auto& bars = forming.bars();
    auto b = bars.begin();
    const auto open_bar = [&](const std::string& name) {
        for (; b != bars.end() && b->first < name; ++b)
            if (b->second.open) f(std::string_view(b->first), *b->second.shown, true);
        if (b != bars.end() && b->first == name && b->second.open) return (b++)->second.shown.get();
        return static_cast<revevo::SymbolState*>(nullptr);
    };
    if (!with_forming || forming.open() == 0) {
        for (const auto& [name, state] : e.states) f(std::string_view(name), state, false);
        return;
    }
    for (const auto& [name, state] : e.states) {
        if (const revevo::SymbolState* shown = open_bar(name)) f(std::string_view(name), *shown, true);
        else f(std::string_view(name), state, false);
    }
    for (; b != bars.end(); ++b)
        if (b->second.open) f(std::string_view(b->first), *b->second.shown, true);
}

// The count of symbols held; with the argument true, of those vectors()
// gives with forming bars (a symbol with a forming bar alone included).
PyObject* core_size(PyObject* self, PyObject* args) {
    int with_forming = 0;
    if (!PyArg_ParseTuple(args, "|p:size", &with_forming)) return nullptr;
    Locked l(self);
    if (!l.taken()) return in_use();
    std::size_t n = 0;
    each_shown(l.engine(self), *as_core(self)->forming, with_forming != 0,
               [&](std::string_view, const revevo::SymbolState&, bool) { ++n; });
    return PyLong_FromSize_t(n);
}

// [(symbol, time)] of the open forming bars, in byte order of the names.
PyObject* core_forming(PyObject* self, PyObject*) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        Owned out(PyList_New(0));
        if (out.o == nullptr) return nullptr;
        for (const auto& [name, bar] : as_core(self)->forming->bars()) {
            if (!bar.open) continue;
            Owned symbol(to_str(name));
            if (symbol.o == nullptr) return nullptr;
            Owned item(Py_BuildValue("(OL)", symbol.o, static_cast<long long>(bar.shown->last_candle()->time)));
            if (item.o == nullptr || PyList_Append(out.o, item.o) < 0) return nullptr;
        }
        return Py_NewRef(out.o);
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_vectors(PyObject* self, PyObject* args) {
    PyObject *values_arg, *ready_arg, *warmup_arg, *time_arg, *steps_arg, *forming_arg = Py_None;
    if (!PyArg_ParseTuple(args, "OOOOO|O:vectors", &values_arg, &ready_arg, &warmup_arg, &time_arg, &steps_arg,
                          &forming_arg))
        return nullptr;
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        revevo::Engine& e = l.engine(self);
        const revevo::live::Forming& forming = *as_core(self)->forming;
        const bool with_forming = forming_arg != Py_None;
        std::size_t n = 0;
        each_shown(e, forming, with_forming, [&](std::string_view, const revevo::SymbolState&, bool) { ++n; });
        const std::size_t dim = e.spec.features.size();
        zvarr::Holds holds;
        Array values, ready, warmup, time, steps, flags;
        if (!zvintake::output(values_arg, DType::F64, 2, n, dim, "values", holds, values) ||
            !zvintake::output(ready_arg, DType::U8, 1, n, 0, "ready", holds, ready) ||
            !zvintake::output(warmup_arg, DType::I64, 1, n, 0, "warmup", holds, warmup) ||
            !zvintake::output(time_arg, DType::I64, 1, n, 0, "time", holds, time) ||
            !zvintake::output(steps_arg, DType::I64, 1, n, 0, "steps", holds, steps) ||
            (with_forming && !zvintake::output(forming_arg, DType::U8, 1, n, 0, "forming", holds, flags)))
            return nullptr;
        std::vector<std::string_view> names;
        names.reserve(n);
        released([&] {
            std::size_t i = 0;
            each_shown(e, forming, with_forming, [&](std::string_view name, const revevo::SymbolState& state,
                                                     bool is_forming) {
                if (with_forming) static_cast<uint8_t*>(flags.data)[i] = is_forming ? 1 : 0;
                names.push_back(name);
                static_cast<uint8_t*>(ready.data)[i] =
                    revevo::read_vector(state, e.plan, std::span<double>(static_cast<double*>(values.data) + i * dim, dim));
                static_cast<int64_t*>(warmup.data)[i] = static_cast<int64_t>(state.warmup());
                const auto& c = state.last_candle();
                static_cast<int64_t*>(time.data)[i] = c ? c->time : std::numeric_limits<int64_t>::min();
                static_cast<int64_t*>(steps.data)[i] = static_cast<int64_t>(state.steps());
                ++i;
            });
        });
        return str_list(names);
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_position(PyObject* self, PyObject* arg) {
    TextArg name;
    if (!name.take(arg, "symbol")) return nullptr;
    Locked l(self);
    if (!l.taken()) return in_use();
    const auto p = revevo::live::position(l.engine(self), name.view());
    if (!p) Py_RETURN_NONE;
    if (!p->has_time) return Py_BuildValue("(OK)", Py_None, static_cast<unsigned long long>(p->steps));
    return Py_BuildValue("(LK)", static_cast<long long>(p->time), static_cast<unsigned long long>(p->steps));
}

PyObject* core_copy(PyObject* self, PyObject*) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        std::unique_ptr<revevo::Engine> copy;
        std::unique_ptr<revevo::live::Forming> forming;
        released([&] {
            copy = revevo::live::copy(l.engine(self));
            forming = std::make_unique<revevo::live::Forming>(as_core(self)->forming->copy());
        });
        return wrap(std::move(copy), std::move(forming));
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_to_revevo(PyObject* self, PyObject*) {
    try {
        Locked l(self);
        if (!l.taken()) return in_use();
        std::unique_ptr<revevo::Engine> copy;
        released([&] { copy = revevo::live::copy(l.engine(self)); });
        return revevo_of(std::make_unique<revevo::Revevo>(std::move(copy)));
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_split(PyObject* self, PyObject* arg) {
    try {
        Owned names(zvintake::items_of(arg, "symbols"));
        if (names.o == nullptr) return nullptr;
        std::vector<std::string_view> views(static_cast<std::size_t>(PyTuple_Size(names.o)));
        for (std::size_t i = 0; i < views.size(); ++i)
            if (!zvintake::exact_text(PyTuple_GetItem(names.o, static_cast<Py_ssize_t>(i)), "symbol", views[i]))
                return nullptr;
        Locked l(self);
        if (!l.taken()) return in_use();
        as_core(self)->resolved->clear();
        auto forming = std::make_unique<revevo::live::Forming>();  // made before any state moves
        auto out = revevo::live::split(l.engine(self), views);
        // A symbol not held: KeyError holding its name, which zorvik_revevo.live
        // refuses as the faces refuse an unknown symbol.
        if (!out && out.error().unknown) return raise_text(PyExc_KeyError, *out.error().unknown);
        if (!out) return raise_text(PyExc_ValueError, out.error().text);
        // The moved symbols' forming bars go with their states.
        as_core(self)->forming->move_to(*forming, views);
        return wrap(std::move(out).value(), std::move(forming));
    } catch (...) {
        return raise_current_exception();
    }
}

// Runs `what(into, from)` on two cores, each locked, the locks taken in one
// order (by address) so that two calls the other way round cannot wait on
// each other; ValueError with the text it returns, if any.
template <class What>
PyObject* with_both(PyObject* self, PyObject* other, What what) {
    PyObject* type = core_type_object();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(other, reinterpret_cast<PyTypeObject*>(type)))
        return raise_text(PyExc_TypeError, "a StreamCore is expected");
    if (other == self) return raise_text(PyExc_ValueError, "an object cannot be merged with itself");
    try {
        Locked first(self < other ? self : other);
        if (!first.taken()) return in_use();
        Locked second(self < other ? other : self);
        if (!second.taken()) return in_use();
        if (std::optional<std::string> bad = what(*as_core(self)->engine, *as_core(other)->engine))
            return raise_text(PyExc_ValueError, *bad);
        Py_RETURN_NONE;
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* core_merge(PyObject* self, PyObject* other) {
    return with_both(self, other, [&](revevo::Engine& a, revevo::Engine& b) {
        as_core(self)->resolved->clear();
        as_core(other)->resolved->clear();
        auto refused = revevo::live::merge(a, b);
        // A forming bar is stepped from the state its stream held: a merge
        // ends them all (the next forming bar of a symbol is stepped anew).
        if (!refused) {
            as_core(self)->forming->end_all();
            as_core(other)->forming->end_all();
        }
        return refused;
    });
}

PyObject* core_fits(PyObject* self, PyObject* other) {
    return with_both(self, other,
                     [](revevo::Engine& a, revevo::Engine& b) { return revevo::live::merge_refusal(a, b); });
}

PyObject* core_save(PyObject* self, PyObject* position_arg) {
    try {
        revevo::SourcePosition position;
        if (!position_from_python(position_arg, position)) return nullptr;
        Locked l(self);
        if (!l.taken()) return in_use();
        std::string bytes;
        released([&] { bytes = revevo::save_snapshot(l.engine(self), position); });
        return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* from_revevo_fn(PyObject*, PyObject* arg) {
    try {
        std::unique_ptr<revevo::Engine> engine = engine_copy_of(arg);
        if (engine == nullptr) return nullptr;
        return wrap(std::move(engine));
    } catch (...) {
        return raise_current_exception();
    }
}

PyObject* from_snapshot_fn(PyObject*, PyObject* data) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    const Owned bytes(PyBytes_Check(data) ? Py_NewRef(data) : PyBytes_FromObject(data));
    if (bytes.o == nullptr || PyBytes_AsStringAndSize(bytes.o, &p, &n) < 0) return nullptr;
    try {
        std::optional<zorvik::Result<revevo::LoadedSnapshot, revevo::SnapshotRefusal>> loaded;
        released([&] {
            loaded.emplace(revevo::load_snapshot(std::string_view(p, static_cast<std::size_t>(n))));
            if (loaded->ok()) loaded->value().engine = laid_out(std::move(loaded->value().engine));
        });
        if (!loaded->ok()) return raise_snapshot_refusal(loaded->error());
        revevo::LoadedSnapshot got = std::move(*loaded).value();
        Owned position(position_to_python(got.position));
        if (position.o == nullptr) return nullptr;
        Owned core(wrap(std::move(got.engine)));
        if (core.o == nullptr) return nullptr;
        return PyTuple_Pack(2, core.o, position.o);
    } catch (...) {
        return raise_current_exception();
    }
}

template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyObject* core_type_object() {
    static PyObject* type = nullptr;
    if (type != nullptr) return type;
    static PyMethodDef methods[] = {
        {"keys", as_cfunction(core_keys), METH_NOARGS, "keys($self)\n--\n\nThe features' keys."},
        {"config", as_cfunction(core_config), METH_NOARGS, "config($self)\n--\n\n(metric, normalize, seed)."},
        {"configured_symbols", as_cfunction(core_configured_symbols), METH_NOARGS,
         "configured_symbols($self)\n--\n\nThe configured \"symbols\"."},
        {"volume_keys", as_cfunction(core_volume_keys), METH_NOARGS,
         "volume_keys($self)\n--\n\nThe keys of the features that read the bar's volume."},
        {"step", as_cfunction(core_step), METH_VARARGS,
         "step($self, tables, refuse_stale, last, warmup, last_ready, time, steps, on_pool=True, faults=None)\n--\n\n"
         "Steps every symbol of the tables, all or nothing."},
        {"check", as_cfunction(core_check), METH_VARARGS,
         "check($self, tables, times=None, has=None)\n--\n\nRaises what step(tables) would refuse of their columns "
         "(and with each symbol's last time, of their times); steps nothing."},
        {"stale", as_cfunction(core_stale), METH_VARARGS,
         "stale($self, tables, flags, times=None, has=None)\n--\n\nMarks the rows whose time is not after their "
         "symbol's last one (its state's, or the one given)."},
        {"stale_refusals", as_cfunction(core_stale_refusals), METH_O,
         "stale_refusals($self, tables)\n--\n\n[(symbol, message, row, what)]: each symbol's first stale row."},
        {"names", as_cfunction(core_names), METH_NOARGS, "names($self)\n--\n\nThe symbols held, in byte order."},
        {"size", as_cfunction(core_size), METH_VARARGS,
         "size($self, with_forming=False)\n--\n\nThe count of symbols held (with forming: of vectors' rows)."},
        {"forming", as_cfunction(core_forming), METH_NOARGS,
         "forming($self)\n--\n\n[(symbol, time)] of the open forming bars, in byte order."},
        {"step_forming", as_cfunction(core_step_forming), METH_VARARGS,
         "step_forming($self, tables, refuse_stale, last, warmup, last_ready, time, steps, on_pool=True, "
         "faults=None)\n--\n\n"
         "Steps each symbol's one row as its forming bar, all or nothing; the states held stay."},
        {"vectors", as_cfunction(core_vectors), METH_VARARGS,
         "vectors($self, values, ready, warmup, time, steps, forming=None)\n--\n\nEvery symbol's vector, in "
         "byte order; with a forming array, forming bars' in place of the states held."},
        {"position", as_cfunction(core_position), METH_O,
         "position($self, symbol)\n--\n\nNone, or (last time or None, steps)."},
        {"copy", as_cfunction(core_copy), METH_NOARGS, "copy($self)\n--\n\nAn independent copy."},
        {"to_revevo", as_cfunction(core_to_revevo), METH_NOARGS, "to_revevo($self)\n--\n\nA Revevo of a copy."},
        {"split", as_cfunction(core_split), METH_O, "split($self, symbols)\n--\n\nMoves those symbols out."},
        {"merge", as_cfunction(core_merge), METH_O, "merge($self, other)\n--\n\nMoves other's symbols in."},
        {"fits", as_cfunction(core_fits), METH_O,
         "fits($self, other)\n--\n\nRaises what merge(other) would refuse; moves nothing."},
        {"save", as_cfunction(core_save), METH_O,
         "save($self, position)\n--\n\nThe snapshot bytes, the caller's position (None, int or bytes) saved with them."},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("StreamCore(spec_json)\n--\n\nThe native part of zorvik_revevo.live.Stream.")},
        {Py_tp_new, reinterpret_cast<void*>(core_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(core_dealloc)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    static PyType_Spec spec = {"zorvik_revevo._zorvik_revevo.StreamCore", static_cast<int>(sizeof(CoreObject)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    type = PyType_FromSpec(&spec);
    return type;
}

}  // namespace

PyObject* stream_core_of(std::unique_ptr<revevo::Engine> engine) {
    released([&] { engine = laid_out(std::move(engine)); });
    return wrap(std::move(engine));
}

int add_stream(PyObject* module) {
    PyObject* type = core_type_object();
    if (type == nullptr || PyObject_SetAttrString(module, "_StreamCore", type) < 0) return -1;
    static PyMethodDef defs[] = {
        {"_stream_from_revevo", as_cfunction(from_revevo_fn), METH_O,
         "_stream_from_revevo(revevo)\n--\n\nA StreamCore holding a copy of a Revevo's engine."},
        {"_stream_from_snapshot", as_cfunction(from_snapshot_fn), METH_O,
         "_stream_from_snapshot(data)\n--\n\n(StreamCore, position) restored from snapshot bytes."},
    };
    if (PyModule_AddStringConstant(module, "_stream_in_use", kInUse) < 0) return -1;
    return add_functions(module, defs, std::size(defs));
}

}  // namespace zvpy
