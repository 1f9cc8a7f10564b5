#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct UltimateOscillator {
    static constexpr Facts facts{
        .computes = "Ultimate oscillator: buying pressure over true range across three windows, weighted 4, 2 and 1 "
                    "in parameter order.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "short", "first window, weight 4, at least 1; below 2^64"},
                   {ParamKind::Int, "middle", "second window, weight 2, at least 1; below 2^64"},
                   {ParamKind::Int, "long",
                    "third window, weight 1, at least 1; below 2^64 (no MAX_PERIOD bound: the windows grow with "
                    "the data)"}},
        .first = "at bar max(short, middle, long) + 1",
    };

    static Result<UltimateOscillator, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        uint64_t longest = a.n(0);
        if (a.n(1) > longest) longest = a.n(1);
        if (a.n(2) > longest) longest = a.n(2);
        // The warm-up is longest + 1: a longest window that leaves no room
        // for it is refused rather than wrapped.
        if (longest == UINT64_MAX) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        UltimateOscillator t;
        t.pressure = Ring<Pair>(static_cast<std::size_t>(longest));
        t.periods[0] = a.n(0);
        t.periods[1] = a.n(1);
        t.periods[2] = a.n(2);
        t.longest = longest;
        return t;
    }
    std::optional<double> step(const CheckedCandle& bar) {
        if (!prev_close) {
            prev_close = bar.close;
            return std::nullopt;
        }
        double low = bar.low < *prev_close ? bar.low : *prev_close;
        double high = bar.high > *prev_close ? bar.high : *prev_close;
        Pair p{bar.close - low, high - low};
        prev_close = bar.close;
        for (int i = 0; i < 3; ++i) {
            sums[i].bp = sums[i].bp + p.bp;
            sums[i].tr = sums[i].tr + p.tr;
            if (p.tr != 0.0) ++ranging[i];
            // The pair `period` places behind the new one leaves this window.
            if (pressure.size() >= periods[i]) {
                const Pair& old = pressure.from_back(static_cast<std::size_t>(periods[i] - 1));
                sums[i].bp = sums[i].bp - old.bp;
                sums[i].tr = sums[i].tr - old.tr;
                if (old.tr != 0.0) --ranging[i];
            }
        }
        pressure.push(p);
        if (++count < longest) return std::nullopt;
        // A window without range has no buying pressure either (0 <= bp <=
        // tr): its ratio takes the neutral value, whatever residue the
        // running sums kept.
        bool flat[3];
        for (int i = 0; i < 3; ++i) flat[i] = ranging[i] == 0 || sums[i].tr == 0.0;
        double t1 = flat[0] ? 2.0 : 4.0 * (sums[0].bp / sums[0].tr);
        double r2 = sums[1].bp / sums[1].tr;
        double t2 = flat[1] ? 1.0 : r2 + r2;
        double t3 = flat[2] ? 0.5 : sums[2].bp / sums[2].tr;
        last = (((t1 + t2) + t3) * 100.0) / 7.0;
        return last;
    }
    uint64_t warmup() const { return longest + 1; }

    struct Pair {
        double bp = 0.0;  // buying pressure
        double tr = 0.0;  // true range
    };

    std::optional<double> prev_close;
    std::optional<double> last;
    Ring<Pair> pressure;  // the newest `longest` pairs; grows with the data
    uint64_t periods[3] = {1, 1, 1};
    uint64_t longest = 1;
    Pair sums[3];
    uint64_t ranging[3] = {0, 0, 0};  // pairs of each window with a non-zero true range
    uint64_t count = 0;

    template <class V>
    void zv_fields(V& v) {
        v(prev_close, last, pressure);
        v.same(periods);
        v.same(longest);
        v(sums, ranging, count);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(UltimateOscillator);
