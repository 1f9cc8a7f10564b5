// Feature histories from columns against the "feed" path: every row the
// history writes is, bit for bit, what the symbol's state holds after feeding
// the same steps one at a time (step_symbol), read unrounded, NaN where a
// feature has no value yet; its flags are what "vector" would answer. Over
// every registered type on its contract row, with every output, on the
// contract history and on a tick-like series; then the refusals, and several
// callers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "revevo/build.h"
#include "revevo/engine.h"
#include "revevo/feeds.h"
#include "revevo/history.h"
#include "revevo/pool.h"
#include "revevo/vectors.h"
#include "tick_series.h"
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"
#include "zorvik/math/fused.h"
#include "zorvik/records.h"
#include "zorvik/windows/block_extremes.h"

namespace revevo::history {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Step = zorvik::FullStep;

// A series as owned columns, in the layout compute reads.
struct Columns {
    std::size_t steps = 0;
    std::vector<int64_t> time;
    std::vector<double> open, high, low, close, volume, reference;
    std::array<std::vector<double>, DerivColumns::kFigures> figures;
    std::vector<int64_t> deriv_time;
    std::vector<int64_t> trade_offsets, trade_time;
    std::vector<double> trade_price, trade_size;
    std::vector<uint8_t> trade_side;
    std::vector<int64_t> bid_offsets, ask_offsets;
    std::vector<double> bid_price, bid_size, ask_price, ask_size;
    std::vector<int64_t> section_offsets, section_time;
    std::vector<double> change, member_volume;
    std::vector<uint8_t> new_high, new_low;

    explicit Columns(const std::vector<Step>& data) : steps(data.size()) {
        trade_offsets.push_back(0);
        bid_offsets.push_back(0);
        ask_offsets.push_back(0);
        section_offsets.push_back(0);
        for (const Step& st : data) {
            const Candle& c = st.candle;
            time.push_back(c.time);
            open.push_back(c.open);
            high.push_back(c.high);
            low.push_back(c.low);
            close.push_back(c.close);
            volume.push_back(c.volume);
            reference.push_back(st.reference);
            const DerivativesTick& d = st.deriv;
            const double f[] = {d.funding_rate,  d.mark_price,       d.index_price,       d.futures_price,
                                d.open_interest, d.long_size,        d.short_size,        d.taker_buy_volume,
                                d.taker_sell_volume, d.long_liquidation, d.short_liquidation};
            for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) figures[k].push_back(f[k]);
            deriv_time.push_back(d.timestamp);
            for (const TradePrint& t : st.trades) {
                trade_price.push_back(t.price);
                trade_size.push_back(t.size);
                trade_side.push_back(t.side == Side::Buy ? 0 : 1);
                trade_time.push_back(t.timestamp);
            }
            trade_offsets.push_back(static_cast<int64_t>(trade_price.size()));
            for (const Level& l : st.book.bids) {
                bid_price.push_back(l.price);
                bid_size.push_back(l.size);
            }
            for (const Level& l : st.book.asks) {
                ask_price.push_back(l.price);
                ask_size.push_back(l.size);
            }
            bid_offsets.push_back(static_cast<int64_t>(bid_price.size()));
            ask_offsets.push_back(static_cast<int64_t>(ask_price.size()));
            for (const CrossSectionMember& m : st.section.members) {
                change.push_back(m.change);
                member_volume.push_back(m.volume);
                new_high.push_back(m.new_high ? 1 : 0);
                new_low.push_back(m.new_low ? 1 : 0);
            }
            section_offsets.push_back(static_cast<int64_t>(change.size()));
            section_time.push_back(st.section.timestamp);
        }
    }

    // The columns as compute borrows them, with the side feeds `present`.
    SeriesColumns view(std::string symbol, const FeedPresence& present) const {
        SeriesColumns s;
        s.symbol = std::move(symbol);
        s.steps = steps;
        s.time = time.data();
        s.open = open.data();
        s.high = high.data();
        s.low = low.data();
        s.close = close.data();
        s.volume = volume.data();
        if (present.reference) s.reference = reference.data();
        if (present.deriv) {
            DerivColumns d;
            for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) d.figures[k] = figures[k].data();
            d.timestamp = deriv_time.data();
            s.derivs = d;
        }
        if (present.trades)
            s.trades = TradeColumns{{trade_offsets.data(), trade_price.size()}, trade_price.data(), trade_size.data(),
                                    trade_side.data(), trade_time.data()};
        if (present.orderbook)
            s.books = BookColumns{{{bid_offsets.data(), bid_price.size()}, bid_price.data(), bid_size.data()},
                                  {{ask_offsets.data(), ask_price.size()}, ask_price.data(), ask_size.data()}};
        if (present.cross_section)
            s.sections = SectionColumns{{section_offsets.data(), change.size()}, change.data(), member_volume.data(),
                                        new_high.data(),  new_low.data(),       section_time.data()};
        return s;
    }
};

constexpr FeedPresence kAllFeeds{true, true, true, true, true};

// Exactly the feed a type's kind demands.
FeedPresence feeds_for(FeedKind kind) {
    FeedPresence p;
    p.reference = kind == FeedKind::Reference;
    p.deriv = kind == FeedKind::Derivs;
    p.orderbook = kind == FeedKind::Books || kind == FeedKind::TradesAndBooks;
    p.trades = kind == FeedKind::Trades || kind == FeedKind::TradesAndBooks;
    p.cross_section = kind == FeedKind::Sections;
    return p;
}

struct History {
    std::vector<double> rows;
    std::vector<uint8_t> ready;
    std::vector<double> last;
    std::size_t warmup = 0;
    bool last_ready = false;
};

// The steps fed one at a time, each row read from the state as "vector"
// reads it, without its gating.
History feed_path(const std::vector<Feature>& features, const std::vector<Step>& data, const FeedPresence& present) {
    History h;
    StateMap states;
    const VectorPlan plan = VectorPlan::from_features(features);
    for (const Step& st : data) {
        StepFeedsRef f;
        if (present.reference) f.reference = st.reference;
        if (present.deriv) f.deriv = st.deriv;
        if (present.trades) f.trades = st.trades;
        if (present.orderbook) f.orderbook = &st.book;
        if (present.cross_section) f.cross_section = &st.section;
        if (auto e = step_symbol(states, "S", st.candle, f, features)) {
            ADD_FAILURE() << "feed refused: " << e->text();
            return h;
        }
        const SymbolState& state = states.at("S");
        for (const VectorPlan::Entry& e : plan.entries) {
            const std::optional<double> v = entry_value(state, e);
            h.rows.push_back(v ? *v : kNaN);
        }
        h.ready.push_back(symbol_vector(state, plan).has_value() ? 1 : 0);
        h.warmup = state.warmup();
    }
    return h;
}

