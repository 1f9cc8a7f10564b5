#include "revevo/steps.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_DROP_AVX2 1
#else
#define ZV_DROP_AVX2 0
#endif

#include "zorvik/kit/fields.h"
#include "zorvik/math/fused.h"

namespace revevo {
namespace {

// Whether every value at(0) .. at(n - 1) is finite, without a branch per
// value. A sum holding an infinity or a NaN is not finite, so a finite sum
// of the values proves every one of them finite, at one add a value
// (`Exact` false). A sum that is not finite may only have overflowed: then
// the exact test, x - x, which is zero for a finite x and NaN for any other,
// decides (`Exact` true). With `copy` set, the values are copied there as
// they are read. Eight independent sums, so that the compiler keeps them in
// vector registers (no sum is reordered: each lane adds its own values in
// turn).
template <bool Copy, bool Exact, class At>
inline bool finite_sums(At at, std::size_t n, double* copy) {
    constexpr std::size_t kLanes = 8;
    double sums[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const double x = at.template of<Exact>(i + k);
            if constexpr (Copy) copy[i + k] = x;
            sums[k] += x;
        }
    }
    double sum = 0.0;
    for (double s : sums) sum += s;
    for (; i < n; ++i) {
        const double x = at.template of<Exact>(i);
        if constexpr (Copy) copy[i] = x;
        sum += x;
    }
    return sum - sum == 0.0;
}

// What finite_sums adds for a row: the row's values (Exact false), or the
// sum of x - x over them (Exact true).
struct ColumnAt {
    const double* v;
    template <bool Exact>
    double of(std::size_t i) const {
        return Exact ? v[i] - v[i] : v[i];
    }
};

// Four columns' values at a row.
struct FourAt {
    const double* a;
    const double* b;
    const double* c;
    const double* d;
    template <bool Exact>
    double of(std::size_t i) const {
        if constexpr (Exact) return ((a[i] - a[i]) + (b[i] - b[i])) + ((c[i] - c[i]) + (d[i] - d[i]));
        return (a[i] + b[i]) + (c[i] + d[i]);
    }
};

// A candle's open, high, low and volume.
struct OthersAt {
    const Candle* c;
    template <bool Exact>
    double of(std::size_t i) const {
        const Candle& k = c[i];
        if constexpr (Exact)
            return ((k.open - k.open) + (k.high - k.high)) + ((k.low - k.low) + (k.volume - k.volume));
        return (k.open + k.high) + (k.low + k.volume);
    }
};

// A candle's close (copied as it is: only the quick sum copies).
struct CloseAt {
    const Candle* c;
    template <bool Exact>
    double of(std::size_t i) const {
        return Exact ? c[i].close - c[i].close : c[i].close;
    }
};

// The sum taken over the closes `x` and four other columns (as finite_sums
// takes it), eight rows (a cache line of each) at a time. (The processor
// fetches the columns' next lines itself: asked for by the pass, a block
// ahead, they took longer, the pass waiting for its requests to be taken.)
template <bool Exact>
inline bool block_sums(const double* __restrict x, const double* const* four, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    const FourAt at{four[0], four[1], four[2], four[3]};
    double sums[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const std::size_t r = i + k;
            sums[k] += (Exact ? x[r] - x[r] : x[r]) + at.of<Exact>(r);
        }
    }
    double sum = 0.0;
    for (double s : sums) sum += s;
    for (; i < n; ++i) sum += (Exact ? x[i] - x[i] : x[i]) + at.of<Exact>(i);
    return sum - sum == 0.0;
}

// The closes copied first, in one copy (copied within the sums' loop, they
// keep the compiler from holding the sums in registers), and checked as
// copied; the quick sum, and the exact one only where it is not finite.
inline bool block_checked(const double* close, const double* const* four, std::size_t n, double* copy) {
    const double* x = close;
    if (copy != nullptr) {
        std::memcpy(copy, close, n * sizeof(double));
        x = copy;
    }
    return block_sums<false>(x, four, n) || block_sums<true>(x, four, n);
}

