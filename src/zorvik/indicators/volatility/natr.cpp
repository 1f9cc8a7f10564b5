/*
 * Expresses the average true range relative to price, so that instruments at different price
 * levels can be compared. atr_ carries all the state between bars, and step only rescales its
 * result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct Natr {
    static constexpr Facts facts{
        .computes = "Normalised average true range: the average true range as a percentage of the close.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the Wilder average of the true range, 1 to MAX_PERIOD"}},
        .first = "at the period-th bar",
    };
    static constexpr bool fused = true;

    static Result<Natr, IndicatorError> create(const Args& a) {
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return Natr{s};
    }
    // (atr * 100) / close; 0.0 for a zero close.
    std::optional<double> step(const CheckedCandle& bar) {
        // The average is updated before the close is looked at, so a bar with a zero close still
        // counts in later values.
        auto atr = atr_.update(bar);
        if (!atr) return std::nullopt;
        // An average of 2 on a close of 50 gives 4 percent.
        return bar.close == 0.0 ? 0.0 : (*atr * 100.0) / bar.close;
    }
    uint64_t warmup() const { return atr_.period(); }

    AtrState atr_;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Natr);
