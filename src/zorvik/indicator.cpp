/*
 * Reads the count of owing windows without ordering other memory accesses.
 */
#include "zorvik/indicator.h"

#include "zorvik/windows/growth.h"

namespace zorvik {

std::size_t windows_owing_growth() noexcept { return detail::windows_owing.load(std::memory_order_relaxed); }

}  // namespace zorvik
