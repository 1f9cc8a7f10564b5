// The MESA adaptive moving average step shared by MAMA and FAMA: the Hilbert
// front end measures the dominant cycle of the input, and the rate of change
// of the cycle's phase sets the smoothing factor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "zorvik/kit/fields.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {

class MesaState {
public:
    static constexpr std::size_t kWarmup = 33;

    // Requires 0 < slow_limit <= fast_limit <= 1.
    static Result<MesaState, IndicatorError> create(double fast_limit, double slow_limit);

    // (mama, fama) from the 33rd finite input on; nothing for a non-finite x.
    std::optional<std::pair<double, double>> update(double x);

private:
    MesaState(double fast_limit, double slow_limit) : fast_limit_(fast_limit), slow_limit_(slow_limit) {}

    HilbertFrontEnd front_;
    double fast_limit_;
    double slow_limit_;
    double phase_ = 0.0;  // degrees
    double mama_ = 0.0;
    double fama_ = 0.0;
    ZV_FIELDS(front_, fast_limit_, slow_limit_, phase_, mama_, fama_)
};

}  // namespace zorvik
