// Whole-bar validation and small numeric conventions shared by the types.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorvik/error.h"
#include "zorvik/market.h"
#include "zorvik/result.h"

namespace zorvik {

// A bar that passed the six checks, in the library's field order.
struct CheckedCandle {
    double open;
    double high;
    double low;
    double close;
    double volume;
    int64_t timestamp;

    // The first failing check's message, or nullptr for a valid bar.
    static const char* check(const Candle& c) {
        if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) ||
            !std::isfinite(c.close))
            return "open, high, low, close must all be finite";
        if (!std::isfinite(c.volume)) return "volume must be finite";
        if (c.volume < 0.0) return "volume must be non-negative";
        if (!(c.high >= c.low)) return "high must be >= low";
        if (!(c.high >= c.open) || !(c.high >= c.close)) return "high must be >= open and >= close";
        if (!(c.low <= c.open) || !(c.low <= c.close)) return "low must be <= open and <= close";
        return nullptr;
    }

    static Result<CheckedCandle, IndicatorError> from_candle(const Candle& c) {
        if (const char* msg = check(c)) return Err<IndicatorError>{{ErrorKind::InvalidCandle, msg}};
        return CheckedCandle{c.open, c.high, c.low, c.close, c.volume, c.time};
    }

    // Whether the bar passes every check of check(), taken together without
    // a branch of its own: a comparison with NaN is false, so the order of
    // the prices holding says none is NaN, and with the low above -infinity
    // and the high below +infinity every price between them is finite.
    // Two checks to an instruction where the processor has SSE2 (every
    // x86-64 one).
    static bool passes(const Candle& c) {
        constexpr double kMax = std::numeric_limits<double>::max();
#if defined(__SSE2__)
        static_assert(offsetof(Candle, high) == offsetof(Candle, open) + 8 &&
                          offsetof(Candle, close) == offsetof(Candle, low) + 8 &&
                          offsetof(Candle, volume) == offsetof(Candle, close) + 8,
                      "a candle's prices and volume one after another");
        const __m128d oh = _mm_loadu_pd(&c.open);   // open, high
        const __m128d lc = _mm_loadu_pd(&c.low);    // low, close
        const __m128d cv = _mm_loadu_pd(&c.close);  // close, volume
        const __m128d oc = _mm_unpacklo_pd(oh, cv);
        const __m128d hv = _mm_unpackhi_pd(oh, cv);
        const __m128d hh = _mm_unpackhi_pd(oh, oh);
        const __m128d ll = _mm_unpacklo_pd(lc, lc);
        const __m128d l0 = _mm_move_sd(_mm_setzero_pd(), lc);  // low, 0
        __m128d ok = _mm_cmpge_pd(hh, oc);                        // high >= open, high >= close
        ok = _mm_and_pd(ok, _mm_cmple_pd(ll, oc));                // low <= open, low <= close
        ok = _mm_and_pd(ok, _mm_cmpge_pd(hv, l0));                // high >= low, volume >= 0
        ok = _mm_and_pd(ok, _mm_cmple_pd(hv, _mm_set1_pd(kMax)));  // high, volume below +infinity
        ok = _mm_and_pd(ok, _mm_cmpge_pd(ll, _mm_set1_pd(-kMax))); // low above -infinity
        return _mm_movemask_pd(ok) == 3;
#else
        return passes(c.open, c.high, c.low, c.close, c.volume);
#endif
    }

    // The same of a bar's values read from columns: the high at or above
    // the open and the close, the low at or below them, hence at or below
    // the high.
    static bool passes(double open, double high, double low, double close, double volume) {
        constexpr double kMax = std::numeric_limits<double>::max();
#if defined(__SSE2__)
        const __m128d oc = _mm_set_pd(close, open);
        const __m128d hh = _mm_set1_pd(high);
        const __m128d ll = _mm_set1_pd(low);
        // high >= open, high >= close; low <= open, low <= close; high and
        // volume below +infinity; low above -infinity, volume >= 0.
        __m128d ok = _mm_cmpge_pd(hh, oc);
        ok = _mm_and_pd(ok, _mm_cmple_pd(ll, oc));
        ok = _mm_and_pd(ok, _mm_cmple_pd(_mm_set_pd(volume, high), _mm_set1_pd(kMax)));
        ok = _mm_and_pd(ok, _mm_cmpge_pd(_mm_set_pd(volume, low), _mm_set_pd(0.0, -kMax)));
        return _mm_movemask_pd(ok) == 3;
#else
        return (volume >= 0.0) & (volume <= kMax) & (high >= open) & (high >= close) & (low <= open) &
               (low <= close) & (low >= -kMax) & (high <= kMax);
#endif
    }

    // The hot-path form: the bar, or nothing when a check fails.
    static std::optional<CheckedCandle> validate(const Candle& c) {
        if (!passes(c)) return std::nullopt;
        return CheckedCandle{c.open, c.high, c.low, c.close, c.volume, c.time};
    }

    // The same of a bar whose prices and volume are known to be finite (a
    // block's columns checked whole): the checks that can then fail, taken
    // together without a branch of their own.
    static std::optional<CheckedCandle> validate_finite(const Candle& c) {
        const bool ok = (c.volume >= 0.0) & (c.high >= c.low) & (c.high >= c.open) & (c.high >= c.close) &
                        (c.low <= c.open) & (c.low <= c.close);
        if (!ok) return std::nullopt;
        return CheckedCandle{c.open, c.high, c.low, c.close, c.volume, c.time};
    }

    // A bar restored from saved bytes passes the same checks as one fed.
    template <class V>
    void zv_fields(V& v) {
        v(open, high, low, close, volume, timestamp);
        v.check(check(Candle{timestamp, open, high, low, close, volume}) == nullptr, "a bar that is not a valid candle");
    }
};

inline double overflow_safe_midpoint(double a, double b) {
    constexpr double kHalfMax = 8.988465674311579e307;
    if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) * 0.5;
    return a * 0.5 + b * 0.5;
}

// True range of a bar after a close: high - low, |high - pc|, |low - pc|,
// the largest taken in that order.
inline double true_range(double high, double low, double prev_close) {
    double tr = high - low;
    double a = std::fabs(high - prev_close);
    double b = std::fabs(low - prev_close);
    if (a > tr) tr = a;
    if (b > tr) tr = b;
    return tr;
}

// The same given an optional previous close: high - low without one.
inline double true_range(double high, double low, std::optional<double> prev_close) {
    return prev_close ? true_range(high, low, *prev_close) : high - low;
}

}  // namespace zorvik