bool block_plain(const double* close, const double* const* four, std::size_t n, double* copy) {
    return block_checked(close, four, n, copy);
}

ZV_FMA_TARGET bool block_wide(const double* close, const double* const* four, std::size_t n, double* copy) {
    return block_checked(close, four, n, copy);
}

// The checks of CheckedCandle::validate_finite over a block's columns, the
// failures counted without a branch. The values were found finite, so the
// high at or above the open and the close is the high at or above the
// greater of them (the low likewise), and the high at or above the low
// follows from the two. (The close is the block's own copy; an open
// written since its check to NaN is taken as the greater and the lesser,
// and fails.)
inline uint64_t bar_fails(double o, double h, double l, double c, double v) {
    const double most = o < c ? c : o;
    const double least = o > c ? c : o;
    // As wide as a double, so that a comparison's lane is one of its own.
    return static_cast<uint64_t>(!((v >= 0.0) & (h >= most) & (l <= least)));
}

inline bool bars_pass(const double* __restrict o, const double* __restrict h, const double* __restrict l,
                      const double* __restrict c, const double* __restrict v, std::size_t n) {
    uint64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) bad |= bar_fails(o[i], h[i], l[i], c[i], v[i]);
    return bad == 0;
}

bool bars_plain(const zorvik::CandleColumns& b, std::size_t n) {
    return bars_pass(b.open, b.high, b.low, b.close, b.volume, n);
}

ZV_FMA_TARGET bool bars_wide(const zorvik::CandleColumns& b, std::size_t n) {
    return bars_pass(b.open, b.high, b.low, b.close, b.volume, n);
}

// The quick sum, and the exact one only where it is not finite.
template <bool Copy, class At>
bool finite_plain(At at, std::size_t n, double* copy) {
    return finite_sums<Copy, false>(at, n, copy) || finite_sums<false, true>(at, n, nullptr);
}

// The same compiled for the wider registers of the processors with FMA.
template <bool Copy, class At>
ZV_FMA_TARGET bool finite_wide(At at, std::size_t n, double* copy) {
    return finite_sums<Copy, false>(at, n, copy) || finite_sums<false, true>(at, n, nullptr);
}

template <bool Copy, class At>
bool finite_any(At at, std::size_t n, double* copy) {
    return zorvik::cpu_has_fma() ? finite_wide<Copy>(at, n, copy) : finite_plain<Copy>(at, n, copy);
}

// flags[i] = whether v[i] is finite (x - x is zero only for a finite x).
inline void flags_of(const double* v, std::size_t n, uint8_t* flags) {
    for (std::size_t i = 0; i < n; ++i) flags[i] = static_cast<uint8_t>(v[i] - v[i] == 0.0);
}

#if ZV_FMA_DISPATCH
// The four flag bytes of a mask of four bits: byte k is bit k.
constexpr auto kFlagBytes = [] {
    std::array<uint32_t, 16> bytes{};
    for (uint32_t m = 0; m < 16; ++m)
        for (uint32_t k = 0; k < 4; ++k) bytes[m] |= ((m >> k) & 1u) << (8 * k);
    return bytes;
}();

// Four values at a time: x - x == 0 compared in one instruction, its four
// bits spread to four bytes by a table (the compiler's own vectors of the
// loop above narrow each comparison to a byte in several steps).
ZV_FMA_TARGET void flags_wide(const double* v, std::size_t n, uint8_t* flags) {
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(v + i);
        const int m = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(x, x), zero, _CMP_EQ_OQ));
        std::memcpy(flags + i, &kFlagBytes[static_cast<std::size_t>(m)], 4);
    }
    flags_of(v + i, n - i, flags + i);
}
#else
void flags_wide(const double* v, std::size_t n, uint8_t* flags) { flags_of(v, n, flags); }
#endif

}  // namespace

