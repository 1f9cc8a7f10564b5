// Breadth measures over cross-sections of a few members.
#include <gtest/gtest.h>

#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::make;

CrossSection section(std::vector<CrossSectionMember> m) { return CrossSection{std::move(m), 0}; }

std::optional<double> feed(StreamingIndicator& ind, const CrossSection* cs) {
    Candle c = testing::flat_bar(1);
    StepInput in;
    in.candle = &c;
    in.cross_section = cs;
    return ind.update(in);
}

// Three advancing (volumes 5, 3, 0.5), one declining (volume 2), one flat;
// two new highs (one also a new low).
const CrossSection kMixed = section({{1.0, 5, true, false},
                                     {0.5, 3, true, true},
                                     {0.1, 0.5, false, false},
                                     {-2.0, 2, false, false},
                                     {0.0, 9, false, false}});

TEST(Breadth, InstantMeasures) {
    const struct {
        const char* type;
        double value;
    } cases[] = {
        {"AdvanceDeclineRatio", 3.0},
        {"AbsoluteBreadthIndex", 2.0},
        {"TickIndex", 2.0},
        {"UpDownVolumeRatio", 8.5 / 2.0},
        {"Trin", 3.0 / (8.5 / 2.0)},
        {"NewHighsNewLows", 1.0},
        {"PercentAboveMa", 0.0},
        {"BullishPercentIndex", 0.0},
        {"AdvanceDecline", 2.0},
        {"AdVolumeLine", 6.5},
        {"CumulativeVolumeIndex", 6.5},
    };
    for (const auto& c : cases) {
        auto ind = make(c.type, {});
        EXPECT_EQ(*feed(*ind, &kMixed), c.value) << c.type;
        EXPECT_FALSE(feed(*ind, nullptr)) << c.type;
    }
    // Unchanged members: no advance, no decline.
    const CrossSection still = section({{0.0, 1, false, false}});
    EXPECT_EQ(*feed(*make("AdvanceDeclineRatio", {}), &still), 0.0);
    EXPECT_EQ(*feed(*make("Trin", {}), &still), 0.0);
    // One advancing member of volume 0.5: divided by the floor 1.0.
    const CrossSection small = section({{1.0, 0.5, false, false}});
    EXPECT_EQ(*feed(*make("UpDownVolumeRatio", {}), &small), 0.5);
}

TEST(Breadth, LinesAndAverages) {
    auto ad = make("AdvanceDecline", {});
    feed(*ad, &kMixed);
    EXPECT_FALSE(feed(*ad, nullptr));
    EXPECT_EQ(*feed(*ad, &kMixed), 4.0);

    // High-low index: 100 * 2 / 3 averaged over 2 sections.
    auto hl = make("HighLowIndex", {2});
    EXPECT_FALSE(feed(*hl, &kMixed));
    EXPECT_DOUBLE_EQ(*feed(*hl, &kMixed), 100.0 * 2.0 / 3.0);

    // Breadth thrust of period 1: the advancing share itself.
    EXPECT_EQ(*feed(*make("BreadthThrust", {1}), &kMixed), 3.0 / 4.0);

    auto mo = make("McClellanOscillator", {});
    auto ms = make("McClellanSummationIndex", {});
    EXPECT_EQ(*feed(*mo, &kMixed), 0.0);
    EXPECT_EQ(*feed(*ms, &kMixed), 0.0);
    const CrossSection down = section({{-1.0, 1, false, false}});
    // r = -1000 after r = 500: fast 500 - 150, slow 500 - 75.
    const double fast = 500.0 + (-1000.0 - 500.0) * 0.1, slow = 500.0 + (-1000.0 - 500.0) * 0.05;
    EXPECT_EQ(*feed(*mo, &down), fast - slow);
    EXPECT_EQ(*feed(*ms, &down), 0.0 + (fast - slow));
}

}  // namespace
}  // namespace zorvik
