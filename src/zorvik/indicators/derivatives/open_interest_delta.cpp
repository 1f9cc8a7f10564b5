/*
 * Subtracts the previous tick's open interest from the current one, remembering one value between
 * ticks.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct OpenInterestDelta {
    static constexpr Facts facts{
        .computes = "Open-interest delta: the change in open interest since the previous tick.",
        .reads = Reads::Deriv,
        .first = "at the second derivatives tick",
    };

    static Result<OpenInterestDelta, IndicatorError> create(const Args&) { return OpenInterestDelta{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const double oi = in.deriv->open_interest;
        std::optional<double> v;
        // The difference is taken before prev is overwritten: 100 then 90 gives -10. The first
        // tick just fills prev.
        if (prev) v = oi - *prev;
        prev = oi;
        return v;
    }
    uint64_t warmup() const { return 2; }

    std::optional<double> prev;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OpenInterestDelta);
