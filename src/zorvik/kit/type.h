// The one template every indicator type follows. A type is a struct in
// namespace zorvik::types holding its state, with
//
//   static constexpr Facts facts{...};                       what it computes and reads, params, outputs
//   static Result<T, IndicatorError> create(const Args& a);  checks, initial state
//   std::optional<double> step(X x[, Outs<N>& out]);         one accepted input
//   std::size_t warmup() const;                              optional; 1 when absent
//   static constexpr bool fused = true;                      optional: its step runs std::fma
//   void step_closes(closes, n[, out], each);                optional: its own block step (below)
//   static constexpr bool chained = true;                    optional: the next block's checks in its loop
//
// and one line `ZORVIK_TYPE(T);` after the namespace, at file scope. X is
// what `facts.reads` names: double (Close), const Candle& (Candle),
// const CheckedCandle& (Bar), double close and double reference (Reference),
// const StepInput& (the side-feed kinds). Types with outputs take `out` and
// write each output by its declared position, only on a step that returns a
// value. See docs/adding-a-type.md.
#pragma once

#include <cassert>
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/indicator.h"
#include "zorvik/kit/args.h"
#include "zorvik/kit/facts.h"
#include "zorvik/kit/fields.h"
#include "zorvik/kit/registry.h"
#include "zorvik/math/fused.h"
#include "zorvik/result.h"

namespace zorvik {

// Bar i of a block's columns whose bars all passed their checks
// (CandleColumns::valid).
inline CheckedCandle checked_bar(const CandleColumns& c, std::size_t i) {
    const std::size_t k = i * c.stride;
    return CheckedCandle{c.open[k], c.high[k], c.low[k], c.close[k], c.volume[k], c.time[k]};
}

// The output slots of one type: names fixed at construction, values written
// by position by the step.
template <std::size_t N>
class Outs {
public:
    static constexpr std::size_t size() { return N; }
    template <std::size_t I>
    void set(double v) {
        static_assert(I < N, "output position beyond the declared output names");
        items_[I].value = v;
    }
    double& operator[](std::size_t i) {
        assert(i < N);
        return items_[i].value;
    }

    OutputPair items_[N];
};

template <class T>
class TypedIndicator final : public StreamingIndicator {
public:
    static constexpr std::size_t N = T::facts.output_count();

    explicit TypedIndicator(T t) : t_(std::move(t)) {
        if constexpr (N > 0)
            for (std::size_t i = 0; i < N; ++i) out_.items_[i] = OutputPair{T::facts.outputs[i], 0.0};
    }

    // Out of line: called through the table of virtuals, and by a block
    // whose closes are not all finite (run_updates), which thus adds no copy
    // of the step.
    [[gnu::noinline]] std::optional<double> update(const StepInput& in) override {
        if constexpr (kFused) {
            if (fma_) return shown(dispatch_fma(in));
            return shown(dispatch_plain(in));
        }
        return shown(dispatch(t_, out_, in));
    }

    // The block's updates with this type's dispatch called directly, so that
    // its step inlines into the loop; the same FMA choice as update().
    // A fused type on a CPU without FMA steps the block through update():
    // there each std::fma is a library call costing far more than a call
    // per step, and the block loop needs no copy of the step of its own.
    void run(const RunSteps& block, RunColumns& cols) override {
        if constexpr (T::facts.reads == Reads::Close)
            if (block.closes == nullptr) return run_updates(block, cols);
        if constexpr (kReadsCandle)
            if (block.bars.close == nullptr) return run_updates(block, cols);
        if constexpr (kFused && ZV_FMA_DISPATCH) {
            if (fma_) return run_fma(block, cols);
            run_updates(block, cols);
        } else {
            run_block(block, cols);
        }
    }

    bool reads_close_only() const override { return T::facts.reads == Reads::Close; }
    bool reads_candle_only() const override { return T::facts.reads == Reads::Close || kReadsCandle; }

    std::span<const OutputPair> outputs() const override {
        if constexpr (N > 0) return {out_.items_, shown_ ? N : 0};
        return {};
    }

    [[gnu::cold]] std::unique_ptr<StreamingIndicator> clone() const override {
        return std::make_unique<TypedIndicator>(*this);
    }

    void assign(const StreamingIndicator& from) override {
        assert(typeid(from) == typeid(*this));
        const auto& other = static_cast<const TypedIndicator&>(from);
        t_ = other.t_;
        if constexpr (N > 0) out_ = other.out_;
        fma_ = other.fma_;
        shown_ = other.shown_;
    }

