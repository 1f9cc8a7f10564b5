/*
 * Measures how far two series agree in their ordering, from counts of concordant, discordant and
 * tied pairs. Sliding the window takes out the oldest entry's comparisons and adds the newest
 * one's, both through count, instead of comparing everything again. The four counters must match
 * the entries held, so a change to the window needs the matching calls to count.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct KendallTau {
    static constexpr Facts facts{
        .computes = "Kendall's tau-b of the close and the reference over the last `period` pairs, its pair counts "
                    "kept incrementally (O(period) per step).",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    struct Pair {
        double x;
        double y;
    };

    static Result<KendallTau, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "Kendall tau needs period >= 2")) return Err<IndicatorError>{*e};
        return KendallTau{InputRing<Pair>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double x, double y) {
        if (window.full()) {
            const Pair old = window.front();
            // Runs while the oldest entry is still at index 0; starting at 1 avoids comparing it
            // with itself.
            for (std::size_t i = 1; i < window.size(); ++i) count(old, window[i], -1);
        }
        const Pair now{x, y};
        // In a full window index 0 is about to be dropped, so the new entry skips it: period 5
        // takes out 4 comparisons and adds 4.
        for (std::size_t i = window.full() ? 1 : 0; i < window.size(); ++i) count(now, window[i], 1);
        window.push(now);
        if (!window.full()) return std::nullopt;
        const double n = static_cast<double>(period), p = n * (n - 1.0) / 2.0;
        // Period 4 has p = 6; one tie in x and none in y give d = 30, and 4 concordant against 1
        // discordant give 3 / sqrt(30), about 0.55.
        const double d = (p - static_cast<double>(ties_x)) * (p - static_cast<double>(ties_y));
        // Zero when every pair ties in x or in y, as with a constant series.
        if (d == 0.0) return 0.0;
        const double t = static_cast<double>(concordant - discordant) / std::sqrt(d);
        // Rounding in the root or the division could push a perfect ordering just past 1.
        return t < -1.0 ? -1.0 : (t > 1.0 ? 1.0 : t);
    }
    uint64_t warmup() const { return period; }

    // A pair tied in both series raises both tie counts. Comparing the signs of the differences,
    // not their product, keeps tiny differences from underflowing to 0.
    void count(const Pair& a, const Pair& b, int64_t by) {
        if (b.x == a.x) {
            ties_x += by;
            if (b.y == a.y) ties_y += by;
        } else if (b.y == a.y) {
            ties_y += by;
        } else if ((b.x - a.x > 0.0) == (b.y - a.y > 0.0)) {
            concordant += by;
        } else {
            discordant += by;
        }
    }

    InputRing<Pair> window;
    uint64_t period;
    int64_t concordant = 0;
    int64_t discordant = 0;
    int64_t ties_x = 0;
    int64_t ties_y = 0;

    // The counts are those of the pairs held, counted afresh on a restore:
    // as much work as the steps that filled the window did.
    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period);
        v(concordant, discordant, ties_x, ties_y);
        if constexpr (V::loading) {
            KendallTau held{window, period};
            for (std::size_t i = 0; i < window.size(); ++i)
                for (std::size_t j = i + 1; j < window.size(); ++j) held.count(window[i], window[j], 1);
            v.check(held.concordant == concordant && held.discordant == discordant && held.ties_x == ties_x &&
                        held.ties_y == ties_y,
                    "pair counts unlike the pairs held");
        }
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(KendallTau);
