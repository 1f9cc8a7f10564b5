#include "zorvik/steps/hilbert.h"

#include <array>
#include <cmath>

#include "zorvik/math/constants.h"

namespace zorvik {
namespace {

// The Hilbert kernel of a full list of seven, newest last.
double kernel(const Ring<double>& l) {
    return ((0.0962 * l.from_back(0) + 0.5769 * l.from_back(2)) - 0.5769 * l.from_back(4)) -
           0.0962 * l.from_back(6);
}

// Sine and cosine of one angle from the C math library, at run time like
// every other angle of the cycle measures. Left to the compiler, the table
// below would be folded to correctly rounded values, which differ from the
// library's in the last place for a few angles.
[[gnu::noinline]] SinCos library_sin_cos(double angle) {
    volatile double opaque = angle;
    double a = opaque;
    return SinCos{std::sin(a), std::cos(a)};
}

}  // namespace

HilbertStep HilbertFrontEnd::update(double x) {
    HilbertStep st;
    ++count_;
    prices_.push(x);
    if (!prices_.full()) return st;

    double p1 = prices_.from_back(1);
    double p2 = prices_.from_back(2);
    double p3 = prices_.from_back(3);
    st.smooth = (p3 + ((4.0 * x + 3.0 * p1) + (p2 + p2))) / 10.0;
    st.stage = HilbertStep::kSmooth;
    smooth_.push(st.smooth);
    if (smooth_history_.length() > 0) smooth_history_.push(st.smooth);
    if (!smooth_.full()) return st;

    double limited = period_;
    if (limited < 6.0) limited = 6.0;
    if (limited > 50.0) limited = 50.0;
    double mult = 0.075 * limited + 0.54;

    detrender_.push(mult * kernel(smooth_));
    st.stage = HilbertStep::kDetrend;
    if (!detrender_.full()) return st;

    st.q1 = mult * kernel(detrender_);
    st.i1 = detrender_.from_back(3);
    q1_.push(st.q1);
    i1_.push(st.i1);
    st.stage = HilbertStep::kComponents;
    if (!q1_.full()) return st;  // the i1 list grows alongside

    double ji = mult * kernel(i1_);
    double jq = mult * kernel(q1_);
    double i2 = 0.8 * i2_ + 0.2 * (st.i1 - jq);
    double q2 = 0.2 * (st.q1 + ji) + 0.8 * q2_;
    double re = 0.8 * re_ + 0.2 * (q2 * q2_ + i2 * i2_);
    double im = 0.8 * im_ + 0.2 * (i2 * q2_ - q2 * i2_);
    if (!std::isfinite(i2) || !std::isfinite(q2) || !std::isfinite(re) || !std::isfinite(im)) {
        // Outsized closes overflowed the discriminator: restart it rather than
        // keep a non-finite value in a recursion that never forgets it. It
        // settles again once those closes have left the lists.
        i2 = q2 = re = im = 0.0;
    }
    i2_ = i2;
    q2_ = q2;
    re_ = re;
    im_ = im;

    double raw = period_;
    if (std::fabs(im) > kEps && std::fabs(re) > kEps) raw = kTwoPi / std::atan2(im, re);
    if (raw > 1.5 * period_) raw = 1.5 * period_;
    if (raw < 0.67 * period_) raw = 0.67 * period_;
    if (raw < 6.0) raw = 6.0;
    if (raw > 50.0) raw = 50.0;
    period_ = 0.8 * period_ + 0.2 * raw;
    smooth_period_ = 0.67 * smooth_period_ + 0.33 * period_;
    st.stage = HilbertStep::kPeriod;
    return st;
}

std::span<const SinCos> dc_phasor_twiddles(std::size_t n) {
    constexpr std::size_t kEntries = kMaxPhasorLength * (kMaxPhasorLength + 1) / 2;
    // Entry n starts at n(n-1)/2. A function-local static: the first caller,
    // on any thread, builds it while the others wait.
    static const std::array<SinCos, kEntries> table = [] {
        std::array<SinCos, kEntries> t{};
        std::size_t at = 0;
        for (std::size_t len = 1; len <= kMaxPhasorLength; ++len) {
            for (std::size_t k = 0; k < len; ++k)
                t[at++] = library_sin_cos((static_cast<double>(2 * k) * kPi) / static_cast<double>(len));
        }
        return t;
    }();
    if (n == 0 || n > kMaxPhasorLength) return {};
    return {table.data() + n * (n - 1) / 2, n};
}

DcPhase dc_phase(const Ring<double>& smooth, double smooth_period) {
    double rounded = std::floor(smooth_period + 0.5);
    std::size_t n = 0;
    if (rounded >= 1.0) {
        n = rounded >= static_cast<double>(kMaxPhasorLength) ? kMaxPhasorLength
                                                              : static_cast<std::size_t>(rounded);
    }
    if (n == 0) n = 1;
    if (n > smooth.size()) n = smooth.size();

    std::span<const SinCos> tw = dc_phasor_twiddles(n);
    double real = 0.0;
    double imag = 0.0;
    for (std::size_t k = 0; k < tw.size(); ++k) {
        real = real + tw[k].sin * smooth.from_back(k);
        imag = imag + tw[k].cos * smooth.from_back(k);
    }

    double ph;
    if (std::fabs(imag) > 0.001) {
        ph = std::atan(real / imag) * kRadToDeg + 90.0;
    } else {
        ph = real < 0.0 ? 0.0 : 180.0;
    }
    ph = 360.0 / smooth_period + ph;
    if (imag < 0.0) ph = ph + 180.0;
    if (ph > 315.0) ph = ph - 360.0;
    return DcPhase{ph, n};
}

}  // namespace zorvik
