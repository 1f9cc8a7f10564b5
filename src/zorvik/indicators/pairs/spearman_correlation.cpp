#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct SpearmanCorrelation {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Spearman correlation: the correlation of the ranks of the close and of the reference over the "
                    "last `period` pairs (ties share their average rank).",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "pairs in the window, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    struct Pair {
        double x;
        double y;
    };

    static Result<SpearmanCorrelation, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 2, "spearman correlation needs period >= 2"))
            return Err<IndicatorError>{*e};
        return SpearmanCorrelation{InputRing<Pair>(static_cast<std::size_t>(a.n(0))), a.n(0), {}, {}, {}};
    }
    // Sorts the window's values each ready step (O(n log n)); the scratch
    // arrays are sized once, when the window first fills.
    std::optional<double> step(double x, double y) {
        window.push(Pair{x, y});
        if (!window.full()) return std::nullopt;
        const std::size_t n = window.size();
        if (order.size() != n) {
            order.resize(n);
            rx.resize(n);
            ry.resize(n);
        }
        rank(&Pair::x, rx);
        rank(&Pair::y, ry);
        const double nn = static_cast<double>(n);
        double mx = 0.0, my = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            mx += rx[i];
            my += ry[i];
        }
        mx /= nn;
        my /= nn;
        double vx = 0.0, vy = 0.0, c = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            vx += (rx[i] - mx) * (rx[i] - mx);
            vy += (ry[i] - my) * (ry[i] - my);
            c += (rx[i] - mx) * (ry[i] - my);
        }
        const double v = (vx / nn) * (vy / nn);
        if (v == 0.0) return 0.0;
        const double r = (c / nn) / std::sqrt(v);
        return r < -1.0 ? -1.0 : (r > 1.0 ? 1.0 : r);
    }
    uint64_t warmup() const { return period; }

    // Ranks of one series by the IEEE total order, stable; equal values share
    // the average of their 1-based ranks.
    void rank(double Pair::*field, std::vector<double>& ranks) {
        const std::size_t n = window.size();
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return total_order_key(window[a].*field) < total_order_key(window[b].*field);
        });
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            const int64_t key = total_order_key(window[order[i]].*field);
            while (j < n && total_order_key(window[order[j]].*field) == key) ++j;
            const double r = static_cast<double>(i + 1 + j) * 0.5;
            for (std::size_t k = i; k < j; ++k) ranks[order[k]] = r;
            i = j;
        }
    }

    InputRing<Pair> window;
    uint64_t period;
    std::vector<std::size_t> order;
    std::vector<double> rx;
    std::vector<double> ry;

    // The scratch lists' values are refilled before they are read; a step
    // relies only on their being sized together, to the full window.
    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period);
        v(order, rx, ry);
        v.check(rx.size() == order.size() && ry.size() == order.size() && (order.empty() || order.size() == period),
                "rank scratch of another length than the window");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(SpearmanCorrelation);
