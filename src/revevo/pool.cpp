#include "revevo/pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace revevo {
namespace {

std::size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// A bound on an absurd RAYON_NUM_THREADS, so it cannot exhaust the process.
constexpr std::size_t kMaxThreads = 1024;

std::size_t threads_from_env() {
    const char* v = std::getenv("RAYON_NUM_THREADS");
    if (v != nullptr) {
        std::size_t n = 0;
        const char* end = v + std::strlen(v);
        auto [p, ec] = std::from_chars(v, end, n);
        if (ec == std::errc() && p == end && n > 0) return std::min<std::size_t>(n, kMaxThreads);
    }
    return available_processors();
}

// The arena belongs to the process that created it. TBB's workers do not
// survive fork(): a child of a process that had started them runs its
// replays on plain threads of its own instead.
struct Pool {
    std::size_t threads = 0;
    pid_t owner = 0;
    tbb::task_arena* arena = nullptr;
};

std::mutex g_pool_mutex;  // guards first creation only; commands run one at a time
Pool g_pool;

void run_on_threads(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex first_mutex;
    auto worker = [&] {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(first_mutex);
                if (!first) first = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t extra = std::min(threads, count) - 1;
    pool.reserve(extra);
    try {
        for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(worker);
    } catch (...) {
        // Fewer threads than asked for: the ones that started still finish.
    }
    worker();
    for (std::thread& t : pool) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace

std::size_t pool_threads() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (g_pool.threads == 0) g_pool.threads = threads_from_env();
    return g_pool.threads;
}

void parallel_for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t threads = pool_threads();
    if (count == 1 || threads == 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    tbb::task_arena* arena = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        const pid_t pid = getpid();
        if (g_pool.arena == nullptr) {
            // Deliberately never destroyed: no TBB teardown runs at exit,
            // where a forked child would wait for workers it does not have.
            if (threads > tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism))
                new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
            g_pool.arena = new tbb::task_arena(static_cast<int>(threads));
            g_pool.owner = pid;
        }
        if (g_pool.owner == pid) arena = g_pool.arena;
    }
    if (arena == nullptr) {
        run_on_threads(count, threads, body);
        return;
    }
    arena->execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                          });
    });
}

}  // namespace revevo
