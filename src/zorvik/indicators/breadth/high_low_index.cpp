/*
 * Converts each non-empty cross-section to a percentage of highs among highs and lows, then passes
 * it through a simple moving average that also sets the warmup.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct HighLowIndex {
    static constexpr Facts facts{
        .computes = "High-low index: the simple average over `period` cross-sections of the percentage of new highs "
                    "among new highs and lows.",
        .reads = Reads::Section,
        .params = {{ParamKind::Int, "period", "cross-sections averaged, 1 to MAX_PERIOD"}},
        .first = "at the period-th cross-section",
    };

    static Result<HighLowIndex, IndicatorError> create(const Args& a) {
        ZV_TRY(SmaState s, SmaState::create(a.n(0)));
        return HighLowIndex{s};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // With neither highs nor lows the divisor becomes 1, so the average receives 0 rather than
        // NaN, which would spoil its later values. For 30 highs and 10 lows it receives 75.
        return sma.update(100.0 * static_cast<double>(c.highs) / static_cast<double>(c.highs + c.lows > 0 ? c.highs + c.lows : 1));
    }
    uint64_t warmup() const { return sma.warmup(); }

    SmaState sma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HighLowIndex);
