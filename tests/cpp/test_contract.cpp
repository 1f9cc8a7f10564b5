// The common contract of every registered indicator type, run over one row of
// typical parameters per type (tests/contract/<family>.txt):
//   - the first value comes after exactly warmup_period inputs;
//   - a refused input between valid ones changes nothing that follows;
//   - two runs agree bit for bit;
//   - output names are the declared ones, in order, on every producing step;
//   - values are finite on ordinary data;
//   - extreme but valid inputs run clean (under the sanitizers in CI);
//   - a build with its window lengths at the maximum holds no memory yet.
//
// A row is `TypeName p0 p1 ...`; `#` starts a comment. Flags after the
// parameters: `!late` (the first value may come after the warm-up, when the
// data decide it), `!pertrade` (the warm-up counts trades, several to a step,
// so the first value comes before it), `!nonfinite` (the type may report a
// non-finite value).
//
// Stated values on flat input: `!flat=V` says that the type's first output
// equals V on a constant series, `!flat:NAME=V` says the same of the output
// NAME (a row may carry several). V is a number (compared exactly, except
// that -0.0 equals 0.0), `nan`, or `level` (the constant price itself). Each
// is checked at three awkward price levels, (a) on a constant series from the
// first bar and (b) on a flat stretch after a random history, once every
// window of the type holds only the flat stretch. `!flatstart` limits the
// check to (a), for the types that never forget their history (recursive
// averages).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "failing_allocations.h"
#include "under_asan.h"
#include "zorvik/factory.h"
#include "zorvik/params.h"
#include "zorvik/windows/growth.h"

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace zorvik {
namespace {

using contract::FlatValue;
using contract::Row;
using contract::rows;

using Step = FullStep;

std::vector<Step> series(std::size_t n, double scale = 1.0) { return contract_series<Step>(n, scale); }

// One step of a market standing still at `level`: every price of the bar is
// the level; the volume, the reference and every side feed are constant and
// not round.
Step flat_step(double level, int64_t time) {
    Step st;
    Candle& c = st.candle;
    c.time = time;
    c.open = c.high = c.low = c.close = level;
    c.volume = 1234.56789;
    st.reference = level * 0.6180339887;

    DerivativesTick& d = st.deriv;
    d.funding_rate = 0.0000873;
    d.mark_price = d.index_price = d.futures_price = level;
    d.open_interest = 5123.4567;
    d.long_size = 2111.111;
    d.short_size = 1987.654;
    d.taker_buy_volume = 456.789;
    d.taker_sell_volume = 432.1098;
    d.long_liquidation = 3.21;
    d.short_liquidation = 2.345;
    d.timestamp = time;

    const double sizes[] = {1.75, 2.5, 3.25, 1.125};
    for (int k = 0; k < 4; ++k)
        st.trades.push_back(TradePrint{level, sizes[k], k % 2 == 0 ? Side::Buy : Side::Sell, time + k * 1000});
    for (int k = 0; k < 5; ++k) {
        st.book.bids.push_back(Level{level * (1.0 - 0.0001 * (1 + 2 * k)), 12.5 + 0.75 * k});
        st.book.asks.push_back(Level{level * (1.0 + 0.0001 * (1 + 2 * k)), 11.25 + 0.75 * k});
    }
    for (int k = 0; k < 12; ++k)
        st.section.members.push_back(
            CrossSectionMember{0.0123 * (k % 5) - 0.0234, 120.5 + 3.25 * k, k % 5 == 0, k % 7 == 0});
    st.section.timestamp = time;
    return st;
}

struct Observed {
    std::optional<double> value;
    std::vector<std::pair<std::string, double>> outputs;
};

Observed observe(StreamingIndicator& ind, const StepInput& in) {
    Observed o;
    o.value = ind.update(in);
    if (o.value)
        for (const OutputPair& p : ind.outputs()) o.outputs.emplace_back(p.name, p.value);
    return o;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const Observed& a, const Observed& b) {
    if (a.value.has_value() != b.value.has_value()) return false;
    if (a.value && !same_bits(*a.value, *b.value)) return false;
    if (a.outputs.size() != b.outputs.size()) return false;
    for (std::size_t i = 0; i < a.outputs.size(); ++i)
        if (a.outputs[i].first != b.outputs[i].first || !same_bits(a.outputs[i].second, b.outputs[i].second))
            return false;
    return true;
}

IndicatorPtr build(const Row& row) {
    auto r = build_indicator(row.name, row.params);
    EXPECT_TRUE(r.ok()) << row.where << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : nullptr;
}

std::vector<Observed> run(const Row& row, const std::vector<Step>& data) {
    IndicatorPtr ind = build(row);
    std::vector<Observed> out;
    if (!ind) return out;
    for (const Step& st : data) out.push_back(observe(*ind, step_input(st)));
    return out;
}

// The step the type must refuse, made from a valid one: its feed removed, or
// its candle spoiled.
StepInput refused_input(Reads reads, const Step& st, Candle& spoiled) {
    StepInput in = step_input(st);
    switch (reads) {
        case Reads::Close:
        case Reads::Candle:
        case Reads::Bar: {
            double nan = std::nan("");
            spoiled = st.candle;
            spoiled.open = spoiled.high = spoiled.low = spoiled.close = spoiled.volume = nan;
            in.candle = &spoiled;
            break;
        }
        case Reads::Reference: in.reference.reset(); break;
        case Reads::Deriv: in.deriv.reset(); break;
        case Reads::Trades: in.trades = {}; break;
        case Reads::Book: in.orderbook = nullptr; break;
        case Reads::TradesBook: in.trades = {}; in.orderbook = nullptr; break;
        case Reads::Section: in.cross_section = nullptr; break;
        case Reads::Step: {
            spoiled = st.candle;
            spoiled.close = std::nan("");
            in.candle = &spoiled;
            in.reference.reset();
            break;
        }
    }
    return in;
}

constexpr std::size_t kSteps = 400;

TEST(Contract, EveryRegisteredTypeHasARowAndEveryRowAType) {
    for (const std::string& problem : contract::table().problems) ADD_FAILURE() << problem;
    std::map<std::string, const RegisteredType*> types;
    for (const RegisteredType& t : registered_types()) types[std::string(t.name)] = &t;
    for (const auto& [name, t] : types)
        EXPECT_TRUE(rows().count(name)) << name << " (" << t->family << ") has no row in tests/contract/";
    for (const auto& [name, row] : rows())
        EXPECT_TRUE(types.count(name)) << row.where << ": " << name << " is not a registered type";
}

TEST(Contract, WarmupRefusedInputsDeterminismOutputs) {
    const std::vector<Step> data = series(kSteps);
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (it == rows().end()) continue;
        const Row& row = it->second;
        SCOPED_TRACE(row.where + " " + row.name);

        IndicatorPtr probe = build(row);
        if (!probe) continue;
        const std::size_t warmup = probe->warmup_period();
        ASSERT_GE(warmup, 1u);
        ASSERT_LT(warmup, kSteps / 2) << "choose smaller parameters for the contract row";

        const std::vector<Observed> a = run(row, data);
        const std::vector<Observed> b = run(row, data);
        ASSERT_EQ(a.size(), kSteps);

        std::size_t first = kSteps;
        for (std::size_t i = 0; i < kSteps; ++i) {
            EXPECT_TRUE(same(a[i], b[i])) << "two runs differ at step " << i;
            if (a[i].value && first == kSteps) first = i;
        }
        ASSERT_LT(first, kSteps) << "no value on " << kSteps << " ordinary steps";
        if (!row.pertrade) {
            EXPECT_GE(first + 1, warmup) << "a value before the warm-up";
        }
        if (!row.late && !row.pertrade) {
            EXPECT_EQ(first + 1, warmup) << "first value not at the warm-up";
        }

        const std::size_t n = t.facts->output_count();
        for (std::size_t i = 0; i < kSteps; ++i) {
            if (!a[i].value) continue;
            ASSERT_EQ(a[i].outputs.size(), n) << "outputs at step " << i;
            for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(a[i].outputs[k].first, t.facts->outputs[k]);
        }
        if (!row.nonfinite) {
            for (std::size_t i = 0; i < kSteps; ++i) {
                if (a[i].value) {
                    EXPECT_TRUE(std::isfinite(*a[i].value)) << "value at step " << i;
                }
                for (const auto& [name, v] : a[i].outputs)
                    EXPECT_TRUE(std::isfinite(v)) << name << " at step " << i;
            }
        }

        // A refused input, once early and once after the warm-up, leaves
        // everything that follows as the twin that never saw it.
        IndicatorPtr twin = build(row);
        ASSERT_TRUE(twin);
        const std::size_t spots[] = {3, warmup + 2};
        Candle spoiled;
        for (std::size_t i = 0; i < kSteps; ++i) {
            for (std::size_t spot : spots) {
                if (i != spot) continue;
                Observed r = observe(*twin, refused_input(t.facts->reads, data[i], spoiled));
                EXPECT_FALSE(r.value.has_value()) << "a refused input gave a value at step " << i;
            }
            Observed o = observe(*twin, step_input(data[i]));
            if (!same(o, a[i])) {
                ADD_FAILURE() << "a refused input changed the result at step " << i;
                break;
            }
        }
    }
}

// The engine stores what an update returns as the value a feature without a
// field takes; docs/indicators.md marks which declared output that is. On
// every producing step of the contract history, the value is that output, bit
// for bit.
TEST(Contract, ValueIsTheMarkedOutput) {
    const std::vector<Step> data = series(kSteps);
    std::size_t types = 0;
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (t.facts->output_count() == 0 || it == rows().end()) continue;
        ++types;
        const std::size_t marked = Facts::value_output;
        const std::vector<Observed> obs = run(it->second, data);
        std::size_t checked = 0;
        for (std::size_t i = 0; i < obs.size(); ++i) {
            if (!obs[i].value) continue;
            ASSERT_LT(marked, obs[i].outputs.size()) << t.name;
            ++checked;
            if (!same_bits(*obs[i].value, obs[i].outputs[marked].second)) {
                ADD_FAILURE() << t.name << " step " << i << ": value " << *obs[i].value << ", \""
                              << obs[i].outputs[marked].first << "\" " << obs[i].outputs[marked].second;
                break;
            }
        }
        EXPECT_GT(checked, 0u) << t.name << " gave no value";
    }
    EXPECT_GT(types, 80u);
}