// The steps as "build" reads a series: the candles and the side lists
// present.
SymbolSeries series_of(const std::vector<Step>& data, const FeedPresence& present) {
    SymbolSeries s;
    if (present.reference) s.reference.emplace();
    if (present.deriv) s.derivs.emplace();
    if (present.trades) s.trades.emplace();
    if (present.orderbook) s.books.emplace();
    if (present.cross_section) s.sections.emplace();
    for (const Step& st : data) {
        s.candles.push_back(st.candle);
        if (s.reference) s.reference->push_back(Candle{st.candle.time, 0.0, 0.0, 0.0, st.reference, 0.0});
        if (s.derivs) s.derivs->push_back(st.deriv);
        if (s.trades) s.trades->push_back(st.trades);
        if (s.books) s.books->push_back(st.book);
        if (s.sections) s.sections->push_back(st.section);
    }
    return s;
}

// One symbol's history; `rows` and `flags` choose what is asked for.
History history_of(const std::vector<Feature>& features, const SeriesColumns& s, bool rows = true,
                   bool flags = true) {
    History h;
    const std::size_t dim = features.size();
    if (rows) h.rows.assign(s.steps * dim, -1.0);
    if (flags) h.ready.assign(s.steps, 7);
    h.last.assign(dim, -1.0);
    HistoryOut out{rows ? h.rows.data() : nullptr, flags ? h.ready.data() : nullptr, h.last.data()};
    std::span<const SeriesColumns> one(&s, 1);
    if (auto r = compute(features, one, std::span<HistoryOut>(&out, 1))) ADD_FAILURE() << "refused: " << r->message;
    h.warmup = out.warmup;
    h.last_ready = out.last_ready;
    return h;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// How two NaNs compare: as their bits, or as one NaN whatever their sign
// and payload. The NaN of an operation on two NaNs is the first operand's on
// x86-64, and which operand of an addition comes first is the compiler's
// choice, made anew in each loop a step is inlined into: no caller reads a
// NaN's sign (see tools/value_dump.cpp's --canon-nan).
enum class Nans : bool { Bits, One };

// The first differing value, as "row t, column j: got vs expected", or "".
std::string first_difference(const std::vector<double>& got, const std::vector<double>& want, std::size_t dim,
                             const std::vector<std::string>& keys, Nans nans = Nans::Bits) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (same_bits(got[i], want[i])) continue;
        if (nans == Nans::One && std::isnan(got[i]) && std::isnan(want[i])) continue;
        char msg[160];
        std::snprintf(msg, sizeof msg, "row %zu, %s: %.17g vs %.17g", i / dim, keys[i % dim].c_str(), got[i], want[i]);
        return msg;
    }
    return "";
}

// The type's value, each of its outputs by name, and two prices.
std::vector<Feature> features_of(const zorvik::RegisteredType& t, const std::vector<double>& params) {
    std::vector<Feature> fs;
    Feature f;
    f.kind = Feature::Kind::Indicator;
    f.name = std::string(t.name);
    f.params = params;
    fs.push_back(f);
    for (std::size_t k = 0; k < t.facts->output_count(); ++k) {
        f.field = t.facts->outputs[k];
        fs.push_back(f);
    }
    for (PriceField p : {PriceField::Close, PriceField::Volume}) {
        Feature price;
        price.price_field = p;
        fs.push_back(price);
    }
    return fs;
}

// The history of every mode, and the last row of "build"'s replay, against
// the feed path; returns false on the first difference (already reported).
bool matches_feed(const std::vector<Feature>& features, const std::vector<Step>& data, const FeedPresence& present) {
    const Columns cols(data);
    const SeriesColumns s = cols.view("S", present);
    const std::vector<std::string> keys = feature_keys(features);
    const std::size_t dim = features.size();
    const History want = feed_path(features, data, present);
    const History got = history_of(features, s);
    if (std::string d = first_difference(got.rows, want.rows, dim, keys); !d.empty()) {
        ADD_FAILURE() << "rows differ: " << d;
        return false;
    }
    EXPECT_EQ(got.ready, want.ready);
    EXPECT_EQ(got.warmup, want.warmup);
    const std::vector<double> last_row(want.rows.end() - static_cast<std::ptrdiff_t>(dim), want.rows.end());
    EXPECT_EQ(first_difference(got.last, last_row, dim, keys), "");
    EXPECT_EQ(got.last_ready, want.ready.back() == 1);
    // The last row alone, and the flags alone, are the same.
    const History last_only = history_of(features, s, false, false);
    EXPECT_EQ(first_difference(last_only.last, last_row, dim, keys), "") << "last row only";
    EXPECT_EQ(last_only.last_ready, got.last_ready);
    EXPECT_EQ(last_only.warmup, got.warmup);
    const History flags_only = history_of(features, s, false, true);
    EXPECT_EQ(flags_only.ready, want.ready) << "flags only";
    EXPECT_EQ(first_difference(flags_only.last, last_row, dim, keys), "") << "flags only";
    // "build"'s replay of the same steps ends where the feed path does.
    auto replayed = replay_symbol(series_of(data, present), features);
    if (!replayed) {
        ADD_FAILURE() << "replay refused: " << replayed.error().text();
        return false;
    }
    std::vector<double> replay_last(dim);
    const bool replay_ready = read_vector(replayed.value(), VectorPlan::from_features(features), replay_last);
    EXPECT_EQ(first_difference(replay_last, last_row, dim, keys), "") << "build's replay";
    EXPECT_EQ(replay_ready, want.ready.back() == 1) << "build's replay";
    // The first feature alone: its rows are its column, written in place.
    const std::vector<Feature> alone(features.begin(), features.begin() + 1);
    const History want_alone = feed_path(alone, data, present);
    const History got_alone = history_of(alone, s);
    EXPECT_EQ(first_difference(got_alone.rows, want_alone.rows, 1, keys), "") << "alone";
    EXPECT_EQ(got_alone.ready, want_alone.ready) << "alone";
    return !::testing::Test::HasFailure();
}

const std::vector<Step>& contract_data() {
    static const std::vector<Step> d = zorvik::contract_series<Step>(400);
    return d;
}

// Long enough to cross several blocks of the history's pass.
const std::vector<Step>& tick_data() {
    static const std::vector<Step> d = zorvik::tick_series<Step>(1300);
    return d;
}