    // A type whose step allocates says so with
    // `static constexpr bool step_allocates = true;`.
    bool step_allocates() const override {
        if constexpr (requires { T::step_allocates; }) return T::step_allocates;
        return false;
    }

    std::size_t warmup_period() const override {
        if constexpr (requires(const T& t) { t.warmup(); })
            return static_cast<std::size_t>(t_.warmup());
        return 1;
    }

    const T& state() const { return t_; }

    // A state is saved, restored, copied and built far less often than it
    // steps: these are compiled for size (cold), the steps for speed.

    // The type's fields, then which outputs are shown and their values.
    [[gnu::cold]] void save_state(fields::Writer& out) const override {
        fields::Save save(out);
        save(const_cast<T&>(t_));
        out.u64(shown_ ? N : 0);
        if constexpr (N > 0)
            for (std::size_t i = 0; i < N; ++i) out.f64(out_.items_[i].value);
    }
    [[gnu::cold]] bool load_state(fields::Reader& in) override {
        fields::Load load(in);
        load(t_);
        const uint64_t shown = in.u64();
        if (shown != 0 && shown != N) return in.fail("a count of outputs the type does not have");
        shown_ = shown != 0;
        if constexpr (N > 0)
            for (std::size_t i = 0; i < N; ++i) out_.items_[i].value = in.f64();
        return in.ok();
    }
    [[gnu::cold]] uint64_t layout_fingerprint() const override {
        fields::Describe describe;
        describe(const_cast<T&>(t_));
        describe.mix_count(N);
        for (std::size_t i = 0; i < N; ++i) describe.mix_text(T::facts.outputs[i]);
        return describe.hash();
    }
    uint32_t layout_revision() const override { return T::facts.revision; }

private:
    struct Empty {};
    using OutsOf = std::conditional_t<(N > 0), Outs<N>, Empty>;

    static constexpr bool kReadsCandle = T::facts.reads == Reads::Candle || T::facts.reads == Reads::Bar;

    static constexpr bool kFused = [] {
        if constexpr (requires { T::fused; }) return bool(T::fused);
        return false;
    }();

    // Outputs are shown from the first productive update on.
    std::optional<double> shown(std::optional<double> v) {
        if constexpr (N > 0)
            if (v) shown_ = true;
        return v;
    }

    // The same update compiled for the FMA instruction set, with every call
    // inlined into it, so that the step's std::fma are the instruction.
    ZV_FMA_TARGET std::optional<double> dispatch_fma(const StepInput& in) { return dispatch(t_, out_, in); }
    // The same update without FMA, out of line as well, so that the entry
    // the FMA path goes through saves no registers for it.
    [[gnu::noinline]] std::optional<double> dispatch_plain(const StepInput& in) { return dispatch(t_, out_, in); }

    ZV_FMA_TARGET void run_fma(const RunSteps& block, RunColumns& cols) { run_block(block, cols); }

    // A state that copies as plain bytes runs the block as a local copy,
    // which the compiler keeps in registers across the steps rather than
    // storing back at every one; the copy is the state again at the end.
    static constexpr bool kLocalRun = std::is_trivially_copyable_v<T> && sizeof(T) <= 512;

    [[gnu::flatten]] void run_block(const RunSteps& b, RunColumns& cols) {
        if constexpr (kLocalRun) {
            T t = t_;
            run_on([&t]() -> T& { return t; }, b, cols);
            t_ = t;
        } else {
            run_on([this]() -> T& { return t_; }, b, cols);
        }
    }

    // A block of a type reading the close whose closes are not all finite,
    // or of one reading the candle whose candles are not (a rare block, or a
    // single step): each step through update(), which checks what it reads,
    // the outputs taken from the indicator after each.
    [[gnu::noinline]] void run_updates(const RunSteps& b, RunColumns& cols) {
        run_each(cols, each_step(b.steps.size(), [this, in = b.steps.data()](std::size_t i, OutsOf& out) {
                     std::optional<double> v = update(in[i]);
                     if constexpr (N > 0) out = out_;
                     return v;
                 }));
    }

