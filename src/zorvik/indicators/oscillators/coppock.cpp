/*
 * Compares each close with two earlier closes, adds the two rates of change and smooths the sum
 * with a weighted average. The average receives its first input only when both lookbacks can
 * supply an old close, so the longer one sets the start.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/lookback.h"
#include "zorvik/steps/wma.h"

namespace zorvik::types {

struct Coppock {
    static constexpr Facts facts{
        .computes = "Coppock curve: a weighted average of the sum of two rates of change of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "roc1", "first ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "roc2", "second ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "wma", "WMA period, 1 to MAX_PERIOD"}},
        .first = "at close max(roc1, roc2) + wma",
    };

    static Result<Coppock, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        return Coppock{std::nullopt, Lookback(a.n(0)), Lookback(a.n(1)), WmaState(a.n(2))};
    }
    std::optional<double> step(double close) {
        // Both lookbacks take every close before either is tested; otherwise the one that is ready
        // sooner would lose its place.
        auto old1 = roc1.push(close);
        auto old2 = roc2.push(close);
        if (!old1 || !old2) return std::nullopt;
        auto w = wma.update(Lookback::roc(close, *old1) + Lookback::roc(close, *old2));
        if (!w) return std::nullopt;
        last = w;
        return w;
    }
    uint64_t warmup() const {
        uint64_t longer = roc1.lookback() > roc2.lookback() ? roc1.lookback() : roc2.lookback();
        // For lookbacks 14 and 11 and a WMA of 10, the first sum comes at close 15 and the tenth
        // at close 24, which is 14 + 10.
        return longer + wma.period();
    }

    std::optional<double> last;
    Lookback roc1;
    Lookback roc2;
    WmaState wma;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Coppock);
