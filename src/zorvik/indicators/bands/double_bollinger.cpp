/*
 * Draws two pairs of bands from a single Bollinger window. The core is built with the outer
 * multiplier and yields the outer bands directly; step derives the inner pair from the same mean
 * and deviation, so both pairs always describe the same closes.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/bollinger.h"

namespace zorvik::types {

struct DoubleBollinger {
    static constexpr Facts facts{
        .computes = "Double Bollinger bands: outer bands at k_outer and inner bands at k_inner standard deviations "
                    "around one mean.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "k_inner", "inner band width in standard deviations, > 0"},
                   {ParamKind::Float, "k_outer", "outer band width in standard deviations, above k_inner"}},
        .outputs = {"upper_outer", "upper_inner", "middle", "lower_inner", "lower_outer"},
        .first = "at the period-th close",
    };

    static Result<DoubleBollinger, IndicatorError> create(const Args& a) {
        uint64_t period = a.n(0);
        double k_inner = a.f(1), k_outer = a.f(2);
        if (!(k_inner > 0.0) || !(k_outer > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        // Equal multipliers are refused too, so the inner bands cannot be set to coincide with the
        // outer ones by parameter.
        if (!(k_outer > k_inner)) return Err<IndicatorError>{invalid_period("double bollinger requires k_outer > k_inner")};
        // The core is constructed directly below, with no error result of its own, so the period
        // has to be checked first.
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return DoubleBollinger{k_inner, BollingerCore(period, k_outer)};
    }
    std::optional<double> step(double close, Outs<5>& out) {
        auto b = core.update(close);
        if (!b) return std::nullopt;
        // With mean 100, deviation 2, k_inner 1 and k_outer 2, inner is 2 and the outputs are 104,
        // 102, 100, 98 and 96.
        double inner = b->stddev * k_inner;
        out.set<0>(b->upper);
        out.set<1>(b->middle + inner);
        out.set<2>(b->middle);
        out.set<3>(b->middle - inner);
        out.set<4>(b->lower);
        return b->upper;
    }
    uint64_t warmup() const { return core.period(); }

    double k_inner;
    BollingerCore core;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DoubleBollinger);