    // Each step read where the block holds it nearest to hand: a close from
    // the column of closes, a candle from the columns of the candles (both
    // checked finite there: see run_updates for a block without), else
    // through the step's input. `state()` is the state stepped,
    // `step(i, out)` the update of step i writing its outputs to `out`. A
    // type with a block step of its own over closes (step_closes, see
    // kBlockCloses) runs the column through it.
    template <class State>
    void run_on(State state, const RunSteps& b, RunColumns& cols) {
        constexpr Reads r = T::facts.reads;
        const std::size_t n = b.steps.size();
        if constexpr (r == Reads::Close) {
            assert(b.closes != nullptr);
            if constexpr (kBlockCloses) {
                run_each(
                    cols,
                    [&, x = b.closes](OutsOf& out, auto&& row) {
                        if constexpr (N > 0) state().step_closes(x, n, out, row);
                        else state().step_closes(x, n, row);
                    },
                    b.ahead);
            } else {
                run_each(cols, each_step(n, [&, x = b.closes](std::size_t i, OutsOf& out) {
                             return call(state(), out, x[i]);
                         }));
            }
        } else if constexpr (kReadsCandle) {
            assert(b.bars.close != nullptr);
            if constexpr (T::facts.reads == Reads::Bar) {
                if (b.bars.valid) {
                    // Every bar of the block passed its checks already.
                    if constexpr (kBlockBars) {
                        run_each(
                            cols,
                            [&, c = b.bars](OutsOf& out, auto&& row) {
                                if constexpr (N > 0) state().step_bars(c, n, out, row);
                                else state().step_bars(c, n, row);
                            },
                            b.ahead);
                    } else {
                        run_each(cols, each_step(n, [&, c = b.bars](std::size_t i, OutsOf& out) {
                                     return call(state(), out, checked_bar(c, i));
                                 }));
                    }
                    return;
                }
            }
            run_each(cols, each_step(n, [&, c = b.bars](std::size_t i, OutsOf& out) {
                         return dispatch_candle<true>(state(), out, c.at(i));
                     }));
        } else {
            run_each(cols, each_step(n, [&, in = b.steps.data()](std::size_t i, OutsOf& out) {
                         return dispatch(state(), out, in[i]);
                     }));
        }
    }

    // A type reading the close may step a block of finite closes itself,
    // keeping across the block what its step would keep in the state:
    //
    //   template <class Each>
    //   void step_closes(const double* closes, std::size_t n, [Outs<N>& out,] Each&& each);
    //
    // the same as step(closes[i][, out]) for i in [0, n), calling
    // each(i, std::optional<double>) with step i's result after it, in order.
    struct IgnoreEach {
        void operator()(std::size_t, std::optional<double>) const {}
    };
    // A type reading the checked bar may likewise step a block of bars that
    // all passed their checks (CandleColumns::valid) itself:
    //
    //   template <class Each>
    //   void step_bars(const CandleColumns& bars, std::size_t n, [Outs<N>& out,] Each&& each);
    //
    // the same as step(checked_bar(bars, i)[, out]) for i in [0, n), calling
    // each(i, std::optional<double>) with step i's result after it, in order.
    static constexpr bool kBlockBars = [] {
        if constexpr (T::facts.reads != Reads::Bar) {
            return false;
        } else if constexpr (N > 0) {
            return requires(T& t, const CandleColumns& c, std::size_t n, OutsOf& out) {
                t.step_bars(c, n, out, IgnoreEach{});
            };
        } else {
            return requires(T& t, const CandleColumns& c, std::size_t n) { t.step_bars(c, n, IgnoreEach{}); };
        }
    }();

    static constexpr bool kBlockCloses = [] {
        if constexpr (T::facts.reads != Reads::Close) {
            return false;
        } else if constexpr (N > 0) {
            return requires(T& t, const double* x, std::size_t n, OutsOf& out) {
                t.step_closes(x, n, out, IgnoreEach{});
            };
        } else {
            return requires(T& t, const double* x, std::size_t n) { t.step_closes(x, n, IgnoreEach{}); };
        }
    }();

    // The block's loop over a per-step update: row(i, step(i, out)) for
    // steps 0 .. n - 1.
    template <class Step>
    static auto each_step(std::size_t n, Step step) {
        return [n, step](OutsOf& out, auto&& row) mutable {
            for (std::size_t i = 0; i < n; ++i) row(i, step(i, out));
        };
    }

    // The output positions a block writes, with their columns' first rows,
    // in one list made before the loop.
    struct Wanted {
        std::size_t count = 0;
        std::size_t pos[N > 0 ? N : 1] = {};
        double* first[N > 0 ? N : 1] = {};
    };

    // A type whose block step is bound by a chain of dependent operations
    // (`static constexpr bool chained = true;`) makes the checks of the
    // next block (RunSteps::ahead) in the loop of its steps, a row at a
    // time, where they cost little beside the chain (elsewhere a pass of
    // their own over the block costs less): those of the bar where it reads
    // the checked bar, else the close's.
    static constexpr bool kChecksAhead = [] {
        if constexpr (requires { T::chained; }) return bool(T::chained) && (kBlockCloses || kBlockBars);
        return false;
    }();

