/*
 * Estimates the close's part in price discovery by regressing the changes of both series on a
 * constant, their last gap and their previous changes. step turns successive pairs into records,
 * and share refits both regressions over all held records. The residual variances and the two gap
 * coefficients give an upper and a lower bound, whose midpoint is the result. A singular fit or an
 * unusable variance gives the neutral 0.5.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct HasbrouckInformationShare {
    static constexpr Facts facts{
        .computes = "Hasbrouck information share of the close: its share of price discovery in a two-series "
                    "error-correction model, the midpoint of its upper and lower bounds.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "error-correction records, 6 to MAX_PERIOD"}},
        .first = "at step period + 2",
    };

    struct Record {
        double dc, dr, z, dc_prev, dr_prev;
    };
    struct Pair {
        double c, r;
    };

    static Result<HasbrouckInformationShare, IndicatorError> create(const Args& a) {
        if (auto e = check_period_at_least(a, 0, 6, "information share needs period >= 6")) return Err<IndicatorError>{*e};
        return HasbrouckInformationShare{InputRing<Pair>(2), Ring<Record>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }

    std::optional<double> step(double x, double y) {
        if (!recent.full()) {
            recent.push(Pair{x, y});
            return std::nullopt;
        }
        // Read before the new pair is pushed, since that push drops the older of the two.
        const Pair p1 = recent[1], p2 = recent[0];  // one and two steps back
        // Closes 10, 11, 13 with references 10, 10, 12 give dc 2, dr 2, z 1, dc_prev 1 and dr_prev
        // 0.
        entries.push(Record{x - p1.c, y - p1.r, p1.c - p1.r, p1.c - p2.c, p1.r - p2.r});
        recent.push(Pair{x, y});
        if (!entries.full()) return std::nullopt;
        return share();
    }
    // Two pairs fill recent and the third makes the first record, so the period-th record comes at
    // step period + 2.
    uint64_t warmup() const { return period + 2; }

    double share() const {
        Matrix4 a{};
        Vector4 b1{}, b2{};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Record& e = entries[i];
            const double row[4] = {1.0, e.z, e.dc_prev, e.dr_prev};
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) a[r][c] += row[r] * row[c];
                b1[r] += row[r] * e.dc;
                b2[r] += row[r] * e.dr;
            }
        }
        const auto c1 = solve_linear_4x4(a, b1);
        const auto c2 = solve_linear_4x4(a, b2);
        if (!c1 || !c2) return 0.5;
        const double n = static_cast<double>(entries.size());
        double s11 = 0.0, s22 = 0.0, s12 = 0.0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Record& e = entries[i];
            const double e1 = e.dc - ((*c1)[0] + (*c1)[1] * e.z + (*c1)[2] * e.dc_prev + (*c1)[3] * e.dr_prev);
            const double e2 = e.dr - ((*c2)[0] + (*c2)[1] * e.z + (*c2)[2] * e.dc_prev + (*c2)[3] * e.dr_prev);
            s11 += e1 * e1;
            s22 += e2 * e2;
            s12 += e1 * e2;
        }
        s11 /= n;
        s22 /= n;
        s12 /= n;
        const double g1 = (*c1)[1], g2 = (*c2)[1];
        // These weights are orthogonal to the gap coefficients (g1 * psi1 + g2 * psi2 = 0), and v
        // is the variance of the residuals combined with them.
        const double psi1 = g2, psi2 = -g1;
        const double v = g2 * g2 * s11 + g1 * g1 * s22 - 2.0 * g1 * g2 * s12;
        if (!(v > 0.0)) return 0.5;
        const double sd1 = std::sqrt(s11), sd2 = std::sqrt(s22);
        // Ordering the close first credits it with the shocks both series share. w_root orders the
        // reference first, so l is what remains for the close; with s12 = 0 the two bounds agree.
        const double u_root = psi1 * sd1 + psi2 * s12 / sd1;
        double u = u_root * u_root / v;
        if (u > 1.0) u = 1.0;
        const double w_root = psi1 * s12 / sd2 + psi2 * sd2;
        double l = 1.0 - w_root * w_root / v;
        l = l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l);
        const double m = overflow_safe_midpoint(u, l);
        // A series with no residual makes 0 / 0 above; the NaN passes through both clamps and
        // becomes 0.5 here.
        return std::isfinite(m) ? m : 0.5;
    }

    InputRing<Pair> recent;     // the last two pairs, oldest first
    Ring<Record> entries;  // the last `period` records
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HasbrouckInformationShare);
