/*
 * Estimates how far the mid moves per unit of signed trade size, as a regression slope over a
 * sliding window. step reads one mid and hands it with the trades to on_trade, which forms a pair
 * of size and mid change and updates four running sums as pairs leave and enter. The sums are
 * taken relative to a shift, and rebase rebuilds both from the window at regular intervals so that
 * rounding cannot build up.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/book_measures.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct KylesLambda {
    static constexpr Facts facts{
        .computes = "Kyle's lambda: the regression slope of mid changes on signed trade sizes over the last "
                    "`window` trades.",
        .reads = Reads::TradesBook,
        .params = {{ParamKind::Int, "window", "trades in the regression, 2 to MAX_PERIOD"}},
        .first = "at trade window + 1",
    };

    struct Pair {
        double q;   // signed size
        double dm;  // mid change
    };

    static Result<KylesLambda, IndicatorError> create(const Args& a) {
        const uint64_t n = a.n(0);
        // A slope needs two points, and this test comes first so that 0 and 1 get the specific
        // message.
        if (n < 2) return Err<IndicatorError>{invalid_period("kyle's lambda needs window >= 2")};
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return KylesLambda{std::nullopt, Ring<Pair>(static_cast<std::size_t>(n)), n};
    }
    std::optional<double> step(const StepInput& in) {
        if (in.trades.empty()) return std::nullopt;
        const auto mid = reference_mid(in);
        if (!mid) return std::nullopt;
        return last_trade_result(in.trades, [this, m = *mid](const TradePrint& t) { return on_trade(t, m); });
    }
    uint64_t warmup() const { return n + 1; }

    std::optional<double> on_trade(const TradePrint& t, double mid) {
        // The first trade has no earlier mid to form a change with, so it only stores one; this is
        // why warmup is n + 1.
        if (!prev_mid) {
            prev_mid = mid;
            return std::nullopt;
        }
        const Pair p{t.side == Side::Buy ? t.size : -t.size, mid - *prev_mid};
        // Trades of one step share a mid, so from the second of them on the mid change is 0.
        prev_mid = mid;
        // The oldest pair is subtracted before push displaces it, and under the same shift it was
        // summed with.
        if (window.full()) {
            const Pair& o = window.front();
            const double u = o.q - shift.q, v = o.dm - shift.dm;
            sum_dq -= u;
            sum_dm -= v;
            sum_dq_sq -= u * u;
            sum_dq_dm -= u * v;
        }
        window.push(p);
        // The first pair serves as shift until the first rebase. Subtracting a constant leaves
        // covariance and variance unchanged, so the shift affects rounding, not the slope.
        if (!shift_set) {
            shift = p;
            shift_set = true;
        }
        const double u = p.q - shift.q, v = p.dm - shift.dm;
        sum_dq += u;
        sum_dm += v;
        sum_dq_sq += u * u;
        sum_dq_dm += u * v;
        // This runs after the push, so the first rebase falls on the n-th pair, just as the window
        // fills.
        if (++since_rebase >= n) rebase();
        if (!window.full()) return std::nullopt;
        const double nn = static_cast<double>(n);
        const double mq = sum_dq / nn;
        double var = sum_dq_sq / nn - mq * mq;
        // The negated test turns NaN as well as a negative rounding result into 0. Equal sizes
        // throughout leave no slope to fit, and the result is then 0.
        if (!(var > 0.0)) var = 0.0;
        if (var == 0.0) return 0.0;
        // Pairs (1, 0.1) and (3, 0.5) with shift (2, 0.3) give a covariance of 0.4 / 2 = 0.2 and a
        // variance of 2 / 2 = 1, so the slope is 0.2.
        return (sum_dq_dm / nn - mq * sum_dm / nn) / var;
    }

    // The shift moves to the window's mean pair and the sums are recomputed.
    void rebase() {
        const double count = static_cast<double>(window.size());
        double sq = -0.0, sdm = -0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            sq += window[i].q;
            sdm += window[i].dm;
        }
        shift = Pair{sq / count, sdm / count};
        // Sums made under the old shift do not fit the new one, so they are rebuilt rather than
        // adjusted.
        sum_dq = sum_dm = sum_dq_sq = sum_dq_dm = 0.0;
        for (std::size_t i = 0; i < window.size(); ++i) {
            const double u = window[i].q - shift.q, v = window[i].dm - shift.dm;
            sum_dq += u;
            sum_dm += v;
            sum_dq_sq += u * u;
            sum_dq_dm += u * v;
        }
        since_rebase = 0;
    }

    std::optional<double> prev_mid;
    Ring<Pair> window;
    uint64_t n;
    // The four sums below hold values less this shift; changing one without the others breaks the
    // slope.
    Pair shift{0.0, 0.0};
    bool shift_set = false;
    double sum_dq = 0.0;
    double sum_dm = 0.0;
    double sum_dq_sq = 0.0;
    double sum_dq_dm = 0.0;
    uint64_t since_rebase = 0;

    template <class V>
    void zv_fields(V& v) {
        v(prev_mid, window);
        v.same(n);
        v(shift, shift_set, sum_dq, sum_dm, sum_dq_sq, sum_dq_dm, since_rebase);
        // on_trade resets the count as soon as it reaches n, so between trades it stays below n.
        v.check(since_rebase < n, "a rebasing count beyond the window");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(KylesLambda);
