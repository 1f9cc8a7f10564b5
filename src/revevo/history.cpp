#include "revevo/history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "revevo/feeds.h"
#include "revevo/pool.h"
#include "revevo/records.h"
#include "revevo/symbol_state.h"
#include "revevo/vectors.h"
#include "zorvik/error.h"
#include "zorvik/records.h"

namespace revevo::history {

const char* const DerivColumns::kNames[DerivColumns::kFigures] = {
    "funding_rate",     "mark_price",        "index_price",       "futures_price",
    "open_interest",    "long_size",         "short_size",        "taker_buy_volume",
    "taker_sell_volume", "long_liquidation", "short_liquidation",
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "{symbol}: column '{column}', row {row}: {what}"
Refusal at_row(std::string_view symbol, std::string_view column, std::size_t row, std::string_view what) {
    std::string m(symbol);
    m += ": column '";
    m += column;
    m += "', row ";
    m += std::to_string(row);
    m += ": ";
    m += what;
    return Refusal{Refusal::Kind::Value, std::move(m)};
}

Refusal missing_column(std::string_view symbol, std::string_view column) {
    std::string m(symbol);
    m += ": column '";
    m += column;
    m += "' is missing";
    return Refusal{Refusal::Kind::Type, std::move(m)};
}

std::string not_finite(double x) {
    std::string m = std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf");
    m += " is not a finite number";
    return m;
}

std::optional<Refusal> check_finite(std::string_view symbol, std::string_view column, const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return at_row(symbol, column, i, not_finite(v[i]));
    }
    return std::nullopt;
}

// Flags (0 or 1) in rows [begin, end) of an item column.
std::optional<Refusal> check_flags(std::string_view symbol, std::string_view column, const uint8_t* v,
                                   std::size_t begin, std::size_t end, const char* what) {
    if (v == nullptr) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        if (v[i] > 1) return at_row(symbol, column, i, what + std::string(", not ") + std::to_string(v[i]));
    }
    return std::nullopt;
}

// Offsets that never decrease, start at or after row 0 and end within the
// item columns.
std::optional<Refusal> check_offsets(std::string_view symbol, std::string_view column, const ListOffsets& list,
                                     std::size_t steps) {
    if (list.offsets == nullptr) return missing_column(symbol, column);
    const int64_t* o = list.offsets;
    if (o[0] < 0) return at_row(symbol, column, 0, "offset " + std::to_string(o[0]) + " is negative");
    for (std::size_t t = 0; t < steps; ++t) {
        if (o[t + 1] < o[t])
            return at_row(symbol, column, t + 1,
                          "offset " + std::to_string(o[t + 1]) + " is below the one before it (" + std::to_string(o[t]) +
                              ")");
        if (static_cast<uint64_t>(o[t + 1]) > list.items)
            return at_row(symbol, column, t + 1,
                          "offset " + std::to_string(o[t + 1]) + " runs past the " + std::to_string(list.items) +
                              " rows of its item columns");
    }
    return std::nullopt;
}

Refusal malformed(std::string_view symbol, std::string_view column, std::size_t row, const zorvik::IndicatorError& e) {
    return at_row(symbol, column, row, zorvik::SpecError::invalid_input_data(e).text());
}

// The records of one step, gathered from the list columns into storage that
// is reused from step to step.
struct StepRecords {
    std::vector<TradePrint> trades;
    OrderBook book;
    CrossSection section;

    void gather_trades(const TradeColumns& c, std::size_t t) {
        const std::size_t b = static_cast<std::size_t>(c.list.offsets[t]);
        const std::size_t e = static_cast<std::size_t>(c.list.offsets[t + 1]);
        trades.resize(e - b);
        for (std::size_t r = b; r < e; ++r) {
            TradePrint& p = trades[r - b];
            p.price = c.price[r];
            p.size = c.size[r];
            p.side = c.side[r] == 0 ? Side::Buy : Side::Sell;
            p.timestamp = c.timestamp != nullptr ? c.timestamp[r] : 0;
        }
    }

    static void gather_levels(std::vector<Level>& out, const LevelColumns& c, std::size_t t) {
        const std::size_t b = static_cast<std::size_t>(c.list.offsets[t]);
        const std::size_t e = static_cast<std::size_t>(c.list.offsets[t + 1]);
        out.resize(e - b);
        for (std::size_t r = b; r < e; ++r) out[r - b] = Level{c.price[r], c.size[r]};
    }

    void gather_book(const BookColumns& c, std::size_t t) {
        gather_levels(book.bids, c.bids, t);
        gather_levels(book.asks, c.asks, t);
    }

