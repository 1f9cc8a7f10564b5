/*
 * Compares the shapes of two paths over a sliding window by dividing each by its own first value
 * and summing the squared differences. The sum is rebuilt at every full step, because sliding the
 * window changes the first pair and with it both scales.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct DistanceSsd {
    static constexpr Facts facts{
        .computes = "Distance SSD: the sum of squared differences of the close and reference paths, each normalised "
                    "to 1 at the start of the window.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    struct Pair {
        double c;
        double r;
    };

    static Result<DistanceSsd, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "distance SSD needs period >= 2")) return Err<IndicatorError>{*e};
        return DistanceSsd{InputRing<Pair>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        window.push(Pair{x, y});
        if (!window.full()) return std::nullopt;
        const Pair first = window.front();
        // A path that starts at zero cannot be scaled; the 0 returned is also what two
        // proportional paths give.
        if (first.c == 0.0 || first.r == 0.0) return 0.0;
        double ssd = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            // Closes 100, 110 against references 50, 52 become 1, 1.1 and 1, 1.04, which add 0 and
            // 0.0036.
            const double d = window[i].c / first.c - window[i].r / first.r;
            ssd += d * d;
        }
        return ssd;
    }
    uint64_t warmup() const { return period; }

    InputRing<Pair> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(DistanceSsd);