// Tick data with bars that fail each check of a bar now and then: a price
// or the volume not finite (unless `finite`), and finite bars out of order.
std::vector<Step> tick_data_with_bad_bars(bool finite = false) {
    std::vector<Step> bad = tick_data();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 7, k = finite ? 2 : 0; i < bad.size(); i += 29, k = k == 6 ? (finite ? 2 : 0) : k + 1) {
        zorvik::Candle& c = bad[i].candle;
        switch (k) {
            case 0: c.open = kNaN; break;
            case 1: c.volume = inf; break;
            case 2: c.volume = -1.0; break;
            case 3: std::swap(c.high, c.low); c.high -= 1.0; break;
            case 4: c.open = c.high + 1.0; break;
            case 5: c.close = c.low - 1.0; break;
            case 6: c.high = c.close - 0.5; break;
        }
    }
    return bad;
}

// Every type, on data with every feed and with those its kind reads, and on
// finite bars now and then out of order (each refused by the types reading
// the bar, as feed refuses it).
TEST(History, EveryTypeMatchesTheFeedPathBitForBit) {
    const std::vector<Step> unordered = tick_data_with_bad_bars(true);
    std::size_t types = 0;
    for (const zorvik::RegisteredType& t : zorvik::registered_types()) {
        auto it = zorvik::contract::rows().find(std::string(t.name));
        if (it == zorvik::contract::rows().end()) continue;
        SCOPED_TRACE(it->second.where + " " + it->second.name);
        const std::vector<Feature> features = features_of(t, it->second.params);
        const FeedKind kind = feed_kind_for_indicator(t.name);
        ++types;
        if (!matches_feed(features, contract_data(), kAllFeeds)) continue;
        if (!matches_feed(features, contract_data(), feeds_for(kind))) continue;
        if (!matches_feed(features, tick_data(), kAllFeeds)) continue;
        if (!matches_feed(features, unordered, kAllFeeds)) continue;
        // The last output alone: the runs write one output and skip the
        // value and the outputs before it.
        if (t.facts->output_count() > 1) {
            const std::vector<Feature> last_output(features.end() - 3, features.end() - 2);
            const Columns cols(tick_data());
            const History got = history_of(last_output, cols.view("S", kAllFeeds));
            const History want = feed_path(last_output, tick_data(), kAllFeeds);
            EXPECT_EQ(first_difference(got.rows, want.rows, 1, feature_keys(last_output)), "") << "last output alone";
        }
    }
    EXPECT_EQ(types, zorvik::registered_types().size());
}

// Every type in one state, and several symbols at once: each symbol's rows
// are its own history.
TEST(History, ManySlotsAndSymbolsAtOnce) {
    std::vector<Feature> features;
    for (const zorvik::RegisteredType& t : zorvik::registered_types()) {
        auto it = zorvik::contract::rows().find(std::string(t.name));
        if (it == zorvik::contract::rows().end()) continue;
        for (Feature& f : features_of(t, it->second.params))
            if (!f.is_price()) features.push_back(std::move(f));
    }
    Feature open;
    open.price_field = PriceField::Open;
    features.push_back(open);
    const std::vector<std::vector<Step>> data = {contract_data(), tick_data(), zorvik::contract_series<Step>(700, 3.5)};
    std::vector<Columns> cols;
    std::vector<SeriesColumns> series;
    for (const auto& d : data) cols.emplace_back(d);
    for (std::size_t i = 0; i < data.size(); ++i) series.push_back(cols[i].view("S" + std::to_string(i), kAllFeeds));
    const std::size_t dim = features.size();
    const std::vector<std::string> keys = feature_keys(features);
    std::vector<History> want;
    for (const auto& d : data) want.push_back(feed_path(features, d, kAllFeeds));
    // Spread over the pool, or in order on the calling thread: the same rows.
    for (const revevo::Spread spread : {revevo::Spread::Pool, revevo::Spread::CallingThread}) {
        std::vector<std::vector<double>> rows(data.size()), last(data.size());
        std::vector<HistoryOut> outs(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            rows[i].assign(data[i].size() * dim, -1.0);
            last[i].assign(dim, -1.0);
            outs[i].rows = rows[i].data();
            outs[i].last = last[i].data();
        }
        ASSERT_FALSE(compute(features, series, outs, spread));
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(first_difference(rows[i], want[i].rows, dim, keys), "") << series[i].symbol;
            EXPECT_EQ(outs[i].warmup, want[i].warmup);
        }
    }
}

// One type's steps over a series, laid out for the kit's runs: the candles,
// their closes and the steps' inputs; each step's row is the carried value,
// then the outputs.
struct KitSeries {
    explicit KitSeries(const std::vector<Step>& data) : candles(data.size()), closes(data.size()), inputs(data.size()) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            candles[i] = data[i].candle;
            closes[i] = candles[i].close;
            inputs[i] = zorvik::step_input(data[i]);
            inputs[i].candle = &candles[i];
        }
    }
    std::size_t size() const { return candles.size(); }

    std::vector<zorvik::Candle> candles;
    std::vector<double> closes;
    std::vector<zorvik::StepInput> inputs;
};

// The rows of update() on each step.
std::vector<double> updated_rows(zorvik::StreamingIndicator& ind, const KitSeries& s, std::size_t outputs) {
    const std::size_t n = s.size(), dim = outputs + 1;
    std::vector<double> rows(n * dim);
    std::optional<double> carried;
    for (std::size_t i = 0; i < n; ++i) {
        if (auto v = ind.update(s.inputs[i])) carried = v;
        rows[i * dim] = carried.value_or(kNaN);
        const std::span<const zorvik::OutputPair> shown = ind.outputs();
        for (std::size_t k = 0; k < outputs; ++k) rows[i * dim + 1 + k] = shown.empty() ? kNaN : shown[k].value;
    }
    return rows;
}

// The rows of the kit's run over blocks of `block` steps, given the closes
// where a block's are all finite and the candles' columns where all their
// prices and volumes are (as the histories hand them over), or the candles
// alone (as a block with a value that is not finite comes); with `checked`,
// the columns of a block whose bars all pass their checks say so (valid), as
// the histories' do. With `own`, each column is an array of its own
// (RunColumns::columns), put back into the rows after.
std::vector<double> run_rows(zorvik::StreamingIndicator& ind, const KitSeries& s, std::size_t outputs,
                             std::size_t block, bool with_closes, bool checked = false, bool own = false) {
    const std::size_t n = s.size(), dim = outputs + 1;
    std::vector<double> rows(n * dim, -1.0);
    std::vector<std::size_t> output_columns;
    for (std::size_t k = 0; k < outputs; ++k) output_columns.push_back(k + 1);
    zorvik::RunColumns cols;
    cols.stride = own ? 1 : dim;
    cols.value = 0;
    cols.outputs = output_columns;
    std::vector<std::vector<double>> columns(own ? dim : 0, std::vector<double>(n, -1.0));
    std::vector<double*> firsts(dim);
    for (std::size_t t0 = 0; t0 < n; t0 += block) {
        if (own) {
            for (std::size_t j = 0; j < dim; ++j) firsts[j] = columns[j].data() + t0;
            cols.columns = firsts.data();
        }
        const std::size_t m = std::min(block, n - t0);
        const bool finite = std::all_of(&s.closes[t0], &s.closes[t0] + m, [](double x) { return std::isfinite(x); });
        const bool bars = std::all_of(&s.candles[t0], &s.candles[t0] + m, [](const zorvik::Candle& c) {
            return std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) && std::isfinite(c.close) &&
                   std::isfinite(c.volume);
        });
        cols.rows = rows.data() + t0 * dim;
        zorvik::RunSteps steps{std::span(s.inputs.data() + t0, m), &s.candles[t0],
                               with_closes && finite ? &s.closes[t0] : nullptr};
        if (with_closes && bars) {
            steps.bars = zorvik::CandleColumns::of(&s.candles[t0]);
            steps.bars.valid = checked && std::all_of(&s.candles[t0], &s.candles[t0] + m, [](const zorvik::Candle& c) {
                                   return zorvik::CheckedCandle::check(c) == nullptr;
                               });
        }
        ind.run(steps, cols);
    }
    for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::size_t i = 0; i < n; ++i) rows[i * dim + j] = columns[j][i];
    return rows;
}

std::vector<std::string> kit_keys(const std::string& name, std::size_t outputs) {
    std::vector<std::string> keys = {name};
    for (std::size_t k = 0; k < outputs; ++k) keys.push_back(name + " output " + std::to_string(k));
    return keys;
}

// Tick data with a close now and then NaN or infinite.
std::vector<Step> tick_data_with_gaps() {
    std::vector<Step> gaps = tick_data();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 5; i < gaps.size(); i += 37) gaps[i].candle.close = i % 3 == 0 ? kNaN : i % 2 ? inf : -inf;
    return gaps;
}

// Tick data with now and then a bar spanning nearly the whole range of
// doubles: valid, but its range overflows to infinity.
std::vector<Step> tick_data_with_wide_bars() {
    std::vector<Step> wide = tick_data();
    for (std::size_t i = 40; i < wide.size(); i += 41) {
        wide[i].candle.high = 1.7e308;
        wide[i].candle.low = -1.7e308;
    }
    return wide;
}

// Tick data with now and then a bar at the largest double followed by one at
// the lowest: valid bars whose moves and window sums overflow, so that a
// value after them is not finite, in the middle of the groups of steps a
// block step runs together as much as at their edges.
std::vector<Step> tick_data_with_swings() {
    std::vector<Step> swings = tick_data();
    for (std::size_t i = 60; i + 1 < swings.size(); i += 89)
        for (std::size_t k = 0; k < 2; ++k) {
            zorvik::Candle& c = swings[i + k].candle;
            c.open = c.high = c.low = c.close = k == 0 ? 1.7e308 : -1.7e308;
        }
    return swings;
}

// Tick data moved to zero and held at or below it, then at or above it (the
// bars' order kept), each zero price of a bar given a sign of its own:
// windows whose highest, then lowest, price is a zero of either sign, or
// both.
std::vector<Step> tick_data_at_zero() {
    std::vector<Step> zeros = tick_data();
    const double start = zeros[0].candle.close;
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        zorvik::Candle& c = zeros[i].candle;
        std::size_t k = 0;
        for (double* x : {&c.open, &c.high, &c.low, &c.close}) {
            *x = i < zeros.size() / 2 ? std::min(*x - start, 0.0) : std::max(*x - start, 0.0);
            if (*x == 0.0) *x = (i + k) % 3 == 0 ? -0.0 : 0.0;
            ++k;
        }
    }
    return zeros;
}

// Every type at its contract row, with its count of outputs.
std::vector<std::tuple<std::string, std::vector<double>, std::size_t>> contract_types() {
    std::vector<std::tuple<std::string, std::vector<double>, std::size_t>> rows;
    for (const zorvik::RegisteredType& t : zorvik::registered_types()) {
        auto it = zorvik::contract::rows().find(std::string(t.name));
        if (it != zorvik::contract::rows().end())
            rows.emplace_back(std::string(t.name), it->second.params, t.facts->output_count());
    }
    return rows;
}

// The kit's run over blocks given the block's candles alone and given its
// closes as well, against update() on each step: the same value carried
// every step, and the same outputs. On tick data, on prices near the
// largest double (running sums that overflow), on data with a flat stretch
// and a jump of level (windows that turn flat, sums that re-base early),
// on tick data with a close now and then NaN or infinite, on tick data
// with bars that fail each check of a bar, on tick data with bars whose
// range overflows, on tick data with swings from the largest double to the
// lowest, and on tick data at zero with zeros of both signs;
// in blocks that end anywhere, and in blocks longer than the chunks some
// block steps take; the channels and MidPoint's window at the longest
// window scanned and one past it; the candles' columns of blocks whose bars all pass their checks
// said to be valid, or not. After the last block
// the state saved is the one the updates leave, so that a state stepped in
// blocks steps on (or is restored) as one stepped an update at a time.
TEST(History, KitRunReadsCandlesAndClosesAlike) {
    auto saved = [](const zorvik::StreamingIndicator& ind) {
        std::string bytes;
        zorvik::fields::Writer w(bytes);
        ind.save_state(w);
        return bytes;
    };
    std::vector<Step> jump = tick_data();
    for (std::size_t i = 300; i < jump.size(); ++i) {
        zorvik::Candle& c = jump[i].candle;
        if (i < 400) c.open = c.high = c.low = c.close = 42.0;
        const double level = i >= 650 ? 1e6 : 1.0;
        c.open *= level;
        c.high *= level;
        c.low *= level;
        c.close *= level;
    }
    const std::vector<std::vector<Step>> sets = {tick_data(),
                                                 zorvik::contract_series<Step>(700, 2e305),
                                                 jump,
                                                 tick_data_with_gaps(),
                                                 tick_data_with_bad_bars(),
                                                 tick_data_with_wide_bars(),
                                                 tick_data_with_swings(),
                                                 tick_data_at_zero()};
    // The rows whose block steps take another way past a size, and every type.
    auto rows = contract_types();
    for (const auto& [name, params, outputs] : contract_types()) {
        if (name == "Kama") rows.emplace_back(name, std::vector<double>{80, 2, 30}, outputs);
        if (name == "Stochastic") rows.emplace_back(name, std::vector<double>{60, 3}, outputs);
        // The longest window whose typical prices a block keeps beside its
        // chunk's, and one past it.
        if (name == "Cci")
            for (const double period : {128.0, 129.0}) rows.emplace_back(name, std::vector<double>{period}, outputs);
        // The longest channel scanned, and the shortest kept by its queues;
        // the longest window whose moves a block keeps, and one past it.
        for (const double period : {64.0, 65.0}) {
            if (name == "Stochastic") rows.emplace_back(name, std::vector<double>{period, 3}, outputs);
            if (name == "Kama") rows.emplace_back(name, std::vector<double>{period, 2, 30}, outputs);
            if (name == "WilliamsR" || name == "Donchian" || name == "MidPrice" || name == "MidPoint")
                rows.emplace_back(name, std::vector<double>{period}, outputs);
        }
        // The longest window of closes whose extremes are scanned, and one
        // past it.
        if (name == "MidPoint")
            for (const std::size_t period : {zorvik::BlockExtremes::kScanMax, zorvik::BlockExtremes::kScanMax + 1})
                rows.emplace_back(name, std::vector<double>{static_cast<double>(period)}, outputs);
    }
    for (const std::vector<Step>& data : sets) {
        const KitSeries series(data);
        for (const auto& [name, params, outputs] : rows) {
            SCOPED_TRACE(name + " over " + std::to_string(series.closes[1]));
            auto updated = zorvik::build_indicator(name, params);
            ASSERT_TRUE(updated.ok());
            const std::vector<double> want = updated_rows(*updated.value(), series, outputs);
            for (const std::size_t block : {97, 300}) {
                for (int given = 0; given < 4; ++given) {
                    // The last: checked bars, into columns of their own.
                    const bool with_closes = given > 0, checked = given >= 2, own = given == 3;
                    auto run = zorvik::build_indicator(name, params);
                    EXPECT_EQ(first_difference(run_rows(*run.value(), series, outputs, block, with_closes, checked, own),
                                               want, outputs + 1, kit_keys(name, outputs), Nans::One),
                              "")
                        << (checked ? "checked bars" : with_closes ? "closes" : "candles")
                        << (own ? " into columns" : "") << ", blocks of " << block;
                    EXPECT_TRUE(saved(*run.value()) == saved(*updated.value()))
                        << "the state after " << (checked ? "checked bars" : with_closes ? "closes" : "candles")
                        << ", blocks of " << block;
                }
            }
        }
    }
}

// A type whose step runs fused multiply-adds steps the same bits on a CPU
// without the FMA unit, where each is a library call and a block steps
// through update(): every type built with the FMA copies turned off, one
// step at a time and in blocks, against the FMA copies' steps.
TEST(History, StepsWithoutTheFmaUnitAreTheSame) {
    if (!zorvik::cpu_has_fma()) GTEST_SKIP() << "no FMA unit here: every test steps without it";
    const std::vector<std::vector<Step>> sets = {tick_data(), tick_data_with_gaps()};
    for (const std::vector<Step>& data : sets) {
        const KitSeries series(data);
        for (const auto& [name, params, outputs] : contract_types()) {
            SCOPED_TRACE(name);
            auto fused = zorvik::build_indicator(name, params);
            ASSERT_TRUE(fused.ok());
            const std::vector<double> want = updated_rows(*fused.value(), series, outputs);
            zorvik::fma_allowed = false;
            auto one = zorvik::build_indicator(name, params);
            auto blocks = zorvik::build_indicator(name, params);
            zorvik::fma_allowed = true;
            const std::vector<std::string> keys = kit_keys(name, outputs);
            EXPECT_EQ(first_difference(updated_rows(*one.value(), series, outputs), want, outputs + 1, keys), "")
                << "one step at a time";
            EXPECT_EQ(first_difference(run_rows(*blocks.value(), series, outputs, 97, true), want, outputs + 1, keys),
                      "")
                << "blocks";
        }
    }
}

TEST(History, NoStepsGivesANaNRowThatIsNotReady) {
    const Columns cols(std::vector<Step>{});
    SeriesColumns s = cols.view("S", {});
    const int64_t no_time = 0;
    const double no_price = 0.0;  // empty columns still have an address
    s.time = &no_time;
    s.open = s.high = s.low = s.close = &no_price;
    std::vector<Feature> features(1);
    features[0].kind = Feature::Kind::Indicator;
    features[0].name = "Sma";
    features[0].params = {3};
    const History h = history_of(features, s);
    ASSERT_EQ(h.last.size(), 1u);
    EXPECT_TRUE(std::isnan(h.last[0]));
    EXPECT_FALSE(h.last_ready);
    EXPECT_EQ(h.warmup, 3u);
}

// --- refusals ---------------------------------------------------------------

Feature indicator(const char* name, std::vector<double> params) {
    Feature f;
    f.kind = Feature::Kind::Indicator;
    f.name = name;
    f.params = std::move(params);
    return f;
}

struct RefusalCase {
    const char* what;
    std::function<void(Columns&, SeriesColumns&)> spoil;
    Refusal::Kind kind;
    std::string message;
};