    class Beside {
    public:
        static constexpr bool kBars = T::facts.reads == Reads::Bar;

        // Checks of the kind this type's inputs are not are left to the
        // caller.
        explicit Beside(BlockAhead& ahead) : ahead_(ahead), a_(ahead) {
            if ((ahead.rows.open != nullptr) != kBars) a_.n = 0;
        }

        // Row i's checks, where the next block has a row i. The copy is the
        // run's own parameter, said apart from the state.
        void row(std::size_t i, double* copy, uint64_t& failed) const {
            if (i < a_.n) check(i, copy, failed);
        }

        double* copy() const { return a_.copy; }
        void finish(uint64_t failed) const {
            ahead_.ran = a_.n != 0;
            ahead_.passed = failed == 0;
        }

    private:
        void check(std::size_t i, double* copy, uint64_t& failed) const {
            constexpr double kMax = std::numeric_limits<double>::max();
            const CandleColumns& r = a_.rows;
            const double c = r.close[i];
            copy[i] = c;
            // The time before row i's, a signed step back: at row 0, i - 1
            // would be the largest offset, wrapping round the address.
            bool ok = r.time[i] >= r.time[static_cast<std::ptrdiff_t>(i) - 1];
            if constexpr (kBars) ok &= CheckedCandle::passes(r.open[i], r.high[i], r.low[i], c, r.volume[i]);
            else ok &= std::fabs(c) <= kMax;
            failed |= static_cast<uint64_t>(!ok);
        }

        BlockAhead& ahead_;
        BlockAhead a_;  // the checks' columns, n 0 where none are made
    };

    struct NoBeside {};

    // The block's updates, `steps(out, row)` calling row(i, result) for
    // each step i in order, and their rows: the carried value starts as the
    // NaN of the rows before a first value, and a value column not written
    // goes to a scratch place that no row reads. A type with outputs runs
    // one loop whether or not any is written (a loop for each case would be
    // as fast and twice the code, times every type). A chained type's
    // block step is passed the next block's checks (`ahead`); the other
    // runs leave them to the caller.
    template <class Steps>
    void run_each(RunColumns& cols, Steps steps, BlockAhead* ahead = nullptr) {
        double scratch = 0.0;
        const bool value = cols.value != RunColumns::kNone;
        // A column's first row: in the rows, or an array of its own.
        const auto first = [&cols](std::size_t column) {
            return cols.columns != nullptr ? cols.columns[column] : cols.rows + column;
        };
        double* value_at = value ? first(cols.value) : &scratch;
        const std::size_t value_step = value ? cols.stride : 0;
        Wanted wanted;
        if constexpr (N > 0) {
            for (std::size_t k = 0; k < std::min(N, cols.outputs.size()); ++k)
                if (cols.outputs[k] != RunColumns::kNone) {
                    wanted.pos[wanted.count] = k;
                    wanted.first[wanted.count] = first(cols.outputs[k]);
                    ++wanted.count;
                }
        }
        if constexpr (kChecksAhead) {
            if (ahead != nullptr) {
                const Beside beside(*ahead);
                beside.finish(run_rows<(N > 0)>(cols, value_at, value_step, wanted, steps, &beside, beside.copy()));
                return;
            }
        }
        run_rows<(N > 0)>(cols, value_at, value_step, wanted, steps, static_cast<const NoBeside*>(nullptr), nullptr);
    }

    // The rows (or columns) are the caller's, never the state's: with that
    // said of the value's pointer (and of the closes the checks ahead copy),
    // the state can stay in registers across its stores. The outputs are
    // stepped in a copy of their own, which is the indicator's again at the
    // end, so that the step's writes and the rows' reads of them stay on the
    // stack (or in registers) rather than in the indicator. Returns the
    // failures of the checks ahead (`beside`), 0 where there are none.
    template <bool WithOutputs, class Steps, class Besides>
    uint64_t run_rows(RunColumns& cols, double* __restrict value_at, std::size_t value_step, const Wanted& w,
                      Steps& steps, [[maybe_unused]] Besides* beside, [[maybe_unused]] double* __restrict copy) {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        bool has = cols.has_value;
        double carried = has ? cols.carried : nan;
        OutsOf out = out_;
        bool shown = shown_;
        const std::size_t stride = cols.stride;
        // The checks' failures, counted in a local the compiler can keep in
        // a register.
        uint64_t failed = 0;
        steps(out, [&]([[maybe_unused]] std::size_t i, std::optional<double> v) {
            if (v) {
                has = true;
                carried = *v;
                shown = true;
            }
            *value_at = carried;
            value_at += value_step;
            if constexpr (WithOutputs) {
                const std::size_t at = i * stride;
                for (std::size_t j = 0; j < w.count; ++j) w.first[j][at] = shown ? out.items_[w.pos[j]].value : nan;
            }
            if constexpr (!std::is_same_v<Besides, const NoBeside>) beside->row(i, copy, failed);
        });
        out_ = out;
        if constexpr (N > 0)
            if (shown) shown_ = true;
        cols.has_value = has;
        if (has) cols.carried = carried;
        return failed;
    }

