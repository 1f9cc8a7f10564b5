/*
 * Passes each close through four chained recursive stages and compares neighbouring stages: drops
 * from one stage to the next count as up movement, rises as down movement. The up share of both is
 * the result in percent. The first close seeds all stages, so there is a value from the start.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct LaguerreRsi {
    static constexpr Facts facts{
        .computes = "Ehlers' Laguerre RSI: an RSI over the four stages of a Laguerre filter of the close with "
                    "damping gamma.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "gamma", "filter damping, finite, 0 to 1"}},
        .first = "at the first close",
    };

    static Result<LaguerreRsi, IndicatorError> create(const Args& a) {
        double g = a.f(0);
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(g >= 0.0 && g <= 1.0)) return Err<IndicatorError>{invalid_period("LaguerreRSI gamma must be a finite value in [0, 1]")};
        return LaguerreRsi{std::nullopt, g, 1.0 - g};
    }
    std::optional<double> step(double close) {
        if (!initialised) {
            l0 = l1 = l2 = l3 = close;
            initialised = true;
            last = 50.0;
            return last;
        }
        const double g = gamma;
        double n0 = close * one_minus_gamma + l0 * g;
        double n1 = l1 * g + (l0 - g * n0);
        double n2 = l2 * g + (l1 - g * n1);
        double n3 = g * l3 + (l2 - g * n2);
        // The stages are stored only now because each new stage is built from the previous step's
        // values of itself and its neighbour.
        l0 = n0;
        l1 = n1;
        l2 = n2;
        l3 = n3;
        double cu = 0.0;
        double cd = 0.0;
        if (n0 >= n1) cu += n0 - n1;
        if (n1 >= n2) cu += n1 - n2;
        if (n2 >= n3) cu += n2 - n3;
        if (n1 > n0) cd += n1 - n0;
        if (n2 > n1) cd += n2 - n1;
        if (n3 > n2) cd += n3 - n2;
        double v = 50.0;
        // With gamma 0.5, stages at 10 and a close of 14, the new stages are 12, 9, 10.5 and 9.75.
        // Then cu is 3.75, cd is 1.5 and v is about 71.43. Equal stages leave v at 50.
        if (cu + cd > 0.0) {
            v = (cu * 100.0) / (cu + cd);
            if (v < 0.0) v = 0.0;
            if (v > 100.0) v = 100.0;
        }
        last = v;
        return v;
    }

    std::optional<double> last;
    double gamma = 0.0;
    double one_minus_gamma = 1.0;
    double l0 = 0.0;
    double l1 = 0.0;
    double l2 = 0.0;
    double l3 = 0.0;
    bool initialised = false;
};

}  // namespace zorvik::types

ZORVIK_TYPE(LaguerreRsi);
