// A rolling window with a fixed weight for each position (oldest first), for
// moving averages whose weights are not a running sum (sine, Gaussian).
#pragma once

#include <cstddef>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

// The weight table grows with the window: weight i is asked for only when
// the window first holds i + 1 values, so a long period costs memory only
// once the data is there. The raw weights are summed in position order from
// -0.0.
class WeightedWindow {
public:
    explicit WeightedWindow(std::size_t length = 1) : window_(length), weights_(length) {}

    // Appends x (the oldest value leaves a full window); `weight(i)` gives the
    // weight of position i. True when the window is full.
    template <class WeightOf>
    bool push(double x, WeightOf&& weight) {
        window_.push(x);
        if (weights_.size() < window_.size()) {
            double w = weight(weights_.size());
            weights_.push(w);
            weight_sum_ = weight_sum_ + w;
        }
        return window_.full();
    }

    // Divides every weight by the weight sum (once the table is complete).
    void normalize_weights() {
        for (std::size_t i = 0; i < weights_.size(); ++i) weights_[i] = weights_[i] / weight_sum_;
    }

    // Sum of weight i * value i from the oldest position, starting at `start`.
    double weighted_sum(double start) const {
        double acc = start;
        for (std::size_t i = 0; i < window_.size(); ++i) acc += weights_[i] * window_[i];
        return acc;
    }

    bool full() const { return window_.full(); }
    bool weights_complete() const { return weights_.full(); }
    double weight_sum() const { return weight_sum_; }

private:
    Ring<double> window_;
    Ring<double> weights_;  // position weights, filled once
    double weight_sum_ = -0.0;
    ZV_FIELDS(window_, weights_, weight_sum_)
};

}  // namespace zorvik