    template <class... X>
    std::optional<double> call(T& t, OutsOf& out, X&&... x) {
        if constexpr (N > 0) return t.step(std::forward<X>(x)..., out);
        else return t.step(std::forward<X>(x)...);
    }

    std::optional<double> dispatch(T& t, OutsOf& out, const StepInput& in) {
        constexpr Reads r = T::facts.reads;
        if constexpr (r == Reads::Close) {
            double x = in.candle->close;
            if (!std::isfinite(x)) return std::nullopt;
            return call(t, out, x);
        } else if constexpr (r == Reads::Candle || r == Reads::Bar) {
            return dispatch_candle(t, out, *in.candle);
        } else if constexpr (r == Reads::Reference) {
            if (!in.reference || !std::isfinite(*in.reference)) return std::nullopt;
            double x = in.candle->close;
            if (!std::isfinite(x)) return std::nullopt;
            return call(t, out, x, *in.reference);
        } else {
            return call(t, out, in);
        }
    }

    // The step of a type reading the candle or the checked bar; with
    // `Finite`, of a candle whose prices and volume are known to be finite.
    template <bool Finite = false>
    std::optional<double> dispatch_candle(T& t, OutsOf& out, const Candle& c) {
        if constexpr (T::facts.reads == Reads::Bar) {
            auto bar = Finite ? CheckedCandle::validate_finite(c) : CheckedCandle::validate(c);
            if (!bar) return std::nullopt;
            return call(t, out, static_cast<const CheckedCandle&>(*bar));
        } else {
            return call(t, out, c);
        }
    }

    // The flags last, together: a step of many symbols reads each state's
    // memory, and padding is memory too.
    T t_;
    [[no_unique_address]] OutsOf out_;
    bool fma_ = kFused && use_fma();
    bool shown_ = false;  // whether the outputs are shown: all N, or none
};

// The factory's builder of type T: read the declared parameters, run the
// constructor, box the state.
template <class T>
[[gnu::cold]] BuildResult build_type(const Params& p) {
    ZV_TRY(Args a, Args::read(p, std::span<const ParamFact>(T::facts.params, T::facts.param_count())));
    // The state moved once, from the constructor's result into its box.
    Result<T, IndicatorError> t = T::create(a);
    if (!t.ok()) return p.fail(t.error());
    return IndicatorPtr(new TypedIndicator<T>(std::move(t).value()));
}

template <class T>
constexpr TypeEntry make_entry(const char* name) {
    static_assert(T::facts.computes != nullptr && T::facts.computes[0] != '\0',
                  "a type says what it computes (facts.computes)");
    static_assert(!T::facts.close_is_return || T::facts.reads == Reads::Close,
                  "only a type reading the close can read it as a return");
    static_assert(T::facts.revision >= 1, "a step's revision starts at 1");
    static_assert(!T::facts.reads_volume || T::facts.reads == Reads::Bar || T::facts.reads == Reads::Candle,
                  "only a type reading the bar or the candle reads its volume");
    return TypeEntry{name, &T::facts, &build_type<T>};
}

}  // namespace zorvik

// Registers type `zorvik::types::T` under the name "T". The build scans the
// indicator sources for this line, so it stands alone at file scope.
#define ZORVIK_TYPE(T)                                                                        \
    namespace zorvik::registry {                                                              \
    extern constinit const ::zorvik::TypeEntry T;                                             \
    constinit const ::zorvik::TypeEntry T = ::zorvik::make_entry<::zorvik::types::T>(#T);    \
    }                                                                                         \
    static_assert(sizeof(#T) >= 3 && sizeof(#T) <= 27, "indicator type names are 2 to 26 bytes")
