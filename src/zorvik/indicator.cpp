#include "zorvik/indicator.h"

#include <limits>

#include "zorvik/windows/growth.h"

namespace zorvik {

void StreamingIndicator::run(const RunSteps& block, RunColumns& cols) {
    const std::span<const StepInput> steps = block.steps;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (std::optional<double> v = update(steps[i])) {
            cols.has_value = true;
            cols.carried = *v;
        }
        double* row = cols.rows + i * cols.stride;
        if (cols.value != RunColumns::kNone) row[cols.value] = cols.has_value ? cols.carried : nan;
        if (cols.outputs.empty()) continue;
        // outputs() is empty until the first productive update.
        std::span<const OutputPair> outs = outputs();
        for (std::size_t k = 0; k < cols.outputs.size(); ++k) {
            if (cols.outputs[k] == RunColumns::kNone) continue;
            row[cols.outputs[k]] = k < outs.size() ? outs[k].value : nan;
        }
    }
}

std::size_t windows_owing_growth() noexcept { return detail::windows_owing.load(std::memory_order_relaxed); }

}  // namespace zorvik
