// The split every block step (a type's step_closes, see kit/type.h) makes:
// the steps before its fast path can run go one at a time through the
// ordinary step, the rest through the fast path.
#pragma once

#include <cstddef>

namespace zorvik {

// each(i, one(i)) for the steps i of [0, n) while ready() is false, then
// rest(i) with the first step left, if any.
template <class Each, class Ready, class One, class Rest>
void block_steps(std::size_t n, Each& each, Ready ready, One one, Rest rest) {
    std::size_t i = 0;
    for (; i < n && !ready(); ++i) each(i, one(i));
    if (i < n) rest(i);
}

}  // namespace zorvik
