/*
 * Runs four independent branches over the same closes, each a rate of change followed by a simple
 * average, and adds them with rising weights. The sum goes into one more average, the signal.
 * Nothing is returned until the slowest branch and then the signal are ready.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/lookback.h"
#include "zorvik/steps/sma.h"

namespace zorvik::types {

struct Kst {
    static constexpr Facts facts{
        .computes = "Know sure thing: a weighted sum (1, 2, 3, 4) of four smoothed rates of change of the close, "
                    "with a simple-average signal line.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "roc1", "first ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "roc2", "second ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "roc3", "third ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "roc4", "fourth ROC lookback, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "sma1", "SMA period of the first ROC, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "sma2", "SMA period of the second ROC, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "sma3", "SMA period of the third ROC, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "sma4", "SMA period of the fourth ROC, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal SMA period, 1 to MAX_PERIOD"}},
        .outputs = {"kst", "signal"},
        .first = "at close signal + max(roc_i + sma_i) - 1",
    };

    static Result<Kst, IndicatorError> create(const Args& a) {
        // Zeros are looked for in all nine arguments before the upper limit is, so a zero is the
        // error reported when both rules are broken.
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.n(6), a.n(7), a.n(8)}))
            return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2), a.n(3), a.n(4), a.n(5), a.n(6), a.n(7), a.n(8)}))
            return Err<IndicatorError>{*e};
        Kst t;
        for (std::size_t i = 0; i < 4; ++i) {
            // Arguments 0 to 3 are lookbacks and 4 to 7 the matching average periods, so branch 1
            // takes arguments 1 and 5.
            t.rocs[i] = Lookback(a.n(i));
            t.smas[i] = SmaState(a.n(i + 4));
        }
        t.signal = SmaState(a.n(8));
        return t;
    }
    std::optional<double> step(double close, Outs<2>& out) {
        std::optional<double> avg[4];
        bool ready = true;
        for (std::size_t i = 0; i < 4; ++i) {
            auto old = rocs[i].push(close);
            if (!old) {
                // The loop goes on instead of returning, because every lookback must receive every
                // close; leaving early would put the later branches behind.
                ready = false;
                continue;
            }
            avg[i] = smas[i].update(Lookback::roc(close, *old));
            if (!avg[i]) ready = false;
        }
        if (!ready) return std::nullopt;
        // All four averages are present here, so the dereferences are valid. Averages of 1, 2, 3
        // and 4 give 1 + 4 + 9 + 16 = 30.
        double kst = ((*avg[0] + 2.0 * *avg[1]) + 3.0 * *avg[2]) + 4.0 * *avg[3];
        auto s = signal.update(kst);
        if (!s) return std::nullopt;
        out.set<0>(kst);
        out.set<1>(*s);
        return kst;
    }
    uint64_t warmup() const {
        uint64_t longest = 0;
        for (std::size_t i = 0; i < 4; ++i)
            if (rocs[i].lookback() + smas[i].period() > longest) longest = rocs[i].lookback() + smas[i].period();
        // With a longest branch of lookback 10 and average 10, the first rate comes at close 11
        // and the tenth at close 20. A signal period of 9 needs 8 more sums, so the result is 28.
        return signal.period() + longest - 1;
    }

    Lookback rocs[4];
    SmaState smas[4];
    SmaState signal;

    ZV_FIELDS(rocs, smas, signal)
};

}  // namespace zorvik::types

ZORVIK_TYPE(Kst);