TEST(History, RefusalsNameTheSymbolTheColumnAndTheFirstBadRow) {
    using K = Refusal::Kind;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<RefusalCase> cases = {
        {"no time", [](Columns&, SeriesColumns& s) { s.time = nullptr; }, K::Type, "S: column 'time' is missing"},
        {"no close", [](Columns&, SeriesColumns& s) { s.close = nullptr; }, K::Type, "S: column 'close' is missing"},
        {"NaN high", [](Columns& c, SeriesColumns&) { c.high[4] = kNaN, c.high[6] = kNaN; }, K::Value,
         "S: column 'high', row 4: NaN is not a finite number"},
        {"inf volume", [inf](Columns& c, SeriesColumns&) { c.volume[9] = inf; }, K::Value,
         "S: column 'volume', row 9: inf is not a finite number"},
        {"-inf reference", [inf](Columns& c, SeriesColumns&) { c.reference[0] = -inf; }, K::Value,
         "S: column 'reference', row 0: -inf is not a finite number"},
        // The prices are checked before the records, wherever the stepping
        // would find them.
        {"a bad tick, then a NaN open", [](Columns& c, SeriesColumns&) { c.figures[4][2] = -1.0, c.open[9] = kNaN; },
         K::Value, "S: column 'open', row 9: NaN is not a finite number"},
        {"a figure missing", [](Columns&, SeriesColumns& s) { s.derivs->figures[4] = nullptr; }, K::Type,
         "S: column 'derivs.open_interest' is missing"},
        {"a bad tick", [](Columns& c, SeriesColumns&) { c.figures[4][7] = -1.0; }, K::Value,
         "S: column 'derivs', row 7: " +
             zorvik::SpecError::invalid_input_data(*zorvik::check_derivatives_tick(DerivativesTick{0, 1, 1, 1, -1}))
                 .text()},
        {"no offsets", [](Columns&, SeriesColumns& s) { s.trades->list.offsets = nullptr; }, K::Type,
         "S: column 'trades.offsets' is missing"},
        {"negative first offset", [](Columns& c, SeriesColumns&) { c.trade_offsets[0] = -2; }, K::Value,
         "S: column 'trades.offsets', row 0: offset -2 is negative"},
        {"offsets going back", [](Columns& c, SeriesColumns&) { c.trade_offsets[5] = 3; }, K::Value,
         "S: column 'trades.offsets', row 5: offset 3 is below the one before it (16)"},
        {"offsets past the items",
         [](Columns& c, SeriesColumns& s) { s.books->asks.list.items = static_cast<std::size_t>(c.ask_offsets[3]) - 1; },
         K::Value, "S: column 'books.asks.offsets', row 3: offset 15 runs past the 14 rows of its item columns"},
        {"no side", [](Columns&, SeriesColumns& s) { s.trades->side = nullptr; }, K::Type,
         "S: column 'trades.side' is missing"},
        {"side flag 2", [](Columns& c, SeriesColumns&) { c.trade_side[13] = 2; }, K::Value,
         "S: column 'trades.side', row 13: side must be 0 (buy) or 1 (sell), not 2"},
        {"a bad print", [](Columns& c, SeriesColumns&) { c.trade_price[22] = 0.0, c.trade_size[30] = -1.0; }, K::Value,
         "S: column 'trades', row 22: " +
             zorvik::SpecError::invalid_input_data(*zorvik::check_trade(TradePrint{0.0, 1.0, Side::Buy, 0})).text()},
        {"no asks' sizes", [](Columns&, SeriesColumns& s) { s.books->asks.size = nullptr; }, K::Type,
         "S: column 'books.asks.size' is missing"},
        {"a bad level", [](Columns& c, SeriesColumns&) { c.bid_size[11] = kNaN; }, K::Value,
         "S: column 'books', row 2: " +
             zorvik::SpecError::invalid_input_data(*zorvik::check_level(Level{1.0, kNaN})).text()},
        {"a member flag 3", [](Columns& c, SeriesColumns&) { c.new_low[40] = 3; }, K::Value,
         "S: column 'sections.new_low', row 40: a flag must be 0 or 1, not 3"},
        {"a bad member", [inf](Columns& c, SeriesColumns&) { c.change[30] = inf; }, K::Value,
         "S: column 'sections', row 2: " +
             zorvik::SpecError::invalid_input_data(
                 *zorvik::check_cross_section(CrossSection{{CrossSectionMember{inf, 1.0, false, false}}, 0}))
                 .text()},
        {"no trades feed", [](Columns&, SeriesColumns& s) { s.trades.reset(); }, K::Value,
         "S: " + RevevoError::missing_feed("Vpin", "trades").text()},
    };
    const Columns base(zorvik::contract_series<Step>(12));
    const std::vector<Feature> features = {indicator("Sma", {3}), indicator("Vpin", {20, 4})};
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        Columns cols = base;
        SeriesColumns s = cols.view("S", kAllFeeds);
        c.spoil(cols, s);
        std::vector<double> rows(s.steps * features.size(), -1.0), last(features.size(), -1.0);
        HistoryOut out{rows.data(), nullptr, last.data()};
        const auto r = compute(features, std::span<const SeriesColumns>(&s, 1), std::span<HistoryOut>(&out, 1));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->message, c.message);
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](double v) { return v == -1.0; })) << "rows written";
        EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](double v) { return v == -1.0; })) << "last written";
    }
}