void finite_flags(const double* v, std::size_t n, uint8_t* flags) {
    // Nearly always every value is finite: one branch-free sum over them
    // says so, and the flags are one fill. Else each is flagged on its own.
    if (finite_copy(v, n)) {
        std::memset(flags, 1, n);
        return;
    }
    if (zorvik::cpu_has_fma()) return flags_wide(v, n, flags);
    flags_of(v, n, flags);
}

bool finite_copy(const double* v, std::size_t n, double* copy) {
    if (copy != nullptr) return finite_any<true>(ColumnAt{v}, n, copy);
    return finite_any<false>(ColumnAt{v}, n, nullptr);
}

bool finite_columns(std::span<const double* const> columns, std::size_t n) {
    // Four columns a pass: an absent one reads another's values again, from
    // the same cache lines.
    for (std::size_t k = 0; k < columns.size(); k += 4) {
        const double* four[4] = {};
        const double* any = nullptr;
        for (std::size_t j = 0; j < 4 && k + j < columns.size(); ++j)
            if ((four[j] = columns[k + j]) != nullptr && any == nullptr) any = four[j];
        if (any == nullptr) continue;
        for (const double*& col : four)
            if (col == nullptr) col = any;
        if (!finite_any<false>(FourAt{four[0], four[1], four[2], four[3]}, n, nullptr)) return false;
    }
    return true;
}

namespace {

// The time before row k's, t[k - 1], k - 1 taken signed: at row 0 (t past a
// column's first row) an unsigned k - 1 is the largest offset, which wraps
// round the address space rather than stepping back one.
[[gnu::always_inline]] inline int64_t time_before(const int64_t* t, std::size_t k) {
    return t[static_cast<std::ptrdiff_t>(k) - 1];
}

// first_drop()'s loop, without a branch until a run of rows holds a drop, so
// the compare runs a vector at a time.
[[gnu::always_inline]] inline int64_t drop_in_runs(const int64_t* t, std::size_t lo, std::size_t hi) {
    constexpr std::size_t kRun = 1024;
    for (std::size_t r = lo; r < hi; r += kRun) {
        const std::size_t stop = std::min(hi, r + kRun);
        int back = 0;
        for (std::size_t k = r; k < stop; ++k) back |= t[k] < time_before(t, k);
        if (back != 0) {
            for (std::size_t k = r; k < stop; ++k)
                if (t[k] < time_before(t, k)) return static_cast<int64_t>(k);
        }
    }
    return -1;
}

#if ZV_DROP_AVX2
bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Compares of int64 four at a time need AVX2 (the baseline has none of two).
// The comparisons' masks are kept as they are, eight rows a turn in two
// registers, rather than narrowed to the flags of the loop above.
[[gnu::target("avx2")]] int64_t drop_avx2(const int64_t* t, std::size_t lo, std::size_t hi) {
    constexpr std::size_t kRun = 1024;
    for (std::size_t r = lo; r < hi; r += kRun) {
        const std::size_t stop = std::min(hi, r + kRun);
        __m256i back0 = _mm256_setzero_si256(), back1 = _mm256_setzero_si256();
        std::size_t k = r;
        for (; k + 8 <= stop; k += 8) {
            const auto* v = reinterpret_cast<const __m256i*>(t + k);
            const auto* u = reinterpret_cast<const __m256i*>(t + k - 1);
            back0 = _mm256_or_si256(back0, _mm256_cmpgt_epi64(_mm256_loadu_si256(u), _mm256_loadu_si256(v)));
            back1 = _mm256_or_si256(back1, _mm256_cmpgt_epi64(_mm256_loadu_si256(u + 1), _mm256_loadu_si256(v + 1)));
        }
        const __m256i back = _mm256_or_si256(back0, back1);
        bool any = _mm256_testz_si256(back, back) == 0;
        for (; k < stop; ++k) any |= t[k] < time_before(t, k);
        if (any) {
            for (k = r; k < stop; ++k)
                if (t[k] < time_before(t, k)) return static_cast<int64_t>(k);
        }
    }
    return -1;
}
#endif

}  // namespace

int64_t first_drop(const int64_t* t, std::size_t lo, std::size_t hi) {
#if ZV_DROP_AVX2
    if (has_avx2()) return drop_avx2(t, lo, hi);
#endif
    return drop_in_runs(t, lo, hi);
}

namespace {

#if ZV_DROP_AVX2
// finite_block of the closes alone with the times: the closes copied (where
// `copy` is set) and summed (as finite_sums sums them: an exact test only
// where the sum is not finite, of the copy) and each time compared with the
// one before it, in one pass, eight rows a turn.
template <bool Copy>
[[gnu::target("avx2")]] bool closes_in_order(const double* close, const int64_t* time, std::size_t n, double* copy) {
    __m256d sum0 = _mm256_setzero_pd(), sum1 = _mm256_setzero_pd();
    __m256i back0 = _mm256_setzero_si256(), back1 = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d x0 = _mm256_loadu_pd(close + i), x1 = _mm256_loadu_pd(close + i + 4);
        if constexpr (Copy) {
            _mm256_storeu_pd(copy + i, x0);
            _mm256_storeu_pd(copy + i + 4, x1);
        }
        sum0 = _mm256_add_pd(sum0, x0);
        sum1 = _mm256_add_pd(sum1, x1);
        const auto* v = reinterpret_cast<const __m256i*>(time + i);
        const auto* u = reinterpret_cast<const __m256i*>(time + i - 1);
        back0 = _mm256_or_si256(back0, _mm256_cmpgt_epi64(_mm256_loadu_si256(u), _mm256_loadu_si256(v)));
        back1 = _mm256_or_si256(back1, _mm256_cmpgt_epi64(_mm256_loadu_si256(u + 1), _mm256_loadu_si256(v + 1)));
    }
    const __m256i back = _mm256_or_si256(back0, back1);
    bool ordered = _mm256_testz_si256(back, back) != 0;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(sum0, sum1));
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) {
        const double x = close[i];
        if constexpr (Copy) copy[i] = x;
        sum += x;
        ordered &= time[i] >= time_before(time, i);
    }
    if (!ordered) return false;
    return sum - sum == 0.0 || finite_copy(Copy ? copy : close, n);
}
#endif

}  // namespace

bool finite_block(const double* close, std::span<const double* const> others, std::size_t n, double* copy,
                  const int64_t* time) {
    if (others.size() != 4 || std::all_of(others.begin(), others.end(), [](const double* c) { return c == nullptr; })) {
        // No others (or not four): the close alone in this pass.
#if ZV_DROP_AVX2
        if (time != nullptr && has_avx2())
            return (copy != nullptr ? closes_in_order<true>(close, time, n, copy)
                                    : closes_in_order<false>(close, time, n, nullptr)) &&
                   finite_columns(others, n);
#endif
        if (time != nullptr && first_drop(time, 0, n) >= 0) return false;
        return finite_copy(close, n, copy) && finite_columns(others, n);
    }
    if (time != nullptr && first_drop(time, 0, n) >= 0) return false;
    // An absent column reads the close again, from the same cache lines.
    const double* four[4];
    for (std::size_t j = 0; j < 4; ++j) four[j] = others[j] != nullptr ? others[j] : close;
    return zorvik::cpu_has_fma() ? block_wide(close, four, n, copy) : block_plain(close, four, n, copy);
}


bool valid_bars(const zorvik::CandleColumns& c, std::size_t n) {
    return zorvik::cpu_has_fma() ? bars_wide(c, n) : bars_plain(c, n);
}

namespace {

#if ZV_FMA_DISPATCH
// finite_bars on the processors with FMA: the quick sum of the five columns
// and the bar checks of bar_fails, four rows a vector, from the same loads
// (the compiler keeps the two apart). A maximum of the close and the open
// is the open where the open is NaN, and so is a minimum: the checks fail.
// With `Ordered`, each time is compared with the one before it in the same
// pass (two a compare: the processors with FMA compare int64 so, while not
// all of them have AVX2), false where one goes back.
template <bool Ordered>
ZV_FMA_TARGET bool bars_block_wide(const double* close, const zorvik::CandleColumns& bars, std::size_t n,
                                   double* copy, bool& valid, const int64_t* time) {
    std::memcpy(copy, close, n * sizeof(double));
    const double *o = bars.open, *h = bars.high, *l = bars.low, *v = bars.volume;
    const __m256d zero = _mm256_setzero_pd();
    __m256d sums[2] = {zero, zero};
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m128i back = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if constexpr (Ordered) {
            for (std::size_t k = i; k < i + 8; k += 2) {
                const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(time + k));
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(time + k - 1));
                back = _mm_or_si128(back, _mm_cmpgt_epi64(before, now));
            }
        }
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t r = i + 4 * half;
            const __m256d c = _mm256_loadu_pd(copy + r), oo = _mm256_loadu_pd(o + r), hh = _mm256_loadu_pd(h + r),
                          ll = _mm256_loadu_pd(l + r), vv = _mm256_loadu_pd(v + r);
            sums[half] = _mm256_add_pd(
                sums[half], _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(c, oo), _mm256_add_pd(hh, ll)), vv));
            const __m256d most = _mm256_max_pd(c, oo), least = _mm256_min_pd(c, oo);
            ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(vv, zero, _CMP_GE_OQ),
                                                 _mm256_and_pd(_mm256_cmp_pd(hh, most, _CMP_GE_OQ),
                                                               _mm256_cmp_pd(ll, least, _CMP_LE_OQ))));
        }
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(sums[0], sums[1]));
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    uint64_t bad = static_cast<uint64_t>(_mm256_movemask_pd(ok) != 0xF);
    bool ordered = _mm_testz_si128(back, back) != 0;
    for (; i < n; ++i) {
        sum += (((copy[i] + o[i]) + (h[i] + l[i])) + v[i]);
        bad |= bar_fails(o[i], h[i], l[i], copy[i], v[i]);
        if constexpr (Ordered) ordered &= time[i] >= time_before(time, i);
    }
    if (!ordered) return false;
    valid = bad == 0;
    if (sum - sum == 0.0) return true;
    const double* four[4] = {o, h, l, v};
    return block_sums<true>(copy, four, n);
}
#endif

}  // namespace

bool finite_bars(const double* close, const zorvik::CandleColumns& bars, std::size_t n, double* copy,
                 bool& valid, const int64_t* time) {
    valid = false;
#if ZV_FMA_DISPATCH
    if (zorvik::cpu_has_fma())
        return time != nullptr ? bars_block_wide<true>(close, bars, n, copy, valid, time)
                               : bars_block_wide<false>(close, bars, n, copy, valid, nullptr);
#endif
    if (time != nullptr && first_drop(time, 0, n) >= 0) return false;
    const double* four[4] = {bars.open, bars.high, bars.low, bars.volume};
    if (!block_plain(close, four, n, copy)) return false;
    const zorvik::CandleColumns checked{bars.time, bars.open, bars.high, bars.low, copy, bars.volume, 1, false};
    valid = bars_plain(checked, n);
    return true;
}

bool finite_closes(const Candle* c, std::size_t n, double* closes) {
    return finite_any<true>(CloseAt{c}, n, closes);
}

bool finite_others(const Candle* c, std::size_t n) { return finite_any<false>(OthersAt{c}, n, nullptr); }

