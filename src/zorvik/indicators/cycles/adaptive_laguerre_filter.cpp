/*
 * Smooths the close with four chained recursive stages whose factor follows how far the close
 * strays from the previous output. Each step places the newest error within the range of recent
 * errors, takes the median of up to five such positions as the factor and advances the stages with
 * it. Stages, factor, medians and output are worked out on copies and stored together, once the
 * stages are known to be finite.
 */
#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct AdaptiveLaguerreFilter {
    static constexpr Facts facts{
        .computes = "Adaptive Laguerre filter: a four-stage Laguerre filter whose factor is the median of the last "
                    "five normalised tracking errors.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "tracking errors in the range, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    // The last five values, newest last, and their median.
    struct MedianOfFive {
        double v[5] = {};
        std::size_t n = 0;

        void push(double x) {
            if (n < 5) {
                v[n++] = x;
                return;
            }
            for (std::size_t i = 0; i + 1 < 5; ++i) v[i] = v[i + 1];
            v[4] = x;
        }

        // Sorts by insertion into a scratch array, because v must keep arrival order for push.
        // Needs at least one value, as n = 0 would index s[-1]; step calls it right after a push.
        // Four values 0.1, 0.2, 0.4, 0.9 give 0.3.
        double median() const {
            double s[5];
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t j = i;
                while (j > 0 && total_order_key(s[j - 1]) > total_order_key(v[i])) {
                    s[j] = s[j - 1];
                    --j;
                }
                s[j] = v[i];
            }
            if (n % 2 == 1) return s[n / 2];
            return overflow_safe_midpoint(s[n / 2 - 1], s[n / 2]);
        }

        template <class V>
        void zv_fields(V& f) {
            f(v, n);
            // median reads n entries, so a larger count would run past both arrays.
            f.check(n <= 5, "more values than the median holds");
        }
    };

    struct Stages {
        double l[4];
        double filter;

        bool finite() const {
            return std::isfinite(l[0]) && std::isfinite(l[1]) && std::isfinite(l[2]) && std::isfinite(l[3]) &&
                   std::isfinite(filter);
        }
    };

    // The four Laguerre stages after close x with factor alpha, from stages l.
    static Stages advance(const double (&l)[4], double x, double alpha) {
        double g = 1.0 - alpha;
        Stages s;
        // Every later stage needs the old and the new value of the one before it, so results go to
        // s and l stays untouched. With alpha 1, g is 0 and the stages become a plain delay line.
        s.l[0] = x * alpha + g * l[0];
        s.l[1] = g * l[1] + (l[0] - g * s.l[0]);
        s.l[2] = g * l[2] + (l[1] - g * s.l[1]);
        s.l[3] = g * l[3] + (l[2] - g * s.l[2]);
        // Weights 1, 2, 2, 1 add up to 6, so equal stages return their own value.
        s.filter = ((s.l[0] + (s.l[1] + s.l[1])) + (s.l[2] + s.l[2]) + s.l[3]) / 6.0;
        return s;
    }

    static Result<AdaptiveLaguerreFilter, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        AdaptiveLaguerreFilter t;
        t.errors = WindowExtremes(static_cast<std::size_t>(a.n(0)));
        t.period = a.n(0);
        return t;
    }
    std::optional<double> step(double x) {
        // The first close has no earlier output to miss, so its error is 0.
        double err = last ? std::fabs(x - *last) : 0.0;
        if (!std::isfinite(err)) return std::nullopt;

        errors.push(err);
        double next_alpha = alpha;
        MedianOfFive next_medians = medians;
        double range = errors.highest() - errors.lowest();
        // Errors of 1, 3 and then 2 place the newest at (2 - 1) / 2 = 0.5. When all errors are
        // equal there is no range to divide by, and the previous factor stands.
        if (range > 0.0) {
            next_medians.push((err - errors.lowest()) / range);
            next_alpha = next_medians.median();
        }
        double start[4];
        for (int i = 0; i < 4; ++i) start[i] = last ? l[i] : x;
        Stages next = advance(start, x, next_alpha);
        // Stages left near the largest double by extreme closes can overflow
        // on every later step; the filter then restarts from the close
        // instead of freezing.
        if (!next.finite()) {
            for (double& v : start) v = x;
            next = advance(start, x, next_alpha);
            // The error is already in the window here, but the stages, factor, medians and last
            // output keep their previous values.
            if (!next.finite()) return std::nullopt;
        }
        std::copy(next.l, next.l + 4, l);
        alpha = next_alpha;
        medians = next_medians;
        last = next.filter;
        if (!errors.full()) return std::nullopt;
        return next.filter;
    }
    uint64_t warmup() const { return period; }

    std::optional<double> last;
    WindowExtremes errors;
    uint64_t period = 1;
    double l[4] = {0.0, 0.0, 0.0, 0.0};
    double alpha = 1.0;
    MedianOfFive medians;

    ZV_FIELDS(last, errors, period, l, alpha, medians)
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdaptiveLaguerreFilter);
