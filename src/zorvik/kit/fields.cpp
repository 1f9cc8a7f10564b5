/*
 * Holds the out-of-line byte append and the bounds-checked integer reads.
 */
#include "zorvik/kit/fields.h"

namespace zorvik::fields {

void Writer::put(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }

uint8_t Reader::u8() {
    if (!need(1)) return 0;
    return *p_++;
}

uint64_t Reader::u64() {
    if (!need(8)) return 0;
    uint64_t v;
    // Copied bytewise because one-byte flags can leave p_ unaligned.
    std::memcpy(&v, p_, 8);
    p_ += 8;
    if constexpr (std::endian::native == std::endian::big) v = Writer::swap(v);
    return v;
}

}  // namespace zorvik::fields