    void gather_section(const SectionColumns& c, std::size_t t) {
        const std::size_t b = static_cast<std::size_t>(c.list.offsets[t]);
        const std::size_t e = static_cast<std::size_t>(c.list.offsets[t + 1]);
        section.members.resize(e - b);
        for (std::size_t r = b; r < e; ++r) {
            CrossSectionMember& m = section.members[r - b];
            m.change = c.change[r];
            m.volume = c.volume[r];
            m.new_high = c.new_high != nullptr && c.new_high[r] != 0;
            m.new_low = c.new_low != nullptr && c.new_low[r] != 0;
        }
        section.timestamp = c.timestamp != nullptr ? c.timestamp[t] : 0;
    }
};

DerivativesTick tick_at(const DerivColumns& c, std::size_t t) {
    DerivativesTick d;
    double* f[DerivColumns::kFigures] = {&d.funding_rate,      &d.mark_price,       &d.index_price,
                                         &d.futures_price,     &d.open_interest,    &d.long_size,
                                         &d.short_size,        &d.taker_buy_volume, &d.taker_sell_volume,
                                         &d.long_liquidation, &d.short_liquidation};
    for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) *f[k] = c.figures[k][t];
    d.timestamp = c.timestamp != nullptr ? c.timestamp[t] : 0;
    return d;
}

Candle candle_at(const SeriesColumns& s, std::size_t t) {
    return Candle{s.time[t], s.open[t], s.high[t], s.low[t], s.close[t], s.volume != nullptr ? s.volume[t] : 0.0};
}

std::optional<Refusal> check_symbol(std::span<const Feature> features, const SeriesColumns& s) {
    const std::string_view sym = s.symbol;
    const std::size_t n = s.steps;
    if (s.time == nullptr) return missing_column(sym, "time");
    const std::pair<const char*, const double*> prices[] = {
        {"open", s.open}, {"high", s.high}, {"low", s.low}, {"close", s.close}};
    for (const auto& [name, col] : prices) {
        if (col == nullptr) return missing_column(sym, name);
    }
    for (const auto& [name, col] : prices) {
        if (auto r = check_finite(sym, name, col, n)) return r;
    }
    if (s.volume != nullptr) {
        if (auto r = check_finite(sym, "volume", s.volume, n)) return r;
    }
    if (s.reference != nullptr) {
        if (auto r = check_finite(sym, "reference", s.reference, n)) return r;
    }
    if (s.derivs) {
        for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) {
            if (s.derivs->figures[k] == nullptr) return missing_column(sym, std::string("derivs.") + DerivColumns::kNames[k]);
        }
        for (std::size_t t = 0; t < n; ++t) {
            if (auto e = zorvik::check_derivatives_tick(tick_at(*s.derivs, t))) return malformed(sym, "derivs", t, *e);
        }
    }
    StepRecords scratch;
    if (s.trades) {
        const TradeColumns& c = *s.trades;
        if (auto r = check_offsets(sym, "trades.offsets", c.list, n)) return r;
        if (c.price == nullptr) return missing_column(sym, "trades.price");
        if (c.size == nullptr) return missing_column(sym, "trades.size");
        if (c.side == nullptr) return missing_column(sym, "trades.side");
        const std::size_t b = static_cast<std::size_t>(c.list.offsets[0]);
        const std::size_t e = static_cast<std::size_t>(c.list.offsets[n]);
        if (auto r = check_flags(sym, "trades.side", c.side, b, e, "side must be 0 (buy) or 1 (sell)")) return r;
        for (std::size_t r = b; r < e; ++r) {
            TradePrint p{c.price[r], c.size[r], Side::Buy, 0};
            if (auto err = zorvik::check_trade(p)) return malformed(sym, "trades", r, *err);
        }
    }
    if (s.books) {
        const BookColumns& c = *s.books;
        if (auto r = check_offsets(sym, "books.bids.offsets", c.bids.list, n)) return r;
        if (auto r = check_offsets(sym, "books.asks.offsets", c.asks.list, n)) return r;
        if (c.bids.price == nullptr) return missing_column(sym, "books.bids.price");
        if (c.bids.size == nullptr) return missing_column(sym, "books.bids.size");
        if (c.asks.price == nullptr) return missing_column(sym, "books.asks.price");
        if (c.asks.size == nullptr) return missing_column(sym, "books.asks.size");
        for (std::size_t t = 0; t < n; ++t) {
            scratch.gather_book(c, t);
            if (auto e = zorvik::check_order_book(scratch.book)) return malformed(sym, "books", t, *e);
        }
    }
    if (s.sections) {
        const SectionColumns& c = *s.sections;
        if (auto r = check_offsets(sym, "sections.offsets", c.list, n)) return r;
        if (c.change == nullptr) return missing_column(sym, "sections.change");
        if (c.volume == nullptr) return missing_column(sym, "sections.volume");
        const std::size_t b = static_cast<std::size_t>(c.list.offsets[0]);
        const std::size_t e = static_cast<std::size_t>(c.list.offsets[n]);
        if (auto r = check_flags(sym, "sections.new_high", c.new_high, b, e, "a flag must be 0 or 1")) return r;
        if (auto r = check_flags(sym, "sections.new_low", c.new_low, b, e, "a flag must be 0 or 1")) return r;
        for (std::size_t t = 0; t < n; ++t) {
            scratch.gather_section(c, t);
            if (auto err = zorvik::check_cross_section(scratch.section)) return malformed(sym, "sections", t, *err);
        }
    }
    FeedPresence present{s.reference != nullptr, s.derivs.has_value(), s.books.has_value(), s.trades.has_value(),
                         s.sections.has_value()};
    if (auto missing = missing_feed_for_features(features, present)) {
        std::string m(sym);
        m += ": ";
        m += RevevoError::missing_feed(std::move(missing->indicator), missing->word).text();
        return Refusal{Refusal::Kind::Value, std::move(m)};
    }
    return std::nullopt;
}

