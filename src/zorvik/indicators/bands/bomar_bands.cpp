#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct BomarBands {
    static constexpr Facts facts{
        .computes = "Bomar bands: the mean of the last `period` closes plus and minus the coverage quantile of the "
                    "closes' relative deviations from it, times the mean's magnitude.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "coverage", "share of the closes inside the bands, in (0, 1]"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<BomarBands, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        double c = a.f(1);
        if (!std::isfinite(c) || !(c > 0.0) || c > 1.0)
            return Err<IndicatorError>{invalid_parameter("bomar bands coverage must be a finite value in (0.0, 1.0]")};
        return BomarBands{SortedWindow(static_cast<std::size_t>(a.n(0))), {}, c};
    }

    // The mean is summed over the window in arrival order and the deviations
    // from it are laid out afresh on every step: both are whole-window by
    // definition.
    std::optional<double> step(double close, Outs<3>& out) {
        // Room for the deviations of a full window, taken a step ahead (see
        // windows/growth.h).
        if (window.size() + 1 >= window.length()) deviations.ensure(window.length());
        window.push(close);
        if (window.size() + 1 >= window.length()) deviations.ensure_ahead(window.length());
        if (!window.full()) return std::nullopt;
        const Ring<double>& ring = window.window();
        const std::size_t n = ring.size();
        double total = -0.0;
        for (std::size_t i = 0; i < n; ++i) total += ring[i];
        double mean = total / static_cast<double>(n);
        relative_deviations(window.sorted(), mean, deviations.values());
        return publish_channel(out, around(mean, std::fabs(mean) * sorted_quantile(deviations.values(), coverage)));
    }
    uint64_t warmup() const { return window.length(); }

    // |(v - mean) / |mean|| of every value, ascending: the values below the
    // mean walked downward and the others upward, merged (the lower side first
    // on a tie). All zeros for a zero mean.
    static void relative_deviations(std::span<const double> sorted, double mean, std::vector<double>& out) {
        out.clear();
        const std::size_t n = sorted.size();
        if (mean == 0.0) {
            out.assign(n, 0.0);
            return;
        }
        const double scale = std::fabs(mean);
        auto dev = [&](std::size_t i) { return std::fabs((sorted[i] - mean) / scale); };
        // The values below the mean (ordinary comparison), by halving.
        const std::size_t split = static_cast<std::size_t>(
            std::partition_point(sorted.begin(), sorted.end(), [mean](double v) { return v < mean; }) - sorted.begin());
        std::size_t left = split;
        std::size_t right = split;
        while (left > 0 || right < n) {
            if (right == n || (left > 0 && !(total_order_key(dev(right)) < total_order_key(dev(left - 1))))) {
                out.push_back(dev(left - 1));
                --left;
            } else {
                out.push_back(dev(right));
                ++right;
            }
        }
    }

    SortedWindow window;
    Scratch deviations;
    double coverage;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BomarBands);
