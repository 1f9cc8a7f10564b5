/*
 * Keeps the last highs, lows and volumes in three rings and maintains running sums over them, so
 * most steps cost the same whatever the period. Each step takes out the leaving bar, adds the new
 * one, and divides the sums once the rings are full. The sums are periodically rebuilt from the
 * rings to shed rounding error.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct VolumeWeightedSr {
    static constexpr Facts facts{
        .computes = "Volume-weighted support and resistance: the volume-weighted mean low and high of the last "
                    "`period` bars (the plain means when they hold no volume).",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars weighted, 1 to MAX_PERIOD"}},
        .outputs = {"support", "resistance"},
        .first = "at the period-th bar",
    };

    static Result<VolumeWeightedSr, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        const auto n = static_cast<std::size_t>(a.n(0));
        return VolumeWeightedSr{Ring<double>(n), Ring<double>(n), Ring<double>(n), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        // The three rings share one capacity and are pushed together, so one full test serves for
        // all. The oldest bar must be read and subtracted before the pushes below displace it.
        if (highs.full()) {
            const double h = highs.front(), l = lows.front(), v = volumes.front();
            sum_high_volume = sum_high_volume - h * v;
            sum_low_volume = sum_low_volume - l * v;
            sum_volume = sum_volume - v;
            sum_high = sum_high - h;
            sum_low = sum_low - l;
            if (v != 0.0) --with_volume;
        }
        highs.push(b.high);
        lows.push(b.low);
        volumes.push(b.volume);
        sum_high_volume = sum_high_volume + b.high * b.volume;
        sum_low_volume = sum_low_volume + b.low * b.volume;
        sum_volume = sum_volume + b.volume;
        sum_high = sum_high + b.high;
        sum_low = sum_low + b.low;
        if (b.volume != 0.0) ++with_volume;
        // Runs after the pushes so that the rebuilt sums include the new bar. One pass over the
        // rings per period bars keeps the average cost of a step constant.
        if (++since_resum >= period) resum();
        if (!highs.full()) return std::nullopt;
        // A window without volume is recognised by its count, not by a volume
        // sum that the bars which left may have left a hair above zero.
        if (with_volume > 0 && sum_volume > 0.0) {
            // Lows 10 and 20 with volumes 1 and 3 give 70 / 4 = 17.5, against a plain mean of 15.
            // The sum test keeps the divisor positive even if rounding has worn a tiny true sum
            // down to zero.
            out.set<0>(sum_low_volume / sum_volume);
            out.set<1>(sum_high_volume / sum_volume);
        } else {
            // Only full windows get here, so the number of bars held equals period.
            const double n = static_cast<double>(period);
            out.set<0>(sum_low / n);
            out.set<1>(sum_high / n);
        }
        return out[0];
    }
    uint64_t warmup() const { return period; }

    // The five sums recomputed over the windows, oldest to newest, from -0.0.
    void resum() {
        // -0.0 is the exact identity of addition: starting from 0.0 would turn a sum of negative
        // zeros into positive zero.
        sum_high_volume = sum_low_volume = sum_volume = sum_high = sum_low = -0.0;
        for (std::size_t i = 0; i < highs.size(); ++i) {
            sum_high_volume += highs[i] * volumes[i];
            sum_low_volume += lows[i] * volumes[i];
            sum_volume += volumes[i];
            sum_high += highs[i];
            sum_low += lows[i];
        }
        since_resum = 0;
    }

    Ring<double> highs;
    Ring<double> lows;
    Ring<double> volumes;
    uint64_t period;
    double sum_high_volume = 0.0;
    double sum_low_volume = 0.0;
    double sum_volume = 0.0;
    double sum_high = 0.0;
    double sum_low = 0.0;
    uint64_t since_resum = 0;
    uint64_t with_volume = 0;  // bars held whose volume is not zero

    // Visits the state and checks that its parts agree, since step relies on rings of equal length
    // and on counters that match their contents.
    template <class V>
    void zv_fields(V& v) {
        v(highs, lows, volumes);
        v.same(period);
        v(sum_high_volume, sum_low_volume, sum_volume, sum_high, sum_low, since_resum, with_volume);
        uint64_t held = 0;
        // Recounts with the same non-zero test that step uses, so the two counts can be compared
        // exactly.
        volumes.for_each([&](double x) { held += x != 0.0; });
        v.check(lows.size() == highs.size() && volumes.size() == highs.size(), "bar windows of different lengths");
        // Holds between steps because step calls resum, which resets the count, as soon as it
        // reaches period.
        v.check(since_resum < period, "a re-summing count beyond the period");
        v.check(with_volume == held, "a count of bars with volume unlike the bars held");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeWeightedSr);
