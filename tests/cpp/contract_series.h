// The contract test's history: hourly bars with bodies, shadows and volume
// that vary, a correlated reference, and plausible side feeds, the same on
// every run. Shared with tools/value_dump.cpp, which compares values across
// revisions on it; a template over the step record, whose fields
// (candle, reference, deriv, trades, book, section) may be plain or optional.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "zorvik/market.h"

namespace zorvik {

// One step of market data with every side feed present.
struct FullStep {
    Candle candle;
    double reference = 0.0;
    DerivativesTick deriv;
    std::vector<TradePrint> trades;
    OrderBook book;
    CrossSection section;
};

// One step whose side feeds may be missing: a reference, a tick, a book
// or a cross-section a feed leaves out.
struct SparseStep {
    Candle candle;
    std::optional<double> reference;
    std::optional<DerivativesTick> deriv;
    std::vector<TradePrint> trades;
    OrderBook book;
    CrossSection section;
    bool has_book = true, has_section = true;
};

template <class Step>
std::vector<Step> contract_series(std::size_t n, double scale = 1.0) {
    std::vector<Step> out(n);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    auto rnd = [&s] {  // uniform in [0, 1)
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    };
    double close = 100.0, ref = 50.0;
    for (std::size_t i = 0; i < n; ++i) {
        Step& st = out[i];
        double open = close;
        double change = (rnd() - 0.5) * 4.0 + 1.5 * std::sin(static_cast<double>(i) * 0.21);
        close = std::max(5.0, open + change);
        double high = std::max(open, close) + rnd() * 2.0;
        double low = std::max(1.0, std::min(open, close) - rnd() * 2.0);
        Candle& c = st.candle;
        c.time = 1700000000000 + static_cast<int64_t>(i) * 3600000;
        c.open = open * scale;
        c.high = high * scale;
        c.low = low * scale;
        c.close = close * scale;
        c.volume = (1000.0 + rnd() * 500.0 + (i % 7) * 100.0) * (scale > 1.0 ? 1.0 : scale);
        ref = std::max(2.0, ref + change * 0.4 + (rnd() - 0.5));
        st.reference = ref * scale;

        DerivativesTick d;
        d.funding_rate = 0.0001 * (rnd() - 0.3);
        d.mark_price = close * scale;
        d.index_price = (close - 0.05 + rnd() * 0.1) * scale;
        d.futures_price = (close + 0.2 + rnd() * 0.3) * scale;
        d.open_interest = 5000.0 + 50.0 * static_cast<double>(i % 13) + rnd() * 100.0;
        d.long_size = 2000.0 + rnd() * 500.0;
        d.short_size = 1800.0 + rnd() * 500.0;
        d.taker_buy_volume = 400.0 + rnd() * 200.0;
        d.taker_sell_volume = 380.0 + rnd() * 200.0;
        d.long_liquidation = rnd() * 10.0;
        d.short_liquidation = rnd() * 10.0;
        d.timestamp = c.time;
        st.deriv = d;

        for (int k = 0; k < 4; ++k) {
            TradePrint t;
            t.price = (low + (high - low) * rnd()) * scale;
            t.size = 1.0 + rnd() * 5.0;
            t.side = rnd() < 0.5 ? Side::Buy : Side::Sell;
            t.timestamp = c.time + k * 1000;
            st.trades.push_back(t);
        }
        double mid = close * scale;
        for (int k = 0; k < 5; ++k) {
            st.book.bids.push_back(Level{mid - (0.01 + 0.02 * k) * scale, 10.0 + rnd() * 5.0});
            st.book.asks.push_back(Level{mid + (0.01 + 0.02 * k) * scale, 10.0 + rnd() * 5.0});
        }
        for (int k = 0; k < 12; ++k) {
            CrossSectionMember m;
            m.change = rnd() - 0.45;
            m.volume = 100.0 + rnd() * 50.0;
            m.new_high = rnd() < 0.2;
            m.new_low = rnd() < 0.15;
            st.section.members.push_back(m);
        }
        st.section.timestamp = c.time;
    }
    return out;
}

// What one step of such a series hands the indicators: every feed it holds.
// A record may mark a step without its book or cross-section (has_book,
// has_section).
template <class Step>
StepInput step_input(const Step& st) {
    StepInput in;
    in.candle = &st.candle;
    in.reference = st.reference;
    in.deriv = st.deriv;
    in.trades = st.trades;
    in.orderbook = &st.book;
    in.cross_section = &st.section;
    if constexpr (requires { st.has_book; }) {
        if (!st.has_book) in.orderbook = nullptr;
        if (!st.has_section) in.cross_section = nullptr;
    }
    return in;
}

}  // namespace zorvik