// The first symbol in the given order wins, and no symbol's results are
// written when any is refused; an indicator the factory refuses is named too.
// The refusal is that of the whole checks run before any step, whichever
// symbol's stepping finds its value first (a price is checked as the stepping
// reads it: rows may be written before the refusal, so they are not looked
// at here). A state that cannot be made writes nothing.
TEST(History, FirstSymbolWins) {
    const Columns good(zorvik::contract_series<Step>(30));
    Columns a = good, b = good;
    a.close[20] = kNaN;
    b.close[2] = kNaN;
    const std::vector<SeriesColumns> series = {good.view("G", {}), a.view("A", {}), b.view("B", {})};
    const std::vector<Feature> features = {indicator("Sma", {3})};
    std::vector<std::vector<double>> rows(3, std::vector<double>(30, -1.0));
    std::vector<HistoryOut> outs(3);
    for (std::size_t i = 0; i < 3; ++i) outs[i].rows = rows[i].data();
    std::optional<Refusal> r;
    for (const revevo::Spread spread : {revevo::Spread::Pool, revevo::Spread::CallingThread}) {
        r = compute(features, series, outs, spread);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, "A: column 'close', row 20: NaN is not a finite number");
    }
    std::fill(rows[0].begin(), rows[0].end(), -1.0);

    const std::vector<SeriesColumns> fine = {good.view("G", {})};
    r = compute(std::vector<Feature>{indicator("Sma", {0})}, fine, std::span<HistoryOut>(outs.data(), 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message.rfind("G: ", 0), 0u) << r->message;
    EXPECT_TRUE(std::all_of(rows[0].begin(), rows[0].end(), [](double v) { return v == -1.0; }));

    r = compute(features, fine, std::span<HistoryOut>(outs.data(), 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "one output per symbol is needed");
}

Feature price_feature(PriceField field) {
    Feature f;
    f.price_field = field;
    return f;
}

// A state reading the close alone reads the other prices its price features
// read for their check only: over a long series that check runs beside the
// stepping on the pool, and still gives the whole checks' refusal (the first
// column in their order, then the first row, the first symbol first), with
// the same rows either way when nothing is refused.
TEST(History, LongCloseOnlySeriesCheckTheOtherPricesAlike) {
    const std::size_t n = (std::size_t{1} << 16) + 777;
    std::vector<Step> steps(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double c = 100.0 + std::sin(static_cast<double>(t) * 0.01);
        steps[t].candle = Candle{static_cast<int64_t>(t) * 60000, c, c + 1.0, c - 1.0, c, 10.0};
    }
    const Columns good(steps);
    const double inf = std::numeric_limits<double>::infinity();
    auto at = [](std::size_t row, const char* column, const char* x) {
        return "B: column '" + std::string(column) + "', row " + std::to_string(row) + ": " + x +
               " is not a finite number";
    };
    struct Case {
        const char* what;
        std::function<void(Columns&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"NaN open late", [](Columns& c) { c.open[n - 3] = kNaN; }, at(n - 3, "open", "NaN")},
        {"high before open's row, open first", [](Columns& c) { c.high[70] = kNaN, c.open[n - 1] = kNaN; },
         at(n - 1, "open", "NaN")},
        {"inf low", [inf](Columns& c) { c.low[n / 2] = inf; }, at(n / 2, "low", "inf")},
        {"-inf volume", [inf](Columns& c) { c.volume[1] = -inf; }, at(1, "volume", "-inf")},
        {"close before the other prices' rows", [](Columns& c) { c.close[n - 2] = kNaN, c.volume[5] = kNaN; },
         at(n - 2, "close", "NaN")},
    };
    const std::vector<Feature> features = {indicator("Sma", {3}), price_feature(PriceField::Volume),
                                           price_feature(PriceField::Low), price_feature(PriceField::High),
                                           price_feature(PriceField::Open)};
    for (const revevo::Spread spread : {revevo::Spread::Pool, revevo::Spread::CallingThread}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Columns bad = good, later = good;
            c.spoil(bad);
            later.close[0] = kNaN;  // a later symbol's refusal gives way
            std::vector<SeriesColumns> series = {good.view("G", {}), bad.view("B", {}), later.view("L", {})};
            for (const std::size_t symbols : {2, 3}) {
                series.resize(symbols);
                std::vector<std::vector<double>> rows(symbols, std::vector<double>(n * features.size()));
                std::vector<HistoryOut> outs(symbols);
                for (std::size_t i = 0; i < symbols; ++i) outs[i].rows = rows[i].data();
                const auto r = compute(features, series, outs, spread);
                ASSERT_TRUE(r);
                EXPECT_EQ(r->message, c.message);
                EXPECT_EQ(r->symbol, 1u);
            }
        }
        std::vector<double> rows(n * features.size()), pool_rows(n * features.size());
        std::vector<uint8_t> ready(n), pool_ready(n);
        const SeriesColumns s = good.view("G", {});
        HistoryOut out{rows.data(), ready.data()}, pool_out{pool_rows.data(), pool_ready.data()};
        ASSERT_FALSE(compute(features, std::span<const SeriesColumns>(&s, 1), std::span<HistoryOut>(&out, 1),
                             revevo::Spread::CallingThread));
        ASSERT_FALSE(compute(features, std::span<const SeriesColumns>(&s, 1), std::span<HistoryOut>(&pool_out, 1),
                             spread));
        EXPECT_EQ(std::memcmp(rows.data(), pool_rows.data(), rows.size() * sizeof(double)), 0);
        EXPECT_EQ(ready, pool_ready);
    }
}

// A column no feature reads is neither checked nor refused: under a
// configuration reading the close alone, a value that is not finite in the
// open, high, low, volume or reference leaves every row as the clean data
// gives it; a configuration reading that column (a price feature of it, or
// a type reading the whole bar) refuses it with the same text as ever.
TEST(History, AColumnNoFeatureReadsIsNotChecked) {
    for (const std::size_t n : {std::size_t{700}, (std::size_t{1} << 16) + 9}) {
        std::vector<Step> steps(n);
        for (std::size_t t = 0; t < n; ++t) {
            const double c = 80.0 + static_cast<double>(t % 31);
            steps[t].candle = Candle{static_cast<int64_t>(t) * 60000, c, c + 1.0, c - 1.0, c, 4.0};
            steps[t].reference = c * 0.5;
        }
        const Columns good(steps);
        const std::size_t row = n - 5;
        FeedPresence kWithReference;
        kWithReference.reference = true;
        struct Case {
            const char* column;
            double* (*at)(Columns&);
            PriceField field;
        };
        const Case cases[] = {
            {"open", [](Columns& c) { return c.open.data(); }, PriceField::Open},
            {"high", [](Columns& c) { return c.high.data(); }, PriceField::High},
            {"low", [](Columns& c) { return c.low.data(); }, PriceField::Low},
            {"volume", [](Columns& c) { return c.volume.data(); }, PriceField::Volume},
        };
        const std::vector<Feature> close_only = {indicator("Sma", {3}), indicator("Ema", {5})};
        auto run = [&](const std::vector<Feature>& features, const Columns& cols, std::vector<double>& rows,
                       revevo::Spread spread) {
            rows.assign(n * features.size(), -1.0);
            const SeriesColumns s = cols.view("B", kWithReference);
            HistoryOut out{rows.data(), nullptr};
            return compute(features, std::span<const SeriesColumns>(&s, 1), std::span<HistoryOut>(&out, 1), spread);
        };
        std::vector<double> clean;
        ASSERT_FALSE(run(close_only, good, clean, revevo::Spread::CallingThread));
        for (const revevo::Spread spread : {revevo::Spread::Pool, revevo::Spread::CallingThread}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.column) + ", " + std::to_string(n) + " steps");
                for (const double bad : {kNaN, -std::numeric_limits<double>::infinity()}) {
                    Columns spoiled = good;
                    c.at(spoiled)[row] = bad;
                    std::vector<double> rows;
                    EXPECT_FALSE(run(close_only, spoiled, rows, spread));
                    EXPECT_EQ(std::memcmp(rows.data(), clean.data(), rows.size() * sizeof(double)), 0);
                    const SeriesColumns s = spoiled.view("B", kWithReference);
                    EXPECT_FALSE(check(close_only, std::span<const SeriesColumns>(&s, 1), spread));
                    const std::string text = "B: column '" + std::string(c.column) + "', row " +
                                             std::to_string(row) + ": " + (bad != bad ? "NaN" : "-inf") +
                                             " is not a finite number";
                    std::vector<Feature> reading = close_only;
                    reading.push_back(price_feature(c.field));
                    for (const auto& features : {reading, std::vector<Feature>{indicator("Atr", {3})}}) {
                        const auto r = run(features, spoiled, rows, spread);
                        ASSERT_TRUE(r);
                        EXPECT_EQ(r->message, text);
                        const auto checked = check(features, std::span<const SeriesColumns>(&s, 1), spread);
                        ASSERT_TRUE(checked);
                        EXPECT_EQ(checked->message, text);
                    }
                }
            }
            // The reference alike: read by a type reading the whole step.
            Columns spoiled = good;
            spoiled.reference[row] = kNaN;
            std::vector<double> rows;
            EXPECT_FALSE(run(close_only, spoiled, rows, spread));
            EXPECT_EQ(std::memcmp(rows.data(), clean.data(), rows.size() * sizeof(double)), 0);
        }
    }
}

