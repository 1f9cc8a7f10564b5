// A deterministic walk of valid bars and the bit-exact comparison of value
// series, shared by the family tests and the cross-family checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "series_helpers.h"

namespace zorvik::testing {

// Volume is 0 here but 1 in bar() below, which matters to a type that weighs by volume.
inline Candle close_bar(double c) { return Candle{0, c, c, c, c, 0.0}; }

inline Candle bar(double o, double h, double l, double c) { return Candle{0, o, h, l, c, 1.0}; }

// A deterministic walk of valid bars with gaps, inside bars and flat steps.
inline std::vector<Candle> walk(std::size_t n) {
    std::vector<Candle> out;
    // The seed is fixed and the generator's unsigned arithmetic wraps modulo 2^64, so the bars
    // repeat from run to run. Five draws go into a bar (open, close, high, low, volume); adding or
    // reordering one changes the bars that follow.
    uint64_t s = 12345;
    auto rnd = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
    };
    double close = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        double open = close + (rnd() - 0.5) * 2.0;
        close = open + (rnd() - 0.5) * 4.0;
        // At indices 3, 10, 17 and so on the bar closes where it opened. The draw for the close is
        // still made, so the later bars do not depend on this.
        if (i % 7 == 3) close = open;
        double high = std::max(open, close) + rnd();
        double low = std::min(open, close) - rnd();
        out.push_back(Candle{static_cast<int64_t>(i) * 60000, open, high, low, close, rnd() * 1000.0});
    }
    return out;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::vector<std::optional<double>> feed_closes(const std::string& name, std::vector<double> params,
                                                      const std::vector<double>& closes) {
    auto ind = make(name, std::move(params));
    std::vector<std::optional<double>> out;
    for (double c : closes) out.push_back(step(*ind, close_bar(c)));
    return out;
}

inline void expect_values(const std::vector<std::optional<double>>& got, const std::vector<std::optional<double>>& want,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Stops at the first mismatch, because the comparison below dereferences both sides. A
        // failed assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " at " << i;
        if (want[i]) {
            EXPECT_TRUE(same_bits(*got[i], *want[i])) << what << " at " << i << ": " << *got[i] << " vs " << *want[i];
        }
    }
}

}  // namespace zorvik::testing
