// libFuzzer entry point for feature histories: builds one or two symbols'
// columns from the input (lengths, NaN and infinities, list offsets that may
// go back or run past their items, trade side and member flags, side feeds
// present or absent) and a feature list, and runs compute. A refusal is
// fine; an accepted history must hold in its last row what stepping the
// symbol's state one step at a time holds, bit for bit, and the same row
// in its rows and its "last".
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "revevo/history.h"
#include "revevo/symbol_state.h"
#include "revevo/vectors.h"

namespace {

using namespace revevo;
using namespace revevo::history;

// Indicators of every feed kind, with and without outputs.
struct Candidate {
    const char* name;
    std::vector<double> params;
    const char* field;
};
const Candidate kCandidates[] = {
    {"Sma", {3}, nullptr},
    {"Ema", {4}, nullptr},
    {"Rsi", {5}, nullptr},
    {"Atr", {3}, nullptr},
    {"BollingerBands", {4, 2}, "upper"},
    {"BollingerBands", {4, 2}, "stddev"},
    {"MacdIndicator", {3, 6, 2}, "signal"},
    {"Kama", {5, 2, 30}, nullptr},
    {"Beta", {5}, nullptr},
    {"EstimatedLeverageRatio", {}, nullptr},
    {"FundingRateMean", {4}, nullptr},
    {"OrderFlowImbalance", {5}, nullptr},
    {"EffectiveSpread", {}, nullptr},
    {"KylesLambda", {4}, nullptr},
    {"SignedVolume", {}, nullptr},
    {"AdvanceDeclineRatio", {}, nullptr},
    {"Sma", {0}, nullptr},  // refused by the factory
};

// The cap exceeds every parameter in kCandidates (the largest is 30), and together with at most 4
// items a step it bounds the lists: 2 + 80 * 4 + 2 = 324 items at most.
constexpr std::size_t kMaxSteps = 80;

// Draws all column data from one provider, so the order of calls decides which input bytes mean
// what. Reordering draws changes what an existing corpus entry builds.
struct Source {
    FuzzedDataProvider& in;
    // Redrawn by each Owned before its first column, so it holds for one symbol at a time.
    bool sound = true;  // values every check accepts (offsets and flags aside)

    double number() {
        // Quarter steps from 1.0 to 101.0, all exact in binary: a draw of 10 gives 3.5.
        if (sound) return 1.0 + in.ConsumeIntegralInRange<int>(0, 400) * 0.25;
        // Five of the sixteen draws give an odd value. Once the input has run out the provider
        // returns the lower bound, so what is left of an unsound column is NaN.
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -1.0;
            case 3: return 0.0;
            case 4: return in.ConsumeFloatingPoint<double>();
            default: return 1.0 + in.ConsumeIntegralInRange<int>(0, 400) * 0.25;
        }
    }
    std::vector<double> column(std::size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = number();
        return v;
    }
    std::vector<uint8_t> flags(std::size_t n) {
        std::vector<uint8_t> v(n);
        // A draw of 0 out of 0 to 20 gives 2, which is neither flag value, whatever `sound` says.
        // Input that has run out lands here too.
        for (uint8_t& x : v) x = in.ConsumeIntegralInRange<int>(0, 20) == 0 ? 2 : in.ConsumeIntegralInRange<uint8_t>(0, 1);
        return v;
    }
    // Offsets of n steps with `least` to 4 items each; now and then one goes
    // astray.
    std::vector<int64_t> offsets(std::size_t n, std::size_t& items, int64_t least) {
        std::vector<int64_t> o(n + 1);
        // Step t owns the items from o[t] up to, not including, o[t + 1], hence n + 1 offsets. A
        // start above 0 leaves leading items that belong to no step.
        o[0] = in.ConsumeIntegralInRange<int64_t>(0, 2);
        for (std::size_t t = 0; t < n; ++t) o[t + 1] = o[t] + in.ConsumeIntegralInRange<int64_t>(least, 4);
        // Counted before an offset is sent astray, so the columns keep the size of the undisturbed
        // list, plus up to 2 trailing items no step owns. Offsets 1, 3, 7 give 7 to 9 items.
        items = static_cast<std::size_t>(o[n]) + in.ConsumeIntegralInRange<std::size_t>(0, 2);
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0 && n > 0)
            o[in.ConsumeIntegralInRange<std::size_t>(0, n)] = in.ConsumeIntegralInRange<int64_t>(-3, 400);
        return o;
    }
};

