/*
 * Averages each bar's midpoint move, weighted by its range and divided by its volume. The first
 * bar leaves just its midpoint; each later bar is measured against the stored midpoint, replaces
 * it and pushes one term into the rolling window. Output starts once that window is full.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct EaseOfMovement {
    static constexpr double kVolumeScale = 100000000.0;
    static constexpr Facts facts{
        .computes = "Ease of movement: the mean over `period` bars of the midpoint's move times the range, per 1e8 "
                    "units of volume (0.0 for a bar without volume).",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars averaged, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<EaseOfMovement, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        return EaseOfMovement{std::nullopt, RollingSum(n, n), static_cast<double>(n)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        double mid = overflow_safe_midpoint(b.high, b.low);
        if (!prev_mid) {
            prev_mid = mid;
            return std::nullopt;
        }
        // A bar without volume avoids the division but still takes a slot in the window. Range 2,
        // a midpoint up 0.5 and volume 1e6 give 1e8 * 1 / 1e6 = 100.
        double emv = b.volume == 0.0 ? 0.0 : (kVolumeScale * ((b.high - b.low) * (mid - *prev_mid))) / b.volume;
        prev_mid = mid;
        emv_window.push(emv);
        if (!emv_window.full()) return std::nullopt;
        return emv_window.sum_or_exact_zero() / period_f;  // 0.0 over motionless bars
    }
    // One bar more than the window, since the first bar has no earlier midpoint.
    uint64_t warmup() const { return emv_window.length() + 1; }

    std::optional<double> prev_mid{};
    RollingSum emv_window{};
    double period_f;
};

}  // namespace zorvik::types

ZORVIK_TYPE(EaseOfMovement);
