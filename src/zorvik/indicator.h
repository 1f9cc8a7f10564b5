// The streaming indicator interface every indicator type implements.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "zorvik/market.h"

namespace zorvik {

// One named secondary value. The name is a static text of the type.
struct OutputPair {
    const char* name;
    double value;
};

class StreamingIndicator {
public:
    virtual ~StreamingIndicator() = default;

    // One step. Returns the value for this step, or nothing while warming up
    // or when the input is unusable (then the state is left unchanged).
    virtual std::optional<double> update(const StepInput& input) = 0;

    // Named values of the last update that returned a value, in the type's
    // fixed order. A view into the indicator's own storage: valid until the
    // next update.
    virtual std::span<const OutputPair> outputs() const { return {}; }

    // Inputs needed before the first value.
    virtual std::size_t warmup_period() const { return 1; }

    // An independent copy in the same state; the next update of either gives
    // what the next update of the original would have given. Throws
    // std::bad_alloc when memory runs out.
    virtual std::unique_ptr<StreamingIndicator> clone() const = 0;

    // Whether an update may allocate other than through the windows' growth
    // ahead (zorvik/windows/growth.h), so that running out of memory can stop
    // it halfway.
    virtual bool step_allocates() const { return false; }
};

// Windows (and copies of them) that could not take their room ahead of the
// data and have not grown since: while any owes, the next update of the
// indicator holding one may allocate, and so fail halfway.
std::size_t windows_owing_growth() noexcept;

}  // namespace zorvik