// One list feed: a and b hold price and size for trades and books, change and volume for members.
// The flag columns f and g stay empty for books.
struct ListData {
    std::vector<int64_t> offsets;
    std::size_t items = 0;
    std::vector<double> a, b;
    std::vector<uint8_t> f, g;
};

// One symbol's columns, owned.
struct Owned {
    std::vector<int64_t> time;
    std::vector<double> open, high, low, close, volume, reference;
    std::array<std::vector<double>, DerivColumns::kFigures> figures;
    ListData trades, bids, asks, members;
    // Points into the vectors above, so they must not be resized once it is set, and a copied
    // Owned would have a view into the original's buffers.
    SeriesColumns view;

    Owned(Source& s, const std::string& symbol) {
        const std::size_t n = s.in.ConsumeIntegralInRange<std::size_t>(0, kMaxSteps);
        s.sound = s.in.ConsumeIntegralInRange<int>(0, 3) != 0;
        view.symbol = symbol;
        view.steps = n;
        time.resize(n);
        for (std::size_t t = 0; t < n; ++t) time[t] = static_cast<int64_t>(t) * 60000;
        // Four independent draws, so a high may well lie below the same step's low.
        open = s.column(n), high = s.column(n), low = s.column(n), close = s.column(n);
        view.time = time.data();
        view.open = open.data(), view.high = high.data(), view.low = low.data(), view.close = close.data();
        // Mostly finite prices, so that histories get computed.
        if (s.in.ConsumeBool())
            for (std::size_t t = 0; t < n; ++t) {
                // Replaces only NaN and infinities; zero and negative prices stay. It writes in
                // place, so the pointers already in the view hold.
                auto fix = [](double& x) { if (!std::isfinite(x)) x = 2.0; };
                fix(open[t]), fix(high[t]), fix(low[t]), fix(close[t]);
            }
        if (s.in.ConsumeBool()) {
            volume = s.column(n);
            view.volume = volume.data();
        }
        if (s.in.ConsumeBool()) {
            reference = s.column(n);
            view.reference = reference.data();
        }
        if (s.in.ConsumeBool()) {
            DerivColumns d;
            for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) {
                figures[k] = s.column(n);
                // Drops the sign of every figure, funding rate included; NaN and infinity pass
                // through.
                for (double& x : figures[k]) x = std::fabs(x);
                d.figures[k] = figures[k].data();
            }
            view.derivs = d;
        }
        // Books and cross-sections need an item a step, unless the input says
        // otherwise.
        const int64_t least = s.sound || s.in.ConsumeBool() ? 1 : 0;
        if (s.in.ConsumeBool()) {
            // A minimum of 0 lets a step have no trades even when the rest is sound.
            list(s, trades, n, true, 0);
            view.trades = TradeColumns{{trades.offsets.data(), trades.items}, trades.a.data(), trades.b.data(),
                                       trades.f.data(), nullptr};
        }
        if (s.in.ConsumeBool()) {
            // Each side draws its own offsets, so a step's bids and asks may differ in depth.
            list(s, bids, n, false, least);
            list(s, asks, n, false, least);
            // Ordered levels around 100 unless the input says otherwise.
            if (s.sound || s.in.ConsumeBool()) {
                order(bids, -1.0);
                order(asks, 1.0);
            }
            view.books = BookColumns{{{bids.offsets.data(), bids.items}, bids.a.data(), bids.b.data()},
                                     {{asks.offsets.data(), asks.items}, asks.a.data(), asks.b.data()}};
        }
        if (s.in.ConsumeBool()) {
            list(s, members, n, true, least);
            for (double& x : members.b) x = std::fabs(x);
            view.sections = SectionColumns{{members.offsets.data(), members.items}, members.a.data(), members.b.data(),
                                           members.f.data(), members.g.data(), nullptr};
        }
    }

    static void list(Source& s, ListData& l, std::size_t n, bool flags, int64_t least) {
        // Must come first: it sets l.items, which sizes every column below.
        l.offsets = s.offsets(n, l.items, least);
        l.a = s.column(l.items);
        l.b = s.column(l.items);
        for (double& x : l.b) x = std::fabs(x);
        if (flags) {
            l.f = s.flags(l.items);
            l.g = s.flags(l.items);
        }
    }

    // Overwrites the prices of each step with levels one apart, starting one away from 100: with
    // dir -1 a step's first three become 99, 98, 97. NaN among them disappears as well.
    static void order(ListData& l, double dir) {
        for (std::size_t t = 0; t + 1 < l.offsets.size(); ++t) {
            // Offsets may have gone astray, so r is checked against both ends before it indexes.
            // Where ranges overlap, the later step's prices win.
            for (int64_t r = l.offsets[t]; r < l.offsets[t + 1] && r >= 0 && static_cast<std::size_t>(r) < l.items; ++r)
                l.a[static_cast<std::size_t>(r)] = 100.0 + dir * (1.0 + static_cast<double>(r - l.offsets[t]));
        }
    }
};

