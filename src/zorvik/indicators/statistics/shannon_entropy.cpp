#include <algorithm>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct ShannonEntropy {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Shannon entropy, in bits, of a histogram of the last `period` closes in `bins` equal bins "
                    "between the window's lowest and highest close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, at least 1 (no upper bound: the window grows with the data)"},
                   {ParamKind::Int, "bins", "histogram bins, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<ShannonEntropy, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        if (a.n(1) < 2) return Err<IndicatorError>{invalid_period("Shannon entropy needs bins >= 2")};
        if (a.n(1) > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return ShannonEntropy{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0), a.n(1)};
    }

    // The bin of every close is found and the bins sorted, so the counts
    // are read off in ascending bin order without a count array of `bins`
    // entries: the step costs O(period log period) and allocates nothing
    // once the first full window has sized the scratch.
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        const std::size_t n = window.size();
        double lo = window[0], hi = window[0];
        for (std::size_t i = 1; i < n; ++i) {
            if (window[i] < lo) lo = window[i];
            if (window[i] > hi) hi = window[i];
        }
        if (hi <= lo) return 0.0;
        const double width = (hi - lo) / static_cast<double>(bins);
        slots.resize(n);
        for (std::size_t i = 0; i < n; ++i) slots[i] = bin_of(window[i], lo, width);
        std::sort(slots.begin(), slots.end());
        const double total = static_cast<double>(period);
        double sum = 0.0;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i;
            while (j < n && slots[j] == slots[i]) ++j;
            double p = static_cast<double>(j - i) / total;
            sum += p * std::log2(p);
            i = j;
        }
        return -sum;
    }
    uint64_t warmup() const { return period; }

    // min(bins - 1, trunc((x - lo) / width)), negative results taken as 0.
    // A quotient that is NaN or beyond the last bin (a width that underflowed
    // to 0, or a range beyond the double range) is settled before any
    // conversion to an integer.
    uint64_t bin_of(double x, double lo, double width) const {
        double q = (x - lo) / width;
        if (!(q > 0.0)) return 0;
        if (q >= static_cast<double>(bins - 1)) return bins - 1;
        return static_cast<uint64_t>(q);
    }

    Ring<double> window;
    uint64_t period;
    uint64_t bins;
    std::vector<uint64_t> slots{};

    // The slots are refilled before they are read; a step sizes them to the
    // full window.
    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period, bins);
        v(slots);
        v.check(slots.empty() || slots.size() == period, "bin scratch of another length than the window");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(ShannonEntropy);
