/*
 * Feeds closes to a BollingerCore and copies each result into four output slots. Closes arrive
 * singly through step or as a block through step_closes; both advance the same core and go through
 * publish, so they fill the slots alike and return the upper band as the main value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik::types {

struct BollingerBands {
    static constexpr Facts facts{
        .computes = "Bollinger bands: mean of the last `period` closes plus and minus k population standard "
                    "deviations.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "k", "band width in standard deviations, > 0"}},
        .outputs = {"upper", "middle", "lower", "stddev"},
        .first = "at the period-th close",
        .alias = "Bollinger",
    };

    static Result<BollingerBands, IndicatorError> create(const Args& a) {
        ZV_TRY(BollingerCore core, make_bollinger_core(a.n(0), a.f(1)));
        return BollingerBands{core};
    }
    std::optional<double> step(double close, Outs<4>& out) { return publish(core.update(close), out); }
    template <class Each>
    void step_closes(const double* closes, std::size_t n, Outs<4>& out, Each&& each) {
        // out is one set of slots rewritten for each result, so each must read it during the call.
        core.update_finite(closes, n, [&](std::size_t i, std::optional<BollingerBands4> b) { each(i, publish(b, out)); });
    }
    static std::optional<double> publish(const std::optional<BollingerBands4>& b, Outs<4>& out) {
        // While the window fills, the slots keep their former contents, and the empty return alone
        // marks them as not valid.
        if (!b) return std::nullopt;
        out.set<0>(b->upper);
        out.set<1>(b->middle);
        out.set<2>(b->lower);
        out.set<3>(b->stddev);
        return b->upper;
    }
    uint64_t warmup() const { return core.period(); }

    BollingerCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BollingerBands);