// Extreme but valid data: tiny and huge prices, a flat series, a jump.
TEST(Contract, ExtremeInputsRunClean) {
    std::vector<std::vector<Step>> sets = {series(120, 1e-300), series(120, 1e300)};
    std::vector<Step> flat = series(120);
    for (Step& st : flat) {
        st.candle.open = st.candle.high = st.candle.low = st.candle.close = 42.0;
        st.reference = 7.0;
    }
    sets.push_back(flat);
    std::vector<Step> jump = series(120);
    for (std::size_t i = 60; i < jump.size(); ++i) {
        Candle& c = jump[i].candle;
        c.open *= 1e6;
        c.high *= 1e6;
        c.low *= 1e6;
        c.close *= 1e6;
    }
    sets.push_back(jump);
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (it == rows().end()) continue;
        SCOPED_TRACE(it->second.where + " " + it->second.name);
        for (const auto& data : sets) run(it->second, data);
    }
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// Every positive-integer position at MAX_PERIOD (where the constructor takes
// it): building costs no memory before data arrives.
TEST(Contract, LargestWindowsCostNothingBeforeData) {
#if ZV_UNDER_ASAN
    GTEST_SKIP() << "resident size is not meaningful under AddressSanitizer";
#endif
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (it == rows().end()) continue;
        std::vector<double> params = it->second.params;
        bool any = false;
        for (std::size_t i = 0; i < t.facts->param_count() && i < params.size(); ++i)
            if (t.facts->params[i].kind == ParamKind::Int) {
                params[i] = static_cast<double>(MAX_PERIOD);
                any = true;
            }
        if (!any) continue;
        long before = resident_kib();
        auto r = build_indicator(t.name, params);
        long after = resident_kib();
        if (!r.ok()) continue;  // the constructor's own rules refuse this mix
        EXPECT_LT(after - before, 8 * 1024) << t.name << " holds " << (after - before) << " KiB before any data";
    }
}

