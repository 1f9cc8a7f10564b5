// The swing-pivot tracker and the count of levels near a target.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zorvik/steps/swing_pivots.h"

namespace zorvik {
namespace {

struct Hl {
    double high;
    double low;
};

// Runs the bars through a tracker; returns which bars confirmed a pivot.
std::vector<bool> run(SwingTracker& t, const std::vector<Hl>& bars) {
    std::vector<bool> confirmed;
    for (const Hl& b : bars) confirmed.push_back(swing_pivot_tracker(t, b.high, b.low));
    return confirmed;
}

TEST(SwingPivots, ReversalThresholdIsInclusive) {
    struct Case {
        const char* what;
        std::vector<Hl> bars;
        bool confirms;
        double price;
        double direction;
    };
    const Case cases[] = {
        {"high 100 confirmed by a low of exactly 95", {{100, 99}, {99, 95}}, true, 100, +1.0},
        {"high 100 not confirmed by 95.01", {{100, 99}, {99, 95.01}}, false, 0, 0},
        // First the high 110 is confirmed by 100 (<= 104.5), then the low 100
        // by a high of exactly 105.
        {"low 100 confirmed by a high of exactly 105", {{110, 109}, {101, 100}, {105, 101}}, true, 100, -1.0},
        {"low 100 not confirmed by 104.99", {{110, 109}, {101, 100}, {104.99, 101}}, false, 110, +1.0},
    };
    for (const Case& c : cases) {
        SwingTracker t(6);
        auto confirmed = run(t, c.bars);
        EXPECT_EQ(confirmed.back(), c.confirms) << c.what;
        if (c.price != 0) {
            ASSERT_FALSE(t.pivots().empty()) << c.what;
            EXPECT_EQ(t.pivots().back().price, c.price) << c.what;
            EXPECT_EQ(t.pivots().back().direction, c.direction) << c.what;
        }
    }
}

TEST(SwingPivots, CandidateMovesOnlyOnAStrictNewExtreme) {
    SwingTracker t(4);
    // Bar 1 equals the high: bar 0 keeps the extreme. Bar 2 both makes a new
    // high and reaches the old reversal price: only the candidate moves.
    run(t, {{100, 99}, {100, 98}, {101, 90}});
    ASSERT_TRUE(t.candidate());
    EXPECT_EQ(t.candidate()->direction, +1.0);
    EXPECT_EQ(t.candidate()->price, 101);
    EXPECT_EQ(t.candidate()->bar_index, 2u);
    EXPECT_TRUE(t.pivots().empty());
    // Bar 3 confirms the high of bar 2; its low becomes the low candidate
    // with its own index.
    EXPECT_TRUE(swing_pivot_tracker(t, 99, 95));
    EXPECT_EQ(t.pivots().back().bar_index, 2u);
    EXPECT_EQ(t.candidate()->direction, -1.0);
    EXPECT_EQ(t.candidate()->price, 95);
    EXPECT_EQ(t.candidate()->bar_index, 3u);
    EXPECT_EQ(t.bar_count(), 4u);
}

TEST(SwingPivots, KeepsTheLastMaxPivotsAlternating) {
    SwingTracker t(6);
    // Alternating swings of 20 percent: every bar after the first confirms.
    std::vector<Hl> bars;
    for (int i = 0; i < 9; ++i) bars.push_back(i % 2 == 0 ? Hl{120, 119} : Hl{101, 100});
    auto confirmed = run(t, bars);
    EXPECT_FALSE(confirmed[0]);
    for (std::size_t i = 1; i < confirmed.size(); ++i) EXPECT_TRUE(confirmed[i]) << i;
    ASSERT_EQ(t.pivots().size(), 6u);  // 8 confirmed, the first two dropped
    for (std::size_t i = 0; i < 6; ++i) {
        const SwingPivot& p = t.pivots()[i];
        EXPECT_EQ(p.bar_index, i + 2);
        EXPECT_EQ(p.direction, i % 2 == 0 ? +1.0 : -1.0);
        EXPECT_EQ(p.price, i % 2 == 0 ? 120 : 100);
    }
}

TEST(SwingPivots, CountLevelsNear) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> levels;
        double target;
        uint64_t count;
        double sum;
    };
    const Case cases[] = {
        {{}, 100, 0, -0.0},
        {{103}, 100, 1, 103},
        {{103.1}, 100, 0, -0.0},
        {{100, 103.1, 97.5, kNaN}, 100, 2, 100 + 97.5},
        {{0.0}, 0.0, 1, 0.0},  // zero against zero still has a tolerance
        {{100}, kNaN, 0, -0.0},
        {{-100, -103}, -101, 2, -203},
    };
    for (const Case& c : cases) {
        LevelsNear r = count_levels_near(c.levels, c.target);
        EXPECT_EQ(r.count, c.count) << c.target;
        EXPECT_EQ(r.sum, c.sum) << c.target;
        EXPECT_EQ(std::signbit(r.sum), std::signbit(c.sum)) << c.target;
    }
}

}  // namespace
}  // namespace zorvik