namespace {

// The block's candles as the runs read them: the closes' column where every
// close is finite, and the candles' columns where every price and volume is
// (looked for only where some slot reads more than the close).
zorvik::RunSteps run_steps(std::span<const zorvik::StepInput> inputs, const Candle* candles, double* closes,
                           bool bars) {
    const std::size_t n = inputs.size();
    zorvik::RunSteps steps{inputs, candles, nullptr};
    if (!finite_closes(candles, n, closes)) return steps;
    steps.closes = closes;
    if (bars && finite_others(candles, n)) steps.bars = zorvik::CandleColumns::of(candles);
    return steps;
}

}  // namespace

SeriesBlocks::SeriesBlocks(const SymbolSeries& s, bool bars)
    : s_(s), inputs_(std::min(kBlockSteps, s.candles.size())), closes_(inputs_.size()), bars_(bars) {}

zorvik::RunSteps SeriesBlocks::build(std::size_t t0, std::size_t n) {
    const Candle* candles = s_.candles.data() + t0;
    for (std::size_t i = 0; i < n; ++i) inputs_[i].candle = candles + i;
    if (s_.reference)
        for (std::size_t i = 0; i < n; ++i) inputs_[i].reference = (*s_.reference)[t0 + i].close;
    if (s_.derivs)
        for (std::size_t i = 0; i < n; ++i) inputs_[i].deriv = (*s_.derivs)[t0 + i];
    if (s_.trades)
        for (std::size_t i = 0; i < n; ++i) inputs_[i].trades = (*s_.trades)[t0 + i];
    if (s_.books)
        for (std::size_t i = 0; i < n; ++i) inputs_[i].orderbook = &(*s_.books)[t0 + i];
    if (s_.sections)
        for (std::size_t i = 0; i < n; ++i) inputs_[i].cross_section = &(*s_.sections)[t0 + i];
    return run_steps(std::span<const zorvik::StepInput>(inputs_.data(), n), candles, closes_.data(), bars_);
}

CandleBlocks::CandleBlocks(std::span<const Candle> candles, const StepFeedsRef& feeds, bool bars)
    : candles_(candles), bars_(bars) {
    one_.reference = feeds.reference;
    one_.deriv = feeds.deriv;
    one_.trades = feeds.trades;
    one_.orderbook = feeds.orderbook;
    one_.cross_section = feeds.cross_section;
    if (candles.size() > 1) {
        inputs_.assign(std::min(kBlockSteps, candles.size()), one_);
        closes_.resize(inputs_.size());
    }
}

zorvik::RunSteps CandleBlocks::build(std::size_t t0, std::size_t n) {
    const Candle* candles = candles_.data() + t0;
    if (inputs_.empty()) {
        // A single step reads its candle through its input.
        one_.candle = candles;
        return zorvik::RunSteps{std::span<const zorvik::StepInput>(&one_, 1), candles, nullptr};
    }
    for (std::size_t i = 0; i < n; ++i) inputs_[i].candle = candles + i;
    return run_steps(std::span<const zorvik::StepInput>(inputs_.data(), n), candles, closes_.data(), bars_);
}

bool steps_fit(uint64_t taken, uint64_t more) {
    return taken <= zorvik::fields::kMostSteps && more <= zorvik::fields::kMostSteps - taken;
}

std::string too_many_steps(std::string_view symbol, uint64_t taken, uint64_t more) {
    return std::string(symbol) + ": " + std::to_string(more) + (more == 1 ? " bar" : " bars") + " after its " +
           std::to_string(taken) + " steps would take its step count past 2^53, the most a snapshot holds";
}

void step_series(SymbolState& state, const SymbolSeries& series) {
    SeriesBlocks blocks(series, !state.reads_close_only());
    StateOnly sink;
    step_blocks(state, blocks, series.candles.size(), sink);
}

void step_candles(SymbolState& state, std::span<const Candle> candles, const StepFeedsRef& feeds) {
    CandleBlocks blocks(candles, feeds, !state.reads_close_only());
    StateOnly sink;
    step_blocks(state, blocks, candles.size(), sink);
}

}  // namespace revevo