// A copy of an indicator steps exactly as the original, and, while no window
// owes its growth (zorvik/windows/growth.h), its step allocates nothing but
// the growth it takes ahead: here every allocation of the copy's step fails,
// which only the growth ahead may absorb. The engine steps states in place on
// that ground, and steps copies when memory ran out or for the types that
// declare that their step allocates (which are spared the failures).
TEST(Contract, CopiesStepAlikeAndStepsAllocateOnlyAhead) {
    if (!allocations_can_fail()) GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";
    const std::vector<Step> data = series(300);
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (it == rows().end()) continue;
        IndicatorPtr original = build(it->second);
        if (!original) continue;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const StepInput in = step_input(data[i]);
            IndicatorPtr copy = original->clone();
            ASSERT_EQ(windows_owing_growth(), 0u) << t.name;
            const Observed expected = observe(*original, in);
            std::optional<double> value;
            if (!copy->step_allocates()) fail_allocations_after(0);
            try {
                value = copy->update(in);
            } catch (const std::bad_alloc&) {
                fail_allocations_after(-1);
                ADD_FAILURE() << t.name << " allocates in step " << i << " (" << it->second.where << ")";
                break;
            }
            fail_allocations_after(-1);
            Observed got;
            got.value = value;
            if (value)
                for (const OutputPair& p : copy->outputs()) got.outputs.emplace_back(p.name, p.value);
            ASSERT_TRUE(same(got, expected)) << t.name << " step " << i;
        }
    }
}