double price_of(const SeriesColumns& s, PriceField f, std::size_t t) {
    switch (f) {
        case PriceField::Open: return s.open[t];
        case PriceField::High: return s.high[t];
        case PriceField::Low: return s.low[t];
        case PriceField::Close: return s.close[t];
        case PriceField::Volume: return s.volume != nullptr ? s.volume[t] : 0.0;
    }
    return s.close[t];
}

// Steps one symbol from a fresh state, writing each step's row.
std::optional<Refusal> run_symbol(std::span<const Feature> features, const VectorPlan& plan, const SeriesColumns& s,
                                  HistoryOut& out) {
    auto created = SymbolState::create(features);
    if (!created) {
        std::string m(s.symbol);
        m += ": ";
        m += created.error().text();
        return Refusal{Refusal::Kind::Value, std::move(m)};
    }
    SymbolState& state = created.value();
    const std::size_t dim = plan.entries.size();
    std::vector<double> row(dim, kNaN);
    StepRecords records;
    bool ready = false;
    for (std::size_t t = 0; t < s.steps; ++t) {
        const Candle candle = candle_at(s, t);
        StepFeedsRef feeds;
        if (s.reference != nullptr) feeds.reference = s.reference[t];
        if (s.derivs) feeds.deriv = tick_at(*s.derivs, t);
        if (s.trades) {
            records.gather_trades(*s.trades, t);
            feeds.trades = records.trades;
        }
        if (s.books) {
            records.gather_book(*s.books, t);
            feeds.orderbook = &records.book;
        }
        if (s.sections) {
            records.gather_section(*s.sections, t);
            feeds.cross_section = &records.section;
        }
        state.step(candle, feeds);
        const bool rows = out.rows != nullptr;
        if (!rows && out.ready == nullptr && t + 1 != s.steps) continue;
        bool finite = true;
        for (std::size_t j = 0; j < dim; ++j) {
            const VectorPlan::Entry& e = plan.entries[j];
            std::optional<double> v;
            if (e.price) {
                v = price_of(s, e.price_field, t);
            } else {
                v = e.output == VectorPlan::kSlotValue ? state.slot_value(e.slot) : state.slot_output(e.slot, e.output);
            }
            row[j] = v ? *v : kNaN;
            finite = finite && v && std::isfinite(*v);
        }
        ready = state.ready() && finite;
        if (rows) std::copy(row.begin(), row.end(), out.rows + t * dim);
        if (out.ready != nullptr) out.ready[t] = ready ? 1 : 0;
    }
    if (out.last != nullptr) std::copy(row.begin(), row.end(), out.last);
    out.warmup = state.warmup();
    out.last_ready = ready;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> feature_keys(std::span<const Feature> features) {
    std::vector<std::string> keys;
    keys.reserve(features.size());
    for (const Feature& f : features) keys.push_back(feature_key(f));
    return keys;
}

std::optional<Refusal> check(std::span<const Feature> features, std::span<const SeriesColumns> series) {
    return first_failure(series.size(), [&](std::size_t i) { return check_symbol(features, series[i]); });
}

std::optional<Refusal> compute(std::span<const Feature> features, std::span<const SeriesColumns> series,
                               std::span<HistoryOut> outs) {
    if (outs.size() != series.size()) return Refusal{Refusal::Kind::Value, "one output per symbol is needed"};
    if (auto r = check(features, series)) return r;
    const VectorPlan plan = VectorPlan::from_features(features);
    return first_failure(series.size(), [&](std::size_t i) { return run_symbol(features, plan, series[i], outs[i]); });
}

}  // namespace revevo::history
