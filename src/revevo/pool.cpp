#include "revevo/pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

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

// Stack of each worker. The work items (reading one symbol's records,
// replaying it, releasing a state) need a few KB; 4 MiB leaves room for
// instrumented builds while a pool of 64 workers still reserves only 256 MiB.
constexpr std::size_t kWorkerStack = std::size_t{4} << 20;

// Address space a worker may come to hold: its stack and the malloc arena
// the C library reserves for a new thread (64 MiB).
constexpr std::size_t kWorkerReserve = kWorkerStack + (std::size_t{64} << 20);

// How many more workers an address-space limit leaves room for: together
// they may reserve at most half of what is still free, so the loop's own
// allocations keep the rest. A worker that finds no memory at all could not
// even report the failure of its item.
std::size_t workers_that_fit() {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    unsigned long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    const bool read = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    if (!read) return 0;
    const std::size_t used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (used >= limit.rlim_cur) return 0;
    return (limit.rlim_cur - used) / 2 / kWorkerReserve;
}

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

// One parallel loop: items are handed out one at a time, so a slow symbol
// does not hold up a whole block of others.
struct Job {
    Job(std::size_t n, const std::function<void(std::size_t)>& f) : count(n), body(f) {}

    std::size_t count;
    const std::function<void(std::size_t)>& body;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex first_mutex;
    std::exception_ptr first;

    void work() noexcept {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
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
    }
};

// The worker threads. They are started by the thread that submits a loop,
// where a failure to start one is an ordinary error: the loop then runs on
// the workers that exist, and on the submitting thread, which always takes
// part. Starting is tried again at the next loop, up to the wanted count and
// within what an address-space limit leaves. Workers are never stopped; the
// pool is never destroyed, so no teardown runs at exit.
class Pool {
public:
    explicit Pool(std::size_t workers) : wanted_(workers) {}

    void run(std::size_t count, const std::function<void(std::size_t)>& body) {
        std::unique_lock<std::mutex> running(run_mutex_, std::try_to_lock);
        if (!running.owns_lock()) {
            // A loop from inside a loop (or from a second thread): the pool
            // is busy, so this one runs here.
            for (std::size_t i = 0; i < count; ++i) body(i);
            return;
        }
        start_workers(std::min(wanted_, count - 1));
        Job job(count, body);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            ++generation_;
            busy_ = started_;
        }
        wake_.notify_all();
        job.work();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return busy_ == 0; });
            job_ = nullptr;
        }
        if (job.first) std::rethrow_exception(job.first);
    }

private:
    void start_workers(std::size_t target) {
        if (started_ >= target) return;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, kWorkerStack);
        const std::size_t room = workers_that_fit();
        if (room < target - started_) target = started_ + room;
        while (started_ < target) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen = generation_;
            }
            auto* start = new (std::nothrow) WorkerStart{this, seen};
            if (start == nullptr) break;
            pthread_t id;
            if (pthread_create(&id, &attr, &Pool::worker_main, start) != 0) {
                delete start;
                break;
            }
            ++started_;
        }
        pthread_attr_destroy(&attr);
    }

    struct WorkerStart {
        Pool* pool;
        uint64_t seen;
    };

    static void* worker_main(void* arg) {
        WorkerStart start = *static_cast<WorkerStart*>(arg);
        delete static_cast<WorkerStart*>(arg);
        // The C++ runtime's per-thread exception record lives in storage the
        // C library allocates on first use and aborts the process when it
        // cannot. Using it now, before any item, means an item that later
        // fails for want of memory can still throw.
        (void)std::uncaught_exceptions();
        start.pool->serve(start.seen);
        return nullptr;
    }

    [[noreturn]] void serve(uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            Job* job = job_;
            lock.unlock();
            job->work();
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    const std::size_t wanted_;
    std::size_t started_ = 0;  // touched by the submitting thread only

    std::mutex run_mutex_;  // one loop at a time
    std::mutex mutex_;      // guards the fields below
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    uint64_t generation_ = 0;
    std::size_t busy_ = 0;  // workers still on the current loop
};

std::mutex g_pool_mutex;  // guards the fields below
std::size_t g_threads = 0;
Pool* g_pool = nullptr;
pid_t g_owner = 0;

}  // namespace

std::size_t pool_threads() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (g_threads == 0) g_threads = threads_from_env();
    return g_threads;
}

void parallel_for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t threads = pool_threads();
    if (count == 1 || threads == 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    Pool* pool;
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        // Workers do not survive fork(): a child starts a pool of its own and
        // leaves the parent's (whose threads it does not have) untouched.
        const pid_t pid = getpid();
        if (g_pool == nullptr || g_owner != pid) {
            g_pool = new Pool(threads - 1);
            g_owner = pid;
        }
        pool = g_pool;
    }
    pool->run(count, body);
}

}  // namespace revevo
