// The trend family: directional movement, DX, ADX and ADXR.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bar_walk.h"

namespace zorvik {
namespace {

using namespace zorvik::testing;

TEST(Trend, DirectionalValues) {
    // Period 1: smoothing is the identity. Bar 2 moves up 2 and down -1 with
    // a true range of 3.
    std::vector<Candle> b = {bar(9, 10, 8, 9), bar(11, 12, 9, 11), bar(10, 11, 6, 7)};
    struct Want {
        const char* name;
        double v2, v3;
    };
    // Bar 3: up -1, down 3 -> minus movement 3; true range max(5, 0, 5) = 5.
    for (const auto& w : std::vector<Want>{{"PlusDm", 2, 0},
                                           {"MinusDm", 0, 3},
                                           {"PlusDi", 200.0 / 3.0, 0},
                                           {"MinusDi", 0, 300.0 / 5.0},
                                           {"Dx", 100, 100}}) {
        auto ind = make(w.name, {1});
        EXPECT_FALSE(step(*ind, b[0]));
        EXPECT_EQ(step(*ind, b[1]), w.v2) << w.name;
        EXPECT_EQ(step(*ind, b[2]), w.v3) << w.name;
    }
    // Inside bar and equal moves: no movement either way.
    auto pdm = make("PlusDm", {1});
    auto mdm = make("MinusDm", {1});
    for (auto* ind : {pdm.get(), mdm.get()}) {
        step(*ind, bar(10, 12, 8, 10));
        EXPECT_EQ(step(*ind, bar(10, 11, 9, 10)), 0.0);  // inside
        EXPECT_EQ(step(*ind, bar(10, 12, 8, 10)), 0.0);  // up 1, down 1
    }

    // Adx(2) averages the DX of Dx(2); Adxr(2) is the midpoint of the ADX
    // now and one valid bar earlier.
    const auto bars = walk(30);
    auto dx = make("Dx", {2});
    auto adx = make("Adx", {2});
    auto pdi = make("PlusDi", {2});
    auto mdi = make("MinusDi", {2});
    auto adxr = make("Adxr", {2});
    std::vector<double> dxs, adxs;
    std::optional<double> ref_adx;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        auto d = step(*dx, bars[i]);
        auto a = step(*adx, bars[i]);
        auto p = step(*pdi, bars[i]);
        auto m = step(*mdi, bars[i]);
        auto r = step(*adxr, bars[i]);
        if (d) dxs.push_back(*d);
        if (dxs.size() == 2 && !ref_adx) {
            ref_adx = (-0.0 + dxs[0] + dxs[1]) / 2.0;
        } else if (ref_adx && d) {
            ref_adx = (*d + (2.0 - 1.0) * *ref_adx) / 2.0;
        }
        ASSERT_EQ(a.has_value(), i >= 3) << i;
        if (!a) continue;
        auto outs = adx->outputs();
        ASSERT_EQ(outs.size(), 3u);
        EXPECT_STREQ(outs[0].name, "plus_di");
        EXPECT_STREQ(outs[1].name, "minus_di");
        EXPECT_STREQ(outs[2].name, "adx");
        EXPECT_EQ(*a, *p);
        EXPECT_EQ(outs[0].value, *p);
        EXPECT_EQ(outs[1].value, *m);
        EXPECT_EQ(outs[2].value, *ref_adx);
        adxs.push_back(outs[2].value);
        ASSERT_EQ(r.has_value(), i >= 4) << i;
        if (r) {
            EXPECT_EQ(*r, (adxs[adxs.size() - 1] + adxs[adxs.size() - 2]) * 0.5);
        }
    }
}

}  // namespace
}  // namespace zorvik