// The state stepped one step at a time on the same columns (which passed the
// checks, so the offsets are sound).
std::vector<double> stepped_last_row(std::span<const Feature> features, const SeriesColumns& s, bool& ready) {
    auto created = SymbolState::create(features);
    // Reached only after compute took the same features, so a failure here means the two disagree.
    if (!created) std::abort();  // compute accepted the features
    SymbolState& state = created.value();
    const VectorPlan plan = VectorPlan::from_features(features);
    // These buffers are refilled each step and lent to the feeds, so they are declared outside the
    // loop and outlive each call to step.
    std::vector<TradePrint> trades;
    OrderBook book;
    CrossSection section;
    for (std::size_t t = 0; t < s.steps; ++t) {
        Candle c{s.time[t], s.open[t], s.high[t], s.low[t], s.close[t], s.volume ? s.volume[t] : 0.0};
        StepFeedsRef f;
        if (s.reference) f.reference = s.reference[t];
        if (s.derivs) {
            DerivativesTick d;
            // The order must match that of DerivColumns::figures, and there must be at least
            // kFigures pointers, or the loop below reads past the array.
            double* x[] = {&d.funding_rate,  &d.mark_price, &d.index_price,      &d.futures_price,
                           &d.open_interest, &d.long_size,  &d.short_size,       &d.taker_buy_volume,
                           &d.taker_sell_volume, &d.long_liquidation, &d.short_liquidation};
            for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) *x[k] = s.derivs->figures[k][t];
            f.deriv = d;
        }
        if (s.trades) {
            trades.clear();
            for (int64_t r = s.trades->list.offsets[t]; r < s.trades->list.offsets[t + 1]; ++r)
                trades.push_back(TradePrint{s.trades->price[r], s.trades->size[r],
                                            s.trades->side[r] == 0 ? Side::Buy : Side::Sell, 0});
            // Set after the last push_back, which may move the buffer.
            f.trades = trades;
        }
        if (s.books) {
            book.bids.clear();
            book.asks.clear();
            for (int64_t r = s.books->bids.list.offsets[t]; r < s.books->bids.list.offsets[t + 1]; ++r)
                book.bids.push_back(Level{s.books->bids.price[r], s.books->bids.size[r]});
            for (int64_t r = s.books->asks.list.offsets[t]; r < s.books->asks.list.offsets[t + 1]; ++r)
                book.asks.push_back(Level{s.books->asks.price[r], s.books->asks.size[r]});
            f.orderbook = &book;
        }
        if (s.sections) {
            section.members.clear();
            const SectionColumns& m = *s.sections;
            for (int64_t r = m.list.offsets[t]; r < m.list.offsets[t + 1]; ++r)
                section.members.push_back(CrossSectionMember{m.change[r], m.volume[r], m.new_high[r] != 0,
                                                             m.new_low[r] != 0});
            f.cross_section = &section;
        }
        state.step(c, f);
    }
    std::vector<double> row;
    bool finite = true;
    for (const VectorPlan::Entry& e : plan.entries) {
        const std::optional<double> v = entry_value(state, e);
        // A missing value becomes the quiet NaN, whose exact bits matter because rows are compared
        // bytewise.
        row.push_back(v ? *v : std::numeric_limits<double>::quiet_NaN());
        finite = finite && v && std::isfinite(*v);
    }
    // One missing, NaN or infinite entry makes the row not ready, even if the state itself is.
    ready = state.ready() && finite;
    return row;
}

