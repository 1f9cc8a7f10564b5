// A tick-like series: prices on a 0.01 grid that mostly repeat or move by
// one tick, with runs of identical bars, and side feeds on the same grid; the
// same on every run. Shared by tools/value_dump.cpp and the C++ tests; a
// template over the step record, whose fields (candle, reference, deriv,
// trades, book, section) may be plain or optional.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zorvik/market.h"

namespace zorvik {

struct Rng {  // xorshift64, uniform in [0, 1)
    uint64_t s;
    double operator()() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    }
};

// A step around a given bar. `grid` (> 0) puts every price of the side feeds
// on that grid; the volume, the reference and the feeds follow the bar.
template <class Step>
Step make_step(std::size_t i, double o, double h, double l, double c, double volume, double ref, double grid,
               Rng& rnd) {
    Step st;
    st.candle = Candle{1700000000000 + static_cast<int64_t>(i) * 60000, o, h, l, c, volume};
    st.reference = ref;
    auto on_grid = [grid](double p) { return grid > 0.0 ? std::round(p / grid) * grid : p; };
    const double unit = grid > 0.0 ? grid : std::fabs(c) * 1e-4;
    DerivativesTick d;
    d.funding_rate = 0.0001 * (rnd() - 0.3);
    d.mark_price = c;
    d.index_price = on_grid(c + (rnd() < 0.5 ? 0.0 : unit));
    d.futures_price = on_grid(c + unit * std::floor(rnd() * 4.0));
    d.open_interest = 5000.0 + std::floor(rnd() * 20.0);
    d.long_size = 2000.0 + std::floor(rnd() * 8.0);
    d.short_size = 2000.0 + std::floor(rnd() * 8.0);
    d.taker_buy_volume = std::floor(volume * 0.5);
    d.taker_sell_volume = volume - d.taker_buy_volume;
    d.long_liquidation = rnd() < 0.8 ? 0.0 : 5.0;
    d.short_liquidation = rnd() < 0.8 ? 0.0 : 3.0;
    d.timestamp = st.candle.time;
    st.deriv = d;
    for (int k = 0; k < 4; ++k)
        st.trades.push_back(TradePrint{on_grid(l + (h - l) * std::floor(rnd() * 3.0) * 0.5),
                                       1.0 + std::floor(rnd() * 4.0), rnd() < 0.5 ? Side::Buy : Side::Sell,
                                       st.candle.time + k * 1000});
    for (int k = 0; k < 5; ++k) {
        st.book.bids.push_back(Level{on_grid(c - unit * (k + 1)), 10.0 + std::floor(rnd() * 5.0)});
        st.book.asks.push_back(Level{on_grid(c + unit * (k + 1)), 10.0 + std::floor(rnd() * 5.0)});
    }
    for (int k = 0; k < 12; ++k)
        st.section.members.push_back(CrossSectionMember{std::round((rnd() - 0.45) * 100.0) / 100.0,
                                                        100.0 + std::floor(rnd() * 50.0), rnd() < 0.2,
                                                        rnd() < 0.15});
    st.section.timestamp = st.candle.time;
    return st;
}

// Prices on a 0.01 grid from 100.00: most steps unchanged or one tick, with
// runs of identical bars.
template <class Step>
std::vector<Step> tick_series(std::size_t n) {
    std::vector<Step> out;
    Rng rnd{0xD1B54A32D192ED03ull};
    long close = 10000, ref = 5000;  // in cents
    std::size_t same_run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (same_run > 0 && !out.empty()) {
            --same_run;
            Step st = out.back();
            st.candle.time += 60000;
            out.push_back(st);
            continue;
        }
        long open = close;
        double u = rnd();
        close += u < 0.6 ? 0 : u < 0.8 ? 1 : u < 0.97 ? -1 : (rnd() < 0.5 ? 3 : -3);
        long high = std::max(open, close) + (rnd() < 0.7 ? 0 : 1);
        long low = std::min(open, close) - (rnd() < 0.7 ? 0 : 1);
        double v = rnd();
        ref += v < 0.7 ? 0 : v < 0.85 ? 1 : -1;
        if (rnd() < 0.03) same_run = 5 + static_cast<std::size_t>(rnd() * 40.0);
        auto px = [](long cents) { return static_cast<double>(cents) / 100.0; };
        out.push_back(make_step<Step>(i, px(open), px(high), px(low), px(close), std::floor(1.0 + rnd() * 20.0) * 10.0,
                                px(ref), 0.01, rnd));
    }
    return out;
}

}  // namespace zorvik
