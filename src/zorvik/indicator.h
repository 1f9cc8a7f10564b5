// The streaming indicator interface every indicator type implements.
#pragma once

#include <cstddef>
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
};

// Fixed storage for a type's named outputs: the list of the last productive
// update, replaced whole by the next one.
template <std::size_t N>
class OutputList {
public:
    void clear() { n_ = 0; }
    void push(const char* name, double value) { items_[n_++] = OutputPair{name, value}; }
    std::span<const OutputPair> view() const { return {items_, n_}; }
    std::size_t size() const { return n_; }

private:
    OutputPair items_[N > 0 ? N : 1] = {};
    std::size_t n_ = 0;
};

}  // namespace zorvik
