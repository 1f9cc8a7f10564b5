#include "zorvik/memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#define ZV_LAYOUT_BLOCKS 1
#else
#define ZV_LAYOUT_BLOCKS 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ASAN 1
#endif
#endif
#ifndef ZV_ASAN
#define ZV_ASAN 0
#endif
#if ZV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zorvik::memory {

namespace {

// Out of a layout, or too large for one: the ordinary heap.
void* heap_allocate(std::size_t bytes, std::size_t align) {
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(align));
    return ::operator new(bytes);
}

void heap_deallocate(void* p, std::size_t align) noexcept {
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        ::operator delete(p, std::align_val_t(align));
    } else {
        ::operator delete(p);
    }
}

std::atomic<std::size_t> blocks_in_use{0};
std::atomic<std::size_t> allocations_in_blocks{0};

#if ZV_LAYOUT_BLOCKS

constexpr unsigned kBlockShift = 21;
constexpr std::size_t kBlock = std::size_t{1} << kBlockShift;  // one huge page
constexpr std::size_t kLargest = kBlock / 8;  // a larger allocation takes the heap
constexpr std::size_t kLargestAlign = 4096;
constexpr unsigned kAddressBits = 47;  // user addresses the kernel hands out unasked
constexpr std::size_t kHead = 64;      // the block's head, before its first allocation
// Under AddressSanitizer, unaddressable bytes after each allocation, so that
// a write past one is caught as it would be on the heap.
constexpr std::size_t kRedZone = ZV_ASAN ? 32 : 0;

// At the start of every block: its allocations not yet freed, plus one while
// the layout that fills it is still at it. Whoever takes the count to zero
// gives the block back.
struct Head {
    std::atomic<std::size_t> refs;
};

// One bit per 2 MiB of the address space, set while a block of ours is
// there: how deallocate() tells a block's allocation from the heap's. 8 MiB
// of address space, reserved at the first layout; only the pages holding a
// set bit ever take memory.
constexpr std::size_t kMarkWords = (std::size_t{1} << (kAddressBits - kBlockShift)) / 64;
std::atomic<std::atomic<uint64_t>*> marks{nullptr};
std::once_flag marks_once;

std::atomic<uint64_t>* reserve_marks() noexcept {
    std::call_once(marks_once, [] {
        void* p = mmap(nullptr, kMarkWords * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) marks.store(static_cast<std::atomic<uint64_t>*>(p), std::memory_order_release);
    });
    return marks.load(std::memory_order_acquire);
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void mark(std::atomic<uint64_t>* m, std::uintptr_t block, bool on) noexcept {
    const std::uintptr_t g = block >> kBlockShift;
    const uint64_t bit = uint64_t{1} << (g & 63);
    if (on) {
        m[g >> 6].fetch_or(bit, std::memory_order_release);
    } else {
        m[g >> 6].fetch_and(~bit, std::memory_order_release);
    }
}

bool in_block(const void* p) noexcept {
    const std::uintptr_t a = address(p);
    if ((a >> kAddressBits) != 0) return false;
    std::atomic<uint64_t>* m = marks.load(std::memory_order_acquire);
    if (m == nullptr) return false;
    const std::uintptr_t g = a >> kBlockShift;
    return (m[g >> 6].load(std::memory_order_acquire) >> (g & 63)) & 1;
}

// A fresh block, or nullptr where the kernel gives none (the caller then
// takes the heap).
char* new_block() noexcept {
    std::atomic<uint64_t>* m = reserve_marks();
    if (m == nullptr) return nullptr;
    // Twice the size, to cut an aligned block out of it.
    void* raw = mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = address(raw);
    const std::uintptr_t block = (start + kBlock - 1) & ~(kBlock - 1);
    if (block > start) munmap(raw, block - start);
    if (const std::uintptr_t end = start + 2 * kBlock; end > block + kBlock)
        munmap(reinterpret_cast<void*>(block + kBlock), end - (block + kBlock));
    char* b = reinterpret_cast<char*>(block);
    if ((block >> kAddressBits) != 0 || ((block + kBlock - 1) >> kAddressBits) != 0) {
        munmap(b, kBlock);
        return nullptr;
    }
    // Advice: where the kernel has no huge pages for it, small pages serve.
#if defined(MADV_HUGEPAGE)
    (void)madvise(b, kBlock, MADV_HUGEPAGE);
#endif
    new (b) Head{1};
#if ZV_ASAN
    __asan_poison_memory_region(b + kHead, kBlock - kHead);
#endif
    mark(m, block, true);
    blocks_in_use.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void release(char* b) noexcept {
    mark(marks.load(std::memory_order_acquire), address(b), false);
#if ZV_ASAN
    __asan_unpoison_memory_region(b, kBlock);
#endif
    munmap(b, kBlock);
    blocks_in_use.fetch_sub(1, std::memory_order_relaxed);
}

void unref(char* b) noexcept {
    if (reinterpret_cast<Head*>(b)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) release(b);
}

// This thread's open layout: whether one is open, and the block it fills.
struct Open {
    bool active = false;
    char* block = nullptr;
    std::size_t used = 0;
};
thread_local Open open_layout;

void* from_block(Open& o, std::size_t bytes, std::size_t align) noexcept {
    const auto place = [&]() -> void* {
        const std::size_t at = (o.used + align - 1) & ~(align - 1);
        if (at + bytes + kRedZone > kBlock) return nullptr;
        o.used = at + bytes + kRedZone;
        reinterpret_cast<Head*>(o.block)->refs.fetch_add(1, std::memory_order_relaxed);
        allocations_in_blocks.fetch_add(1, std::memory_order_relaxed);
#if ZV_ASAN
        __asan_unpoison_memory_region(o.block + at, bytes);
#endif
        return o.block + at;
    };
    if (o.block != nullptr)
        if (void* p = place()) return p;
    char* fresh = new_block();
    if (fresh == nullptr) return nullptr;
    if (o.block != nullptr) unref(o.block);
    o.block = fresh;
    o.used = kHead;
    return place();
}

#endif  // ZV_LAYOUT_BLOCKS

}  // namespace

void* allocate(std::size_t bytes, std::size_t align) {
    if (bytes == 0) bytes = 1;
#if ZV_LAYOUT_BLOCKS
    Open& o = open_layout;
    if (o.active && bytes <= kLargest && align <= kLargestAlign)
        if (void* p = from_block(o, bytes, align)) return p;
#endif
    return heap_allocate(bytes, align);
}

void deallocate(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == nullptr) return;
#if ZV_LAYOUT_BLOCKS
    if (in_block(p)) {
        char* b = reinterpret_cast<char*>(address(p) & ~(kBlock - 1));
#if ZV_ASAN
        __asan_poison_memory_region(p, bytes == 0 ? 1 : bytes);
#endif
        allocations_in_blocks.fetch_sub(1, std::memory_order_relaxed);
        unref(b);
        return;
    }
#endif
    (void)bytes;
    heap_deallocate(p, align);
}

Layout::Layout() noexcept {
#if ZV_LAYOUT_BLOCKS
    if (!open_layout.active) {
        open_layout.active = true;
        opened_ = true;
    }
#endif
}

Layout::~Layout() {
#if ZV_LAYOUT_BLOCKS
    if (!opened_) return;
    Open& o = open_layout;
    o.active = false;
    if (o.block != nullptr) unref(o.block);
    o.block = nullptr;
    o.used = 0;
#endif
}

Usage usage() noexcept {
    return Usage{blocks_in_use.load(std::memory_order_relaxed), allocations_in_blocks.load(std::memory_order_relaxed)};
}

}  // namespace zorvik::memory
