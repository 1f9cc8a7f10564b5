/*
 * Runs bars through a directional core and publishes its three values, either one bar at a time or
 * as a block. Both paths use the same core state and the same conversion, so they report results
 * in the same form.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/directional.h"

namespace zorvik::types {

struct Adx {
    static constexpr Facts facts{
        .computes = "Average directional index, with the two directional indicators.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "Wilder smoothing period, 1 to MAX_PERIOD"}},
        .outputs = {"plus_di", "minus_di", "adx"},
        .first = "at bar 2 * period",
    };

    static constexpr bool chained = true;

    static Result<Adx, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Adx{AdxCore(a.n(0))};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<3>& out) { return shown(core.update(bar), out); }
    // The steps of a block of checked bars: AdxCore::update_checked, the
    // chain in registers once the ADX moves.
    template <class Each>
    void step_bars(const CandleColumns& c, std::size_t n, Outs<3>& out, Each&& each) {
        // The outputs are rewritten for each bar before the callback runs, so the callback has to
        // take what it needs before returning.
        core.update_checked(c, n, [&](std::size_t i, const std::optional<AdxValues>& v) { each(i, shown(v, out)); });
    }
    static std::optional<double> shown(const std::optional<AdxValues>& v, Outs<3>& out) {
        if (!v) return std::nullopt;
        out.set<0>(v->plus_di);
        out.set<1>(v->minus_di);
        out.set<2>(v->adx);
        // The value returned is plus_di; the ADX itself is found in the third output.
        return v->plus_di;
    }
    uint64_t warmup() const { return 2 * core.period(); }

    AdxCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Adx);
