// The process-wide worker pool of the "build" replay.
#pragma once

#include <cstddef>
#include <functional>

namespace revevo {

// Worker count: RAYON_NUM_THREADS when it holds a positive integer, else the
// number of processors available to the process. Read once per process.
std::size_t pool_threads();

// Runs body(i) for every i in [0, count), spread over the pool; the calling
// thread waits (and takes part) until all have ended. Items are independent;
// the first exception thrown by an item is rethrown here after the others
// have stopped. A single item runs on the calling thread, and so does every
// item when no worker can be started (an address-space limit, say), or when
// called from inside an item.
void parallel_for_each_index(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace revevo