// Unlike ==, this takes NaNs with equal bits as equal and tells 0.0 from -0.0.
bool same_bits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Source src{in};
    std::vector<Feature> features;
    const int count = in.ConsumeIntegralInRange<int>(1, 6);
    for (int k = 0; k < count; ++k) {
        Feature f;
        // With 17 candidates the pick runs from 0 to 18: 17 is the close price, 18 the volume.
        const int pick = in.ConsumeIntegralInRange<int>(0, static_cast<int>(std::size(kCandidates)) + 1);
        if (pick >= static_cast<int>(std::size(kCandidates))) {
            f.price_field = pick == static_cast<int>(std::size(kCandidates)) ? PriceField::Close : PriceField::Volume;
        } else {
            const Candidate& c = kCandidates[pick];
            f.kind = Feature::Kind::Indicator;
            f.name = c.name;
            f.params = c.params;
            if (c.field != nullptr) f.field = c.field;
        }
        features.push_back(std::move(f));
    }
    const int symbols = in.ConsumeIntegralInRange<int>(1, 2);
    std::vector<Owned> owned;
    // Room for the most symbols drawn below, so emplace_back never relocates an Owned and the
    // views keep pointing at live columns.
    owned.reserve(2);
    for (int i = 0; i < symbols; ++i) owned.emplace_back(src, "S" + std::to_string(i));
    std::vector<SeriesColumns> series;
    for (const Owned& o : owned) series.push_back(o.view);

    const std::size_t dim = features.size();
    std::vector<std::vector<double>> rows(series.size()), last(series.size());
    std::vector<std::vector<uint8_t>> ready(series.size());
    std::vector<HistoryOut> outs(series.size());
    const bool want_rows = in.ConsumeBool();
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Rows, flags and last start with filler compute should replace: a flag left at 9 fails
        // the final check, and a leftover -7.0 in the last row shows up against the stepped one.
        rows[i].assign(series[i].steps * dim, -7.0);
        ready[i].assign(series[i].steps, 9);
        last[i].assign(dim, -7.0);
        outs[i] = HistoryOut{want_rows ? rows[i].data() : nullptr, ready[i].data(), last[i].data()};
    }
    if (const auto refused = compute(features, series, outs)) {
        // The stepping checks the prices as it reads them, but the refusal
        // is the one the checks alone give (when they refuse at all: a state
        // that cannot be made is refused by the stepping alone).
        const auto checked = check(features, series);
        if (checked && (checked->message != refused->message || checked->kind != refused->kind)) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        bool ready_now = false;
        const std::vector<double> want = stepped_last_row(features, series[i], ready_now);
        // Compared for an empty history too, where the expected row is that of a state never
        // stepped.
        if (!same_bits(want.data(), last[i].data(), dim)) std::abort();
        if (outs[i].last_ready != ready_now) std::abort();
        const std::size_t n = series[i].steps;
        // No final row exists, and n - 1 would wrap around.
        if (n == 0) continue;
        // Rows lie end to end, dim values each: with 3 steps and 2 features the last begins at
        // index 4.
        if (want_rows && !same_bits(rows[i].data() + (n - 1) * dim, last[i].data(), dim)) std::abort();
        if (ready[i][n - 1] != (ready_now ? 1 : 0)) std::abort();
        for (uint8_t r : ready[i])
            if (r > 1) std::abort();
    }
    return 0;
}
