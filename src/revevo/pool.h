// The process-wide worker pool of the "build" replay.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// Where a loop's items run: spread over the pool, or in order on the calling
// thread alone (for a caller that is itself one of many parallel tasks, a
// distributed worker's, say, where the pool would only add threads).
enum class Spread : unsigned char { Pool, CallingThread };

// Runs check(i) for every i in [0, count) and returns the failure (an
// optional of some error type) of the lowest failing index, as if the checks
// had run in order. Once an index has failed, higher ones need not run.
template <class Check>
auto first_failure(std::size_t count, Check check, Spread spread = Spread::Pool) -> decltype(check(std::size_t{})) {
    using Failure = decltype(check(std::size_t{}));
    if (spread == Spread::CallingThread) {
        for (std::size_t i = 0; i < count; ++i) {
            if (Failure f = check(i)) return f;
        }
        return std::nullopt;
    }
    std::vector<Failure> failures(count);
    std::atomic<std::size_t> lowest_failed{count};
    parallel_for_each_index(count, [&](std::size_t i) {
        if (i > lowest_failed.load(std::memory_order_relaxed)) return;
        failures[i] = check(i);
        if (!failures[i]) return;
        std::size_t cur = lowest_failed.load(std::memory_order_relaxed);
        while (i < cur && !lowest_failed.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
        }
    });
    for (auto& f : failures) {
        if (f) return std::move(f);
    }
    return std::nullopt;
}

}  // namespace revevo
