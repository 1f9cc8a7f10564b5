#include <array>

#include "zorvik/kit/type.h"
#include "zorvik/steps/local_day.h"

namespace zorvik::types {

struct SeasonalZScore {
    static constexpr Facts facts{
        .computes = "Seasonal z-score: the close-to-close return scored against the earlier returns of the same "
                    "local hour of the day.",
        .reads = Reads::Bar,
        .reads_time = true,
        .params = {{ParamKind::I32, "offset_minutes", "minutes added to the bar time before its hour is taken, any i32"}},
        .first = "at the third return of an hour of the day (the warm-up counts 2 bars)",
    };

    static Result<SeasonalZScore, IndicatorError> create(const Args& a) { return SeasonalZScore{a.i32(0)}; }

    // r = close / previous close - 1 (0.0 after a zero close) is scored
    // against the hour's sample mean and variance before they take it (once
    // the hour has two returns); then the hour's statistics take r
    // (Welford). A return beyond the double range is kept out of the
    // statistics and gives no value; its close still becomes the previous
    // close.
    std::optional<double> step(const CheckedCandle& bar) {
        if (!prev_close) {
            prev_close = bar.close;
            return std::nullopt;
        }
        const uint32_t h = local_hour(bar.timestamp, offset_minutes);
        const double r = *prev_close == 0.0 ? 0.0 : bar.close / *prev_close - 1.0;
        prev_close = bar.close;
        if (!std::isfinite(r)) return std::nullopt;
        const uint64_t c = count[h];
        double z = 0.0;
        if (c >= 2) {
            double var = m2[h] / static_cast<double>(c - 1);
            if (var > 0.0) z = (r - mean[h]) / std::sqrt(var);
        }
        const uint64_t c1 = c + 1;
        const double delta = r - mean[h];
        mean[h] += delta / static_cast<double>(c1);
        m2[h] += delta * (r - mean[h]);
        count[h] = c1;
        if (c < 2) return std::nullopt;
        return z;
    }
    uint64_t warmup() const { return 2; }

    int32_t offset_minutes;
    std::optional<double> prev_close{};
    std::array<uint64_t, 24> count{};
    std::array<double, 24> mean{};
    std::array<double, 24> m2{};

    template <class V>
    void zv_fields(V& v) {
        v.same(offset_minutes);
        v(prev_close, count, mean, m2);
        bool ok = true;
        for (uint64_t c : count) ok = ok && c <= fields::kMostSteps;
        v.check(ok, "more returns of an hour than a series holds");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(SeasonalZScore);
