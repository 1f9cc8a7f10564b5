#include "zorvik/kit/type.h"
#include "zorvik/windows/weighted_window.h"

namespace zorvik::types {

struct Alma {
    static constexpr Facts facts{
        .computes = "Moving average with Gaussian weights centred at an offset within the window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "offset", "centre of the weights in the window, 0 (oldest) to 1 (newest)"},
                   {ParamKind::Float, "sigma",
                    "width: the curve's deviation is period / sigma, > 0; refused when every weight is zero (sigma "
                    "above about 38.6 * period / d, d the distance from offset * (period - 1) to the nearest "
                    "integer)"}},
        .first = "at the period-th close",
    };

    // Raw (unnormalised) Gaussian weights of the window positions.
    struct Shape {
        double m;      // centre: offset * (period - 1)
        double denom;  // s * (s + s) with s = period / sigma

        double raw(double position) const {
            double d = position - m;
            return std::exp(-(d * d) / denom);
        }
    };

    static Result<Alma, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t period = a.n(0);
        double offset = a.f(1), sigma = a.f(2);
        if (!(offset >= 0.0 && offset <= 1.0))
            return Err<IndicatorError>{invalid_period("ALMA offset must be a finite value in [0, 1]")};
        if (!(sigma > 0.0)) return Err<IndicatorError>{invalid_period("ALMA sigma must be a finite positive value")};
        const double n = static_cast<double>(period);
        const double s = n / sigma;
        Shape shape{offset * (n - 1.0), s * (s + s)};
        // The largest weight sits at the position nearest the centre; when even
        // that one underflows to zero (a very large sigma) every weight would be
        // divided by a zero sum.
        if (!(shape.raw(std::floor(shape.m)) > 0.0) && !(shape.raw(std::ceil(shape.m)) > 0.0))
            return Err<IndicatorError>{
                invalid_period("ALMA sigma is too large for this period and offset: every weight is zero")};
        return Alma{WeightedWindow(static_cast<std::size_t>(period)), period, shape};
    }
    std::optional<double> step(double close) {
        auto raw = [this](std::size_t i) { return shape.raw(static_cast<double>(i)); };
        const bool table_was_complete = window.weights_complete();
        const bool full = window.push(close, raw);
        // The weights are normalised once, when the last raw weight is known.
        if (!table_was_complete && window.weights_complete()) window.normalize_weights();
        if (!full) return std::nullopt;
        return window.weighted_sum(0.0);
    }
    uint64_t warmup() const { return period; }

    WeightedWindow window;
    uint64_t period;
    Shape shape;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Alma);
