// The smoothing factor of the efficiency-ratio adaptive averages (the RSI and
// CCI variants): between the factors of a 30-step and a 2-step average.
#pragma once

namespace zorvik {

// ((2/3 - 2/31) * er + 2/31) squared, er in [0, 1].
inline double efficiency_smoothing(double er) {
    double t = er * 0.6021505376344085 + 0.06451612903225806;
    return t * t;
}

// The factor of a window without movement: (2/31) squared.
inline constexpr double kFlatEfficiencySmoothing = 0.004162330905306971;

}  // namespace zorvik