// The check of the other prices that runs beside a symbol's stepping reads
// its prices alone (SeriesSource::prices), never get(): get() may write the
// symbol's rebased list offsets, which the stepping's get() writes at the
// same time. A source that counts its get() calls sees one per symbol.
TEST(History, TheCheckBesideTheSteppingReadsThePricesAlone) {
    if (revevo::pool_threads() < 2) GTEST_SKIP() << "no worker to spare: the check runs before the stepping";
    const std::size_t n = (std::size_t{1} << 16) + 5;
    std::vector<Step> steps(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double c = 50.0 + static_cast<double>(t % 97);
        steps[t].candle = Candle{static_cast<int64_t>(t) * 60000, c, c + 1.0, c - 1.0, c, 3.0};
    }
    const Columns good(steps);
    Columns bad = good;
    bad.low[n - 1] = kNaN;
    struct Counted final : revevo::history::SeriesSource {
        std::vector<SeriesColumns> series;
        mutable std::vector<std::atomic<int>> gets;
        explicit Counted(std::vector<SeriesColumns> s) : series(std::move(s)), gets(series.size()) {}
        std::size_t size() const override { return series.size(); }
        std::size_t steps(std::size_t i) const override { return series[i].steps; }
        const SeriesColumns& get(std::size_t i, SeriesColumns&) const override {
            gets[i].fetch_add(1);
            return series[i];
        }
        const SeriesColumns& prices(std::size_t i, SeriesColumns&) const override { return series[i]; }
        std::string_view name(std::size_t i) const override { return series[i].symbol; }
    };
    const std::vector<Feature> features = {indicator("Sma", {3}), price_feature(PriceField::Low)};
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a bad low" : "all finite");
        const Counted source({(refused ? bad : good).view("B", {})});
        std::vector<double> rows(n * features.size());
        std::vector<HistoryOut> outs(1);
        outs[0].rows = rows.data();
        const auto r = compute(features, source, outs, revevo::Spread::Pool);
        EXPECT_EQ(r.has_value(), refused);
        if (!refused) {
            EXPECT_EQ(source.gets[0].load(), 1);
        }
    }
}

// --- several callers ----------------------------------------------------------

// The caller's arrays written while compute reads them (another Python
// thread, while the GIL is released): offsets that pass the checks and then
// go back, run past their items or turn negative, flags out of range. The
// values may then be anything, but every read stays inside the columns (the
// sanitizer build would stop at the first that does not).
TEST(History, ArraysWrittenDuringTheRunAreReadInBounds) {
    Columns cols(zorvik::contract_series<Step>(3000));
    const SeriesColumns s = cols.view("S", kAllFeeds);
    const std::vector<Feature> features = {indicator("Sma", {3}), indicator("Vpin", {20, 4}),
                                           indicator("QuotedSpread", {}), indicator("AdvanceDeclineRatio", {})};
    std::vector<double> rows(s.steps * features.size());
    std::atomic<bool> stop{false};
    // Turns between sound arrays and spoiled ones, so that some runs pass
    // the checks and then read the spoiled values.
    std::thread writer([&] {
        const int64_t wild[] = {-5, 1 << 30, 0, 3, -(int64_t{1} << 40)};
        std::vector<int64_t>* lists[] = {&cols.trade_offsets, &cols.bid_offsets, &cols.ask_offsets,
                                         &cols.section_offsets};
        const std::vector<std::vector<int64_t>> sound = {cols.trade_offsets, cols.bid_offsets, cols.ask_offsets,
                                                         cols.section_offsets};
        for (uint64_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            for (std::size_t l = 0; l < 4; ++l)
                for (std::size_t at = 1 + k % 13; at < lists[l]->size(); at += 97)
                    std::atomic_ref<int64_t>((*lists[l])[at])
                        .store(k % 2 == 0 ? wild[(at + k) % 5] : sound[l][at], std::memory_order_relaxed);
            for (std::size_t at = k % 11; at < cols.trade_side.size(); at += 101)
                std::atomic_ref<uint8_t>(cols.trade_side[at]).store(k % 2 == 0 ? 9 : 1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(50 + (k * 37) % 300));
        }
    });
    int computed = 0;
    for (int i = 0; i < 100; ++i) {
        HistoryOut out{rows.data(), nullptr, nullptr};
        if (!compute(features, std::span<const SeriesColumns>(&s, 1), std::span<HistoryOut>(&out, 1))) ++computed;
    }
    stop.store(true);
    writer.join();
    SUCCEED() << computed << " of 100 passed the checks";
}

// Threads that each run parallel loops at once see each of their items run
// exactly once.
TEST(History, ConcurrentPoolLoopsRunEveryItemOnce) {
    constexpr int kThreads = 6, kLoops = 40;
    constexpr std::size_t kItems = 97;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong] {
            for (int loop = 0; loop < kLoops; ++loop) {
                std::vector<std::atomic<int>> seen(kItems);
                parallel_for_each_index(kItems, [&](std::size_t i) { seen[i].fetch_add(1); });
                for (const auto& s : seen)
                    if (s.load() != 1) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// compute from several threads at once gives each the single caller's rows.
TEST(History, ConcurrentCallersGetTheSameRows) {
    const std::vector<Feature> features = {indicator("Sma", {5}), indicator("Rsi", {7}),
                                           indicator("BollingerBands", {10, 2})};
    std::vector<Columns> cols;
    for (int i = 0; i < 4; ++i) cols.emplace_back(zorvik::contract_series<Step>(900, 1.0 + i));
    std::vector<SeriesColumns> series;
    for (int i = 0; i < 4; ++i) series.push_back(cols[i].view("S" + std::to_string(i), {}));
    auto same_rows = [](const std::vector<std::vector<double>>& x, const std::vector<std::vector<double>>& y) {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::memcmp(x[i].data(), y[i].data(), x[i].size() * sizeof(double)) != 0) return false;
        return true;
    };
    auto run = [&] {
        std::vector<std::vector<double>> rows(4, std::vector<double>(900 * features.size()));
        std::vector<HistoryOut> outs(4);
        for (int i = 0; i < 4; ++i) outs[i].rows = rows[i].data();
        EXPECT_FALSE(compute(features, series, outs));
        return rows;
    };
    const auto want = run();
    std::vector<std::thread> threads;
    std::atomic<int> differ{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                if (!same_rows(run(), want)) differ.fetch_add(1);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differ.load(), 0);
}

}  // namespace
}  // namespace revevo::history