bool flat_matches(const FlatValue& f, double level, double got) {
    switch (f.kind) {
        case FlatValue::Kind::Nan: return std::isnan(got);
        case FlatValue::Kind::Level: return got == level;
        case FlatValue::Kind::Number: break;
    }
    return got == f.value;
}

// Runs the row over `data` and, from step `from` on, holds every value to the
// row's stated flat values. Returns the number of values checked.
std::size_t check_flat(const Row& row, const std::vector<Step>& data, std::size_t from, double level) {
    IndicatorPtr ind = build(row);
    if (!ind) return 0;
    std::size_t checked = 0;
    int failures = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const Observed o = observe(*ind, step_input(data[i]));
        if (i < from || !o.value) continue;
        ++checked;
        for (const FlatValue& f : row.flats) {
            double got = *o.value;
            if (!f.output.empty()) {
                auto it = std::find_if(o.outputs.begin(), o.outputs.end(),
                                       [&f](const auto& p) { return p.first == f.output; });
                if (it == o.outputs.end()) {
                    ADD_FAILURE() << "no output " << f.output << " at step " << i;
                    return checked;
                }
                got = it->second;
            }
            if (!flat_matches(f, level, got)) {
                std::ostringstream msg;
                msg.precision(17);
                msg << (f.output.empty() ? std::string("value") : f.output) << " at step " << i << " is " << got;
                ADD_FAILURE() << msg.str();
                if (++failures == 3) return checked;
            }
        }
    }
    return checked;
}

// Every stated value on flat input holds at awkward price levels, where a sum
// of n copies of the price divided by n need not give the price back: from
// the first bar, and after a random history once the windows are flat.
TEST(Contract, StatedFlatValuesHoldAtEveryLevelAndAfterAHistory) {
    const double levels[] = {0.1, 153.3646281234, 0.0012345678};
    constexpr int64_t kHour = 3600000;
    for (const RegisteredType& t : registered_types()) {
        auto it = rows().find(std::string(t.name));
        if (it == rows().end() || it->second.flats.empty()) continue;
        const Row& row = it->second;
        IndicatorPtr probe = build(row);
        if (!probe) continue;
        std::size_t longest = 0;
        for (double p : row.params)
            if (p >= 1.0 && p <= 1000.0 && p == std::floor(p)) longest = std::max(longest, static_cast<std::size_t>(p));
        const std::size_t settle = probe->warmup_period() + longest;
        const std::size_t stretch = std::min<std::size_t>(std::max<std::size_t>(3 * settle, settle + 50), 1500);
        for (double level : levels) {
            std::ostringstream where;
            where.precision(17);
            where << row.where << " " << row.name << " at level " << level;
            SCOPED_TRACE(where.str());

            std::vector<Step> flat;
            for (std::size_t i = 0; i < stretch; ++i)
                flat.push_back(flat_step(level, 1700000000000 + static_cast<int64_t>(i) * kHour));
            EXPECT_GT(check_flat(row, flat, 0, level), 0u) << "no value on a constant series";
            if (row.flat_start_only) continue;

            std::vector<Step> data = series(kSteps, level / 100.0);
            const int64_t last = data.back().candle.time;
            for (std::size_t i = 1; i <= stretch; ++i)
                data.push_back(flat_step(level, last + static_cast<int64_t>(i) * kHour));
            EXPECT_GT(check_flat(row, data, kSteps + settle, level), 0u) << "no value on the flat stretch";
        }
    }
}

}  // namespace
}  // namespace zorvik
