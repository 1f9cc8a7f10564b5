// Where the states' memory comes from.
//
// A step of many symbols reads every symbol's state, one after another, and
// out of cache that reading is most of its time: the fewer pages and bytes a
// state spans, the sooner it is done. So the states an engine lays out anew
// (memory::Layout) are placed one after another in memory of their own:
// blocks of 2 MiB, aligned so that the kernel can back each with one huge
// page, bump-allocated without a header per allocation. Everything else, and
// every state made outside a layout, takes the ordinary heap.
//
// A layout block is given back when its last allocation is freed and the
// layout has moved past it. An allocation freed inside a block is not reused
// before then: a state laid out is meant to live on (a ring that grows later
// takes its new room from the heap).
//
// The objects of a state allocate through StateAllocator (their windows'
// storage, a state's slots, the state map's nodes) or through
// StreamingIndicator's own operator new: every allocation that may land in a
// block is freed through deallocate(), which tells the two kinds apart by
// address.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace zorvik::memory {

// `bytes` aligned to `align` (a power of two): from the layout this thread
// has open, if any and if it has room, else from ::operator new (which may
// throw std::bad_alloc).
void* allocate(std::size_t bytes, std::size_t align);

// Frees what allocate() returned, with the same size and alignment.
void deallocate(void* p, std::size_t bytes, std::size_t align) noexcept;

// While alive, this thread's allocate() places what it can one after another
// in layout blocks. Not nested: an inner one does nothing. Where the platform
// gives no such memory (or the kernel refuses it), nothing changes.
class Layout {
public:
    Layout() noexcept;
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

private:
    bool opened_ = false;
};

// Blocks in use and their bytes: for tests.
struct Usage {
    std::size_t blocks = 0;
    std::size_t live_allocations = 0;
};
Usage usage() noexcept;

// The allocator of a state's containers.
template <class T>
struct StateAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;

    StateAllocator() noexcept = default;
    template <class U>
    StateAllocator(const StateAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(memory::allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { memory::deallocate(p, n * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const StateAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace zorvik::memory
