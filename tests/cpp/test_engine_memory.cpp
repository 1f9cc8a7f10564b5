// Running out of memory in "feed" and "feed_batch": every allocation of a
// command is made to fail in turn, and the symbol must be left as it was.
// The global allocation functions of the test binary are replaced here,
// except under AddressSanitizer, whose runtime owns them (the tests that fail
// allocations skip there).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "failing_allocations.h"
#include "revevo/engine.h"
#include "revevo/history.h"
#include "revevo/live.h"
#include "revevo/snapshot.h"
#include "series_call.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"

#if defined(__SANITIZE_ADDRESS__)
void fail_allocations_after(long) {}
bool allocations_can_fail() { return false; }
long allocations_made() { return 0; }
#else
namespace {
long g_allowed = -1;  // allocations left before failing; -1: never fail
long g_made = 0;

void* allocate(std::size_t n) {
    ++g_made;
    if (g_allowed == 0) throw std::bad_alloc();
    if (g_allowed > 0) --g_allowed;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
}  // namespace

void fail_allocations_after(long n) { g_allowed = n; }
long allocations_made() { return g_made; }

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
bool allocations_can_fail() { return true; }
#endif

namespace {

using namespace revevo;

Feature ind(std::string name, std::vector<double> params) {
    Feature x;
    x.kind = Feature::Kind::Indicator;
    x.name = std::move(name);
    x.params = std::move(params);
    return x;
}

// Everything a state shows: step count, last close, and every slot's value
// and outputs, bit for bit.
std::vector<double> shown(const SymbolState* state) {
    if (state == nullptr) return {};
    const SymbolState& s = *state;
    std::vector<double> out{static_cast<double>(s.steps()), s.last_candle() ? s.last_candle()->close : -1.0};
    for (std::size_t i = 0; i < s.slot_count(); ++i) {
        out.push_back(s.slot_value(i).value_or(-1.0));
        for (std::size_t pos = 0; pos < 5; ++pos) out.push_back(s.slot_output(i, pos).value_or(-1.0));
    }
    return out;
}

std::vector<double> shown(const StateMap& states, const char* symbol) {
    auto it = states.find(symbol);
    return shown(it == states.end() ? nullptr : &it->second);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Runs `call` with its k-th allocation failing for k = 0, 1, ... until it
// goes through, refusing nothing; `after_failure(k)` checks what a failure
// left. Returns the count of failures.
template <class Call, class Check>
int until_it_goes_through(Call call, Check after_failure) {
    int failures = 0;
    for (long k = 0;; ++k) {
        fail_allocations_after(k);
        try {
            const auto refused = call();
            fail_allocations_after(-1);
            EXPECT_FALSE(refused.has_value()) << refused->message;
            return failures;
        } catch (const std::bad_alloc&) {
            fail_allocations_after(-1);
            ++failures;
            after_failure(k);
            if (::testing::Test::HasFailure()) return failures;
        }
    }
}

// One kind of window per feature (ring, sorted copy with scratch, block
// extremes, shifted moments), stepped by single feeds and by lists; the
// engine under test runs each command with its k-th allocation failing, for
// k = 0, 1, ... until the command goes through, and is compared with a twin
// after every failure and every command.
TEST(EngineMemory, FeedAndBatchFailingAtAnyAllocationChangeNothing) {
    if (!allocations_can_fail()) GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";
    const std::vector<Feature> features{ind("Sma", {40}), ind("MedianChannel", {30, 2}), ind("MidPoint", {20}),
                                        ind("BollingerBands", {25, 2})};
    const std::vector<FeedKind> kinds = feature_feed_kinds(features);
    std::vector<Candle> bars;
    for (int t = 0; t < 160; ++t) {
        const double c = 100.0 + 10.0 * std::sin(t * 0.3) + t * 0.1;
        bars.push_back(Candle{t, c, c + 1.0, c - 1.0, c, 10.0 + t % 5});
    }
    StateMap under, twin;
    int failures = 0;
    for (std::size_t i = 0; i < bars.size();) {
        const std::size_t n = i % 3 == 0 ? std::min<std::size_t>(7, bars.size() - i) : 1;
        const std::span<const Candle> candles(&bars[i], n);
        for (long k = 0;; ++k) {
            fail_allocations_after(k);
            try {
                const auto err = step_symbol(under, "A", candles, StepFeedsRef{}, features, kinds);
                fail_allocations_after(-1);
                ASSERT_FALSE(err.has_value());
                break;
            } catch (const std::bad_alloc&) {
                fail_allocations_after(-1);
                ++failures;
                ASSERT_TRUE(same_bits(shown(under, "A"), shown(twin, "A"))) << "candle " << i << ", allocation " << k;
            }
        }
        ASSERT_FALSE(step_symbol(twin, "A", candles, StepFeedsRef{}, features, kinds).has_value());
        ASSERT_TRUE(same_bits(shown(under, "A"), shown(twin, "A"))) << "candle " << i;
        i += n;
    }
    EXPECT_GT(failures, 100);
}

// A live stream's call of many symbols, run with its k-th allocation
// failing for k = 0, 1, ... until it goes through: after each failure the
// engine is as it was, every symbol of it (a symbol the call would have
// created absent), and after the call it is a twin's that never failed.
TEST(EngineMemory, LiveStepFailingAtAnyAllocationChangesNothing) {
    if (!allocations_can_fail()) GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";
    RevevoSpec spec;
    spec.features = {ind("Sma", {40}), ind("MedianChannel", {30, 2}), ind("MidPoint", {20}), ind("BollingerBands", {25, 2})};
    spec.symbols = {"A"};
    Engine under(spec), twin(spec);
    // Symbol s's columns over steps [0, 200): a call takes rows [t0, t0 + n).
    constexpr std::size_t kSteps = 200;
    const std::vector<std::string> names{"A", "B", "C", "D"};
    std::vector<std::vector<int64_t>> time(names.size(), std::vector<int64_t>(kSteps));
    std::vector<std::vector<double>> close(names.size(), std::vector<double>(kSteps)), high = close, low = close;
    for (std::size_t s = 0; s < names.size(); ++s)
        for (std::size_t t = 0; t < kSteps; ++t) {
            time[s][t] = static_cast<int64_t>(t);
            close[s][t] = 100.0 + 10.0 * std::sin(static_cast<double>(t * (s + 1)) * 0.3);
            high[s][t] = close[s][t] + 1.0;
            low[s][t] = close[s][t] - 1.0;
        }
    int failures = 0;
    std::size_t t0 = 0;
    for (int round = 0; t0 < kSteps; ++round) {
        // One bar each mostly, now and then several; D joins late.
        const std::size_t n = std::min<std::size_t>(round % 4 == 0 ? 9 : 1, kSteps - t0);
        SeriesCall call;
        for (std::size_t s = 0; s < names.size(); ++s) {
            if (names[s] == "D" && t0 < 60) continue;
            history::SeriesColumns c;
            c.symbol = names[s];
            c.steps = n;
            c.time = time[s].data() + t0;
            c.open = c.close = close[s].data() + t0;
            c.high = high[s].data() + t0;
            c.low = low[s].data() + t0;
            call.series.push_back(std::move(c));
        }
        std::vector<double> last(call.size() * spec.features.size());
        const auto run = [&](Engine& e) {
            std::vector<history::HistoryOut> outs(call.size());
            for (std::size_t i = 0; i < outs.size(); ++i) outs[i].last = last.data() + i * spec.features.size();
            std::vector<live::Position> positions(call.size());
            return live::step(e, call, outs, positions, live::Stale::Refuse, Spread::CallingThread);
        };
        const std::string before = save_snapshot(under);
        failures += until_it_goes_through([&] { return run(under); }, [&](long k) {
            EXPECT_EQ(save_snapshot(under), before) << "row " << t0 << ", allocation " << k;
        });
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(run(twin).has_value());
        ASSERT_EQ(save_snapshot(under), save_snapshot(twin)) << "row " << t0;
        t0 += n;
    }
    EXPECT_GT(failures, 100);
}

// Forming bars of a live stream's symbols, each call run with its k-th
// allocation failing for k = 0, 1, ... until it goes through: after each
// failure the engine and every forming bar shown are as they were, and after
// the call every state and bar shows what a twin's that never failed shows
// (a window whose growth ahead failed owes it: the same values, saved
// otherwise). Every third round steps the bars as final, which ends the
// forming ones.
TEST(EngineMemory, FormingStepFailingAtAnyAllocationChangesNoBarShown) {
    if (!allocations_can_fail()) GTEST_SKIP() << "the sanitizer runtime owns the allocation functions";
    RevevoSpec spec;
    spec.features = {ind("Sma", {40}), ind("MedianChannel", {30, 2}), ind("MidPoint", {20}), ind("BollingerBands", {25, 2})};
    Engine under(spec), twin(spec);
    live::Forming under_bars, twin_bars;
    constexpr std::size_t kSteps = 90;
    const std::vector<std::string> names{"A", "B", "C"};
    std::vector<int64_t> time(kSteps);
    std::vector<double> close(2 * kSteps), high(2 * kSteps), low(2 * kSteps);
    for (std::size_t t = 0; t < kSteps; ++t) time[t] = static_cast<int64_t>(t);
    for (std::size_t r = 0; r < 2 * kSteps; ++r) {
        close[r] = 100.0 + 10.0 * std::sin(static_cast<double>(r) * 0.7);
        high[r] = close[r] + 1.0;
        low[r] = close[r] - 1.0;
    }
    const auto all_shown = [&](const Engine& e, const live::Forming& f) {
        std::vector<double> out;
        for (const char* s : {"A", "B", "C"}) {
            for (const std::vector<double>& one : {shown(e.states, s), shown(f.shown(s))}) {
                out.insert(out.end(), one.begin(), one.end());
                out.push_back(-2.0);
            }
        }
        return std::pair(save_snapshot(e), out);
    };
    int failures = 0;
    for (std::size_t round = 0; round < 2 * kSteps; ++round) {
        const std::size_t t = round / 2;
        SeriesCall call;
        for (std::size_t s = 0; s < names.size(); ++s) {
            if (names[s] == "C" && t < 30) continue;  // C's first bars are forming before it is held
            history::SeriesColumns c;
            c.symbol = names[s];
            c.steps = 1;
            c.time = time.data() + t;
            const std::size_t r = (round + 7 * s) % close.size();
            c.open = c.close = close.data() + r;
            c.high = high.data() + r;
            c.low = low.data() + r;
            call.series.push_back(std::move(c));
        }
        std::vector<double> last(call.size() * spec.features.size());
        const auto run = [&](Engine& e, live::Forming& f) {
            std::vector<history::HistoryOut> outs(call.size());
            for (std::size_t i = 0; i < outs.size(); ++i) outs[i].last = last.data() + i * spec.features.size();
            std::vector<live::Position> positions(call.size());
            if (round % 6 == 5) {
                std::vector<std::string_view> stepped;
                for (const auto& c : call.series) stepped.push_back(c.symbol);
                auto refused = live::step(e, call, outs, positions, live::Stale::Refuse, Spread::CallingThread);
                if (!refused) f.end(stepped);
                return refused;
            }
            return live::step_forming(e, f, call, outs, positions, live::Stale::Refuse, Spread::CallingThread);
        };
        const auto before = all_shown(under, under_bars);
        failures += until_it_goes_through([&] { return run(under, under_bars); }, [&](long k) {
            const auto now = all_shown(under, under_bars);
            EXPECT_EQ(now.first, before.first) << "round " << round << ", allocation " << k;
            EXPECT_TRUE(same_bits(now.second, before.second)) << "round " << round << ", allocation " << k;
        });
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(run(twin, twin_bars).has_value());
        ASSERT_TRUE(same_bits(all_shown(under, under_bars).second, all_shown(twin, twin_bars).second))
            << "round " << round;
    }
    EXPECT_GT(failures, 100);
}

// A forming bar's state is copied into again and again: every registered
// type, assigned the state of an indicator stepped on, holds that state (its
// next step gives the original's values, bit for bit) and allocates nothing
// unless the original's room grew since the last assignment. Between
// assignments the copy steps another bar, as a forming bar would.
TEST(EngineMemory, EveryTypeAssignedAgainHoldsTheStateAndAllocatesNothing) {
    using zorvik::contract::rows;
    const auto data = zorvik::contract_series<zorvik::FullStep>(260);
    const auto other = zorvik::contract_series<zorvik::FullStep>(260, 1.5);
    const auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
    };
    std::size_t counted = 0;
    for (const auto& [name, row] : rows()) {
        SCOPED_TRACE(row.where + " " + name);
        zorvik::IndicatorPtr ind = std::move(zorvik::build_indicator(name, row.params)).value();
        zorvik::IndicatorPtr copy = ind->clone();
        for (std::size_t k = 0; k + 1 < data.size(); ++k) {
            const long before_step = allocations_made();
            ind->update(zorvik::step_input(data[k]));
            const bool grew = allocations_made() != before_step;
            const long before_assign = allocations_made();
            copy->assign(*ind);
            if (!grew) {
                ASSERT_EQ(allocations_made(), before_assign) << "assigned after step " << k;
                ++counted;
            }
            zorvik::IndicatorPtr twin = ind->clone();
            const zorvik::StepInput next = zorvik::step_input(k % 2 == 0 ? data[k + 1] : other[k + 1]);
            ASSERT_TRUE(same(copy->update(next), twin->update(next))) << "after step " << k;
            const auto a = copy->outputs(), b = twin->outputs();
            ASSERT_EQ(a.size(), b.size()) << "after step " << k;
            for (std::size_t j = 0; j < a.size(); ++j)
                ASSERT_TRUE(same(a[j].value, b[j].value)) << "output " << j << " after step " << k;
        }
    }
    if (allocations_can_fail()) {
        EXPECT_GT(counted, rows().size() * 200);
    }
}

}  // namespace
