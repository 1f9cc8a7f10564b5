// Per-step cost of single indicator types in the engine's replay (one symbol,
// one feature, the series "build" steps: revevo::step_series), in a feature history from columns
// (revevo::history::compute, a row per step) and in the kit's run over
// blocks of steps (StreamingIndicator::run, a value per step, the blocks'
// candles and closes side by side as the histories hand them over), against
// a plain C loop over an array that computes the same values, all timed in
// this one run. Prints one line per type: ns per step of each and their
// ratios to the C loop.
//
// Usage: zv_step_cost [steps] [repeats] [TYPE | Set]
//
// With TYPE, only that type; each path runs inside a function of its own
// (measure_replay, measure_update, measure_history, measure_run,
// measure_loop), which bench/history_instructions.sh counts instructions of
// under callgrind. With Set, the ten features of bench/arrays.py together
// (measure_set_*; see measure_set below).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "revevo/history.h"
#include "revevo/steps.h"
#include "revevo/symbol_state.h"

namespace {

using revevo::Feature;

// One series held in two layouts, a vector per column and a vector of candles, with index i the
// same bar in each. The timed paths take pointers into these vectors, so a Bars must outlive them
// and must not grow once handed over.
struct Bars {
    std::vector<int64_t> time;
    std::vector<double> open, high, low, close, volume;
    std::vector<revevo::Candle> candles;
};

// Builds a random walk from a fixed seed, so two calls with the same n give the same bars and the
// paths are compared on equal input. A bar opens at the close before it.
Bars make_bars(std::size_t n) {
    Bars b;
    uint64_t s = 88172645463325252ULL;
    // A xorshift generator: its state must start nonzero, as zero would map to zero for ever. The
    // shift by 11 leaves 53 bits, as many as a double holds exactly, and dividing by 2^53 gives a
    // value in [0, 1).
    auto rnd = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    double price = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        double open = price;
        // The factor lies between 0.99 and 1.01, so an open of 100 closes between 99 and 101. The
        // floor keeps the price above zero, from which a multiplicative walk could not recover.
        double close = std::max(0.01, open * (1.0 + (rnd() - 0.5) * 0.02));
        // High starts from the larger of open and close and low from the smaller, which keeps low
        // <= open, close <= high. The draws come in the order close, high, low, volume; reordering
        // them changes the whole series.
        double high = std::max(open, close) * (1.0 + rnd() * 0.005);
        double low = std::min(open, close) * (1.0 - rnd() * 0.005);
        double volume = 100.0 + rnd() * 1000.0;
        b.open.push_back(open);
        b.high.push_back(high);
        b.low.push_back(low);
        b.close.push_back(close);
        b.volume.push_back(volume);
        revevo::Candle c;
        c.time = static_cast<int64_t>(i) * 60000;
        b.time.push_back(c.time);
        c.open = open;
        c.high = high;
        c.low = low;
        c.close = close;
        c.volume = volume;
        b.candles.push_back(c);
        price = close;
    }
    return b;
}

using Path = void (*)(const std::function<void()>&);
// Each its own function for callgrind to find by name: with gcc noipa, as
// their bodies are alike and its identical-code folding would otherwise make
// them one (clang folds no functions of its own accord).
#if defined(__clang__)
#define ZV_MEASURED [[gnu::noinline]]
#else
#define ZV_MEASURED [[gnu::noipa]]
#endif
// Calling through a std::function keeps these functions free of captures, so one signature serves
// all paths, and the work of f is counted as called from the named function.
#define ZV_MEASURE(name) \
    ZV_MEASURED void measure_##name(const std::function<void()>& f) { f(); }
ZV_MEASURE(replay)
ZV_MEASURE(update)
ZV_MEASURE(history)
ZV_MEASURE(run)
ZV_MEASURE(loop)
ZV_MEASURE(set_replay)
ZV_MEASURE(set_replay_price)
ZV_MEASURE(set_history)
ZV_MEASURE(set_history_price)
ZV_MEASURE(set_last)
ZV_MEASURE(set_last_price)
#undef ZV_MEASURE

double best_ns_per_step(std::size_t steps, int repeats, Path path, const std::function<void()>& run) {
    // Starts above any real timing, so the first repeat replaces it. The minimum is kept because
    // interruptions by the system only add time to a pass.
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        path(run);
        auto t1 = std::chrono::steady_clock::now();
        // The whole pass is divided by the steps, so what a path sets up inside its lambda, such
        // as building the indicator, is spread over them too.
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(steps));
    }
    return best;
}

// A write to a volatile must be carried out, so storing a result here keeps the optimizer from
// dropping the work that produced it.
volatile double g_sink;

// --- the C loops ------------------------------------------------------------
// Each fills out[i] (NaN while warming up) from the arrays, the way a batch
// library does, with its fused multiply-adds as the instruction when the CPU
// has it.

#if defined(__x86_64__) || defined(__i386__)
#define ZV_FMA_TARGET __attribute__((target("fma")))
#else
#define ZV_FMA_TARGET
#endif

// Keeps a running sum of the last n closes. With n = 14 the first value appears at i = 13, and at
// i = 14 x[0] leaves the sum, so the cost per step does not depend on n.
ZV_FMA_TARGET void loop_sma(const Bars& b, std::size_t n, double* out) {
    const double* x = b.close.data();
    double sum = 0.0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        sum += x[i];
        if (i >= n) sum -= x[i - n];
        out[i] = i + 1 >= n ? sum / static_cast<double>(n) : NAN;
    }
}

// Seeds the average with the mean of the first n closes, then moves it by v = a * x + (1 - a) * v.
// For n = 14, a is 2 / 15, about 0.133.
ZV_FMA_TARGET void loop_ema(const Bars& b, std::size_t n, double* out) {
    const double* x = b.close.data();
    const double a = 2.0 / (static_cast<double>(n) + 1.0), k = 1.0 - a;
    double v = 0.0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        if (i < n) {
            v += x[i];
            out[i] = NAN;
            // Until here v is a sum; it has to become the mean in this step, since the next one
            // continues from it as the average.
            if (i + 1 == n) out[i] = v = v / static_cast<double>(n);
        } else {
            out[i] = v = __builtin_fma(a, x[i], k * v);
        }
    }
}

// Chains three exponential averages, each fed by the one before and seeded with the mean of its
// first n inputs. The first value comes at i = 3 * (n - 1): for n = 14 the stages become ready at
// 13, 26 and 39.
ZV_FMA_TARGET void loop_tema(const Bars& b, std::size_t n, double* out) {
    const double* x = b.close.data();
    const double a = 2.0 / (static_cast<double>(n) + 1.0), k = 1.0 - a;
    double e[3] = {0, 0, 0}, s[3] = {0, 0, 0};
    std::size_t c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        double v = x[i];
        bool ok = true;
        // A stage still warming up clears ok and ends the pass, so later stages do not count an
        // input that does not exist yet.
        for (int j = 0; j < 3 && ok; ++j) {
            if (c[j] < n) {
                s[j] += v;
                // The n-th input completes the seed, and the mean goes on to the next stage within
                // the same step.
                if (++c[j] < n) ok = false;
                else e[j] = s[j] / static_cast<double>(n);
            } else {
                e[j] = __builtin_fma(a, v, k * e[j]);
            }
            v = e[j];
        }
        out[i] = ok ? (e[0] * 3.0 - e[1] * 3.0) + e[2] : NAN;
    }
}

// The same chain as in loop_tema with six stages, of which the last four are combined. The first
// value comes at i = 6 * (n - 1), which is 24 for n = 5.
ZV_FMA_TARGET void loop_t3(const Bars& b, std::size_t n, double vf, double* out) {
    const double* x = b.close.data();
    const double a = 2.0 / (static_cast<double>(n) + 1.0), k = 1.0 - a;
    // The four weights add up to 1 for any vf, so a constant price comes out unchanged. For vf =
    // 0.7 they are -0.343, 2.499, -6.069 and 4.913.
    const double a3 = vf * vf * vf, c1 = -a3, c2 = 3 * vf * vf + 3 * a3, c3 = -6 * vf * vf - 3 * vf - 3 * a3,
                 c4 = 1 + 3 * vf + a3 + 3 * vf * vf;
    double e[6] = {}, s[6] = {};
    std::size_t c[6] = {};
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        double v = x[i];
        bool ok = true;
        for (int j = 0; j < 6 && ok; ++j) {
            if (c[j] < n) {
                s[j] += v;
                if (++c[j] < n) ok = false;
                else e[j] = s[j] / static_cast<double>(n);
            } else {
                e[j] = __builtin_fma(a, v, k * e[j]);
            }
            v = e[j];
        }
        out[i] = ok ? ((e[5] * c1 + e[4] * c2) + e[3] * c3) + e[2] * c4 : NAN;
    }
}

// Averages gains and losses apart: plain means of the first n changes, then (g * (n - 1) + up) /
// n. Bar 0 has no change, so the first value is at i = n, one bar later than for loop_sma. Index 0
// is written unconditionally, so b needs at least one bar.
ZV_FMA_TARGET void loop_rsi(const Bars& b, std::size_t n, double* out) {
    const double* x = b.close.data();
    const double m = static_cast<double>(n - 1), inv = 1.0 / static_cast<double>(n);
    double g = 0, l = 0;
    out[0] = NAN;
    for (std::size_t i = 1; i < b.close.size(); ++i) {
        double ch = x[i] - x[i - 1];
        double up = ch > 0 ? ch : 0, dn = ch < 0 ? -ch : 0;
        if (i <= n) {
            g += up;
            l += dn;
            out[i] = NAN;
            // At i == n the step goes on: the sums become means and the first value is written.
            if (i < n) continue;
            g /= static_cast<double>(n);
            l /= static_cast<double>(n);
        } else {
            g = __builtin_fma(g, m, up) * inv;
            l = __builtin_fma(l, m, dn) * inv;
        }
        // g * 100 / (g + l) equals the usual 100 - 100 / (1 + g / l) but needs no special case
        // when there are no losses. With g = 0.3 and l = 0.1 it gives 75; with no movement at all
        // the result is set to 50.
        double s = g + l;
        out[i] = s == 0 ? 50.0 : g * 100.0 / s;
    }
}

// Mean of the first n true ranges, then (v * (n - 1) + tr) / n. Bar 0 counts with its high less
// its low, so n = 14 gives a first value at i = 13.
ZV_FMA_TARGET void loop_atr(const Bars& b, std::size_t n, double* out) {
    const double m = static_cast<double>(n - 1), inv = 1.0 / static_cast<double>(n);
    double v = 0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        double tr = b.high[i] - b.low[i];
        // Takes in the gap from the previous close: after a close of 10, a bar from 11 to 12 has a
        // range of 2, not 1.
        if (i > 0) tr = std::max({tr, std::fabs(b.high[i] - b.close[i - 1]), std::fabs(b.low[i] - b.close[i - 1])});
        if (i < n) {
            v += tr;
            out[i] = NAN;
            if (i + 1 == n) out[i] = v = v / static_cast<double>(n);
        } else {
            out[i] = v = __builtin_fma(v, m, tr) * inv;
        }
    }
}

// Two warmups follow one another: n bar-to-bar moves before the first dx, at i = n, then n values
// of dx before the first adx. The first output is therefore at i = 2n - 1, which is 27 for n = 14.
ZV_FMA_TARGET void loop_adx(const Bars& b, std::size_t n, double* out) {
    const double nf = static_cast<double>(n);
    double str = 0, sp = 0, sm = 0, adx = 0, dxsum = 0;
    std::size_t cnt = 0, dxcnt = 0;
    out[0] = NAN;
    for (std::size_t i = 1; i < b.close.size(); ++i) {
        double up = b.high[i] - b.high[i - 1], dn = b.low[i - 1] - b.low[i];
        // At most one direction counts per bar, the one with the larger positive move. A rise of 2
        // in the high against a fall of 1 in the low gives pm = 2 and mm = 0; equal moves give
        // zero for both.
        double pm = up > dn && up > 0 ? up : 0, mm = dn > up && dn > 0 ? dn : 0;
        double tr = std::max({b.high[i] - b.low[i], std::fabs(b.high[i] - b.close[i - 1]),
                              std::fabs(b.low[i] - b.close[i - 1])});
        out[i] = NAN;
        if (cnt < n) {
            str += tr, sp += pm, sm += mm;
            if (++cnt < n) continue;
        } else {
            // These stay smoothed sums rather than averages: a step drops 1 / n of the sum and
            // adds the new amount. The common scale cancels in the ratios below.
            str = tr + (str - str / nf), sp = pm + (sp - sp / nf), sm = mm + (sm - sm / nf);
        }
        // A zero range or a zero sum of the two would give 0 / 0, and the NaN would then stay in
        // adx for good; zero is used instead.
        double pdi = str == 0 ? 0 : sp * 100 / str, mdi = str == 0 ? 0 : sm * 100 / str, s = pdi + mdi;
        double dx = s == 0 ? 0 : std::fabs(pdi - mdi) * 100 / s;
        if (dxcnt < n) {
            dxsum += dx;
            if (++dxcnt < n) continue;
            adx = dxsum / nf;
        } else {
            adx = (dx + (nf - 1) * adx) / nf;
        }
        // Adding adx times zero leaves pdi as it is, yet makes the output depend on adx, so under
        // the IEEE rules the compiler has to keep computing it.
        out[i] = pdi + adx * 0.0;
    }
}

// Derives mean and variance from running sums of the values and their squares over the last n
// closes, so a step costs the same for any n.
ZV_FMA_TARGET void loop_bollinger(const Bars& b, std::size_t n, double k, double* out) {
    const double* x = b.close.data();
    const double nf = static_cast<double>(n);
    // Working on distances from the first close keeps the squares small: a close of 101 with a
    // shift of 100 adds 1 to q instead of 10201, so the subtraction in var loses fewer digits. The
    // shift must stay fixed, as values leave the sums with the same one they entered with.
    const double shift = x[0];
    double s = 0, q = 0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        double d = x[i] - shift;
        s += d, q += d * d;
        if (i >= n) {
            double o = x[i - n] - shift;
            s -= o, q -= o * o;
        }
        if (i + 1 < n) {
            out[i] = NAN;
            continue;
        }
        double m = s / nf, var = q / nf - m * m;
        // Rounding can leave var slightly below zero when prices barely move, and the square root
        // would then be NaN.
        double sd = std::sqrt(var > 0 ? var : 0);
        out[i] = shift + m + k * sd;
        // Adds zero times the lower band, so that both bands are computed while the upper one is
        // stored.
        out[i] += (shift + m - k * sd) * 0.0;
    }
}

// Advances the two price averages and, once the slow one is ready, averages their difference. With
// 12, 26 and 9 the difference starts at i = 25 and the signal, and with it the output, at i = 33.
ZV_FMA_TARGET void loop_macd(const Bars& b, std::size_t fast, std::size_t slow, std::size_t signal, double* out) {
    const double* x = b.close.data();
    auto alpha = [](std::size_t n) { return 2.0 / (static_cast<double>(n) + 1.0); };
    const double af = alpha(fast), as = alpha(slow), ag = alpha(signal);
    double ef = 0, es = 0, eg = 0, sf = 0, ss = 0, sg = 0;
    std::size_t cg = 0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        out[i] = NAN;
        if (i < fast) sf += x[i];
        // The mean of the first fast closes seeds the average; from the next bar on it moves by af
        // times its distance to the price, the same recurrence as in loop_ema in another form.
        if (i + 1 == fast) ef = sf / static_cast<double>(fast);
        else if (i >= fast) ef = __builtin_fma(af, x[i] - ef, ef);
        if (i < slow) ss += x[i];
        if (i + 1 == slow) es = ss / static_cast<double>(slow);
        else if (i >= slow) es = __builtin_fma(as, x[i] - es, es);
        // From here on both averages must exist, which holds as long as fast is not longer than
        // slow.
        if (i + 1 < slow) continue;
        const double m = ef - es;
        if (cg < signal) {
            sg += m;
            if (++cg < signal) continue;
            eg = sg / static_cast<double>(signal);
        } else {
            eg = __builtin_fma(ag, m - eg, eg);
        }
        // The term times zero keeps the histogram, m - eg, in the computed work without changing
        // the stored value.
        out[i] = m + (m - eg) * 0.0;
    }
}

// An average whose speed follows the ratio of net movement to total movement over the last n
// changes. The n changes need n + 1 closes, so the first value is at i = n.
ZV_FMA_TARGET void loop_kama(const Bars& b, std::size_t n, std::size_t fast, std::size_t slow, double* out) {
    const double* x = b.close.data();
    const double f = 2.0 / (static_cast<double>(fast) + 1.0), sl = 2.0 / (static_cast<double>(slow) + 1.0);
    double vol = 0, k = 0;
    for (std::size_t i = 0; i < b.close.size(); ++i) {
        if (i > 0) vol += std::fabs(x[i] - x[i - 1]);
        // Removes the change that left the window: at i = 11 with n = 10 that is x[1] - x[0],
        // which leaves the ten changes up to x[11] - x[10].
        if (i > n) vol -= std::fabs(x[i - n] - x[i - n - 1]);
        if (i < n) {
            out[i] = NAN;
            continue;
        }
        // The average starts from the previous close, so the first value already includes one
        // adaptive move.
        if (i == n) k = x[i - 1];
        // er runs from 0, no net movement, to 1, a straight move; a flat window would divide by
        // zero and counts as 0. With fast = 2 and slow = 30 the squared speed below goes from
        // about 0.0042 at er = 0 to about 0.444 at er = 1.
        const double er = vol == 0 ? 0 : std::fabs(x[i] - x[i - n]) / vol;
        const double sc = (er * (f - sl) + sl) * (er * (f - sl) + sl);
        out[i] = k = __builtin_fma(sc, x[i] - k, k);
    }
}

// Window midpoint by the block-wise running maximum and minimum.
ZV_FMA_TARGET void loop_midpoint(const Bars& b, std::size_t n, double* out) {
    const double* x = b.close.data();
    const std::size_t len = b.close.size();
    // Static so that repeats reuse the memory instead of timing an allocation. Calls share these
    // buffers and so must not overlap; their contents are rewritten on each call.
    static std::vector<double> smax, smin;
    smax.resize(len);
    smin.resize(len);
    // Cuts the closes into blocks of n and stores at each j the extremes from j to the end of its
    // block. The last block may be shorter.
    for (std::size_t start = 0; start < len; start += n) {
        std::size_t end = std::min(start + n, len);
        double h = x[end - 1], l = h;
        // Compares before decrementing, so the unsigned index visits end - 1 down to start and the
        // loop also ends correctly when start is 0.
        for (std::size_t j = end; j-- > start;) {
            h = std::max(x[j], h);
            l = std::min(x[j], l);
            smax[j] = h;
            smin[j] = l;
        }
    }
    double pmax = 0, pmin = 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < len; ++i, ++pos) {
        if (pos == n) pos = 0;
        // pmax and pmin cover the current block from its start to i, so they begin anew with each
        // block.
        if (pos == 0) pmax = pmin = x[i];
        else pmax = std::max(pmax, x[i]), pmin = std::min(pmin, x[i]);
        if (i + 1 < n) {
            out[i] = NAN;
            continue;
        }
        std::size_t lo = i + 1 - n;
        // A window of n closes touches at most two blocks. For n = 14 and i = 20 it starts at 7:
        // smax[7] covers 7 to 13 and pmax covers 14 to 20. When i ends a block the window is that
        // block, and pmax alone is the answer.
        double hi = pos + 1 == n ? pmax : std::max(smax[lo], pmax);
        double lw = pos + 1 == n ? pmin : std::min(smin[lo], pmin);
        out[i] = (hi + lw) * 0.5;
    }
}

// Ties an indicator type to the C loop that serves as its yardstick. The same params go to the
// engine, the kit and the loop, so their order has to suit all three.
struct Case {
    const char* name;
    std::vector<double> params;
    void (*loop)(const Bars&, const std::vector<double>&, double*);
};

// The lambdas capture nothing and so convert to plain function pointers. They unpack the
// parameters by position, with periods converted from double to whole numbers.
const Case kCases[] = {
    {"Sma", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_sma(b, std::size_t(p[0]), o); }},
    {"Ema", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_ema(b, std::size_t(p[0]), o); }},
    {"Rsi", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_rsi(b, std::size_t(p[0]), o); }},
    {"Atr", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_atr(b, std::size_t(p[0]), o); }},
    {"Adx", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_adx(b, std::size_t(p[0]), o); }},
    {"BollingerBands", {20, 2},
     [](const Bars& b, const std::vector<double>& p, double* o) { loop_bollinger(b, std::size_t(p[0]), p[1], o); }},
    {"MidPoint", {14},
     [](const Bars& b, const std::vector<double>& p, double* o) { loop_midpoint(b, std::size_t(p[0]), o); }},
    {"T3", {5, 0.7}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_t3(b, std::size_t(p[0]), p[1], o); }},
    {"Tema", {14}, [](const Bars& b, const std::vector<double>& p, double* o) { loop_tema(b, std::size_t(p[0]), o); }},
    {"MacdIndicator", {12, 26, 9},
     [](const Bars& b, const std::vector<double>& p, double* o) {
         loop_macd(b, std::size_t(p[0]), std::size_t(p[1]), std::size_t(p[2]), o);
     }},
    {"Kama", {10, 2, 30},
     [](const Bars& b, const std::vector<double>& p, double* o) {
         loop_kama(b, std::size_t(p[0]), std::size_t(p[1]), std::size_t(p[2]), o);
     }},
};

// Without a field the feature keeps its default one; types with several outputs are given the name
// of the one wanted.
Feature indicator(const char* name, std::vector<double> params, const char* field = nullptr) {
    Feature f;
    f.kind = Feature::Kind::Indicator;
    f.name = name;
    f.params = std::move(params);
    if (field != nullptr) f.field = field;
    return f;
}

// The ten features of bench/arrays.py, and the close alone.
std::vector<Feature> set_features(bool price_only) {
    std::vector<Feature> fs(1);  // the close
    if (price_only) return fs;
    fs.push_back(indicator("Sma", {14}));
    fs.push_back(indicator("Ema", {14}));
    fs.push_back(indicator("Rsi", {14}));
    fs.push_back(indicator("Atr", {14}));
    fs.push_back(indicator("Adx", {14}));
    fs.push_back(indicator("BollingerBands", {20, 2}, "upper"));
    fs.push_back(indicator("MacdIndicator", {12, 26, 9}, "histogram"));
    fs.push_back(indicator("StdDev", {20}));
    fs.push_back(indicator("Cci", {20}));
    return fs;
}

// TYPE "Set": those features over one symbol, each path less the same path
// over the close alone: the replay (revevo::step_series), the history with
// every row and flag written, and the history of the last row alone.
void measure_set(const Bars& bars, const revevo::history::SeriesColumns& cols, std::size_t steps, int repeats) {
    // The first index is 0 for the full set and 1 for the close alone; the second is 0 for the
    // replay, 1 for the full history and 2 for the last row. The paths table below uses the same
    // indices.
    double ns[2][3];
    revevo::SymbolSeries replayed;
    replayed.candles = bars.candles;
    // Sized for the ten features of the full set; the pass over the close alone uses the front
    // part of the same buffers.
    std::vector<double> rows(steps * set_features(false).size());
    std::vector<uint8_t> ready(steps);
    std::vector<double> last(set_features(false).size());
    const Path paths[2][3] = {{measure_set_replay, measure_set_history, measure_set_last},
                              {measure_set_replay_price, measure_set_history_price, measure_set_last_price}};
    for (int p = 0; p < 2; ++p) {
        const std::vector<Feature> features = set_features(p == 1);
        // The state is created inside the timed lambda, so each repeat begins with a fresh warmup
        // rather than continuing the last one.
        ns[p][0] = best_ns_per_step(steps, repeats, paths[p][0], [&] {
            auto state = revevo::SymbolState::create(features);
            revevo::step_series(state.value(), replayed);
            g_sink = static_cast<double>(state.value().steps());
        });
        for (int rows_too = 1; rows_too >= 0; --rows_too) {
            // rows_too = 1 lands in slot 1 and 0 in slot 2, matching the order in paths. The null
            // pointers in the second case leave out the rows and flags.
            ns[p][2 - rows_too] = best_ns_per_step(steps, repeats, paths[p][2 - rows_too], [&] {
                revevo::history::HistoryOut out{rows_too ? rows.data() : nullptr, rows_too ? ready.data() : nullptr,
                                                last.data()};
                // A result that holds a value is a refusal; the program stops there, so a failed
                // pass is not reported as a timing.
                if (auto r = revevo::history::compute(features, std::span(&cols, 1), std::span(&out, 1))) {
                    std::fprintf(stderr, "%s\n", r->message.c_str());
                    std::exit(1);
                }
                g_sink = last[0];
            });
        }
    }
    // Subtracting the pass over the close alone removes the cost both passes share, such as
    // walking the candles, and leaves what the nine indicators add.
    const double replay = ns[0][0] - ns[1][0], history = ns[0][1] - ns[1][1], last_row = ns[0][2] - ns[1][2];
    std::printf("Set: replay %.2f, history %.2f (%.2fx), last row %.2f (%.2fx) ns per step beyond the close alone\n",
                replay, history, history / replay, last_row, last_row / replay);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    // Empty means that all cases run; otherwise the name must match a case exactly, including
    // upper and lower case.
    const std::string only = argc > 3 ? argv[3] : "";
    const Bars bars = make_bars(steps);
    revevo::SymbolSeries replayed;
    replayed.candles = bars.candles;
    std::vector<double> out(steps);
    std::vector<revevo::history::SeriesColumns> series(1);
    std::vector<int64_t> times(steps);
    for (std::size_t i = 0; i < steps; ++i) times[i] = bars.candles[i].time;
    // A reference into series, which must not be resized from here on. The columns are borrowed
    // pointers, so times and bars have to stay alive and in place as well.
    revevo::history::SeriesColumns& cols = series[0];
    cols.symbol.push_back('S');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    cols.steps = steps;
    cols.time = times.data();
    cols.open = bars.open.data();
    cols.high = bars.high.data();
    cols.low = bars.low.data();
    cols.close = bars.close.data();
    cols.volume = bars.volume.data();
    // The run's steps, a block at a time as the histories lay them out.
    constexpr std::size_t kBlock = 512;
    std::vector<zorvik::StepInput> inputs(kBlock);
    // Shared by the history and the run paths, which fill one value per step; each reads its last
    // element right after its own pass.
    std::vector<double> rows(steps);
    if (only == "Set") {
        measure_set(bars, cols, steps, repeats);
        return 0;
    }
    std::printf("%-16s %9s %9s %9s %9s %9s %8s %8s %8s %8s\n", "type", "replay", "update", "history", "run",
                "C loop", "repl/C", "upd/C", "hist/C", "run/C");
    for (const Case& c : kCases) {
        if (!only.empty() && only != c.name) continue;
        Feature f;
        f.kind = Feature::Kind::Indicator;
        f.name = c.name;
        f.params = c.params;
        const std::vector<Feature> features = {f};
        double replay = best_ns_per_step(steps, repeats, measure_replay, [&] {
            auto state = revevo::SymbolState::create(features);
            if (!state.ok()) {
                std::fprintf(stderr, "%s: %s\n", c.name, state.error().text().c_str());
                std::exit(1);
            }
            revevo::step_series(state.value(), replayed);
            // Reading the latest value uses the outcome of the replay; where there is none yet,
            // 0.0 stands in.
            g_sink = state.value().latest(state.value().slot_key(0), std::nullopt).value_or(0.0);
        });
        double update = best_ns_per_step(steps, repeats, measure_update, [&] {
            auto ind = zorvik::build_indicator(c.name, c.params);
            zorvik::StepInput in;
            double acc = 0.0;
            // One StepInput serves all steps with just its candle pointer moved on. Steps still
            // warming up yield no value and add nothing to the sum.
            for (const revevo::Candle& k : bars.candles) {
                in.candle = &k;
                if (auto v = ind.value()->update(in)) acc += *v;
            }
            g_sink = acc;
        });
        double history = best_ns_per_step(steps, repeats, measure_history, [&] {
            revevo::history::HistoryOut out{rows.data(), nullptr, nullptr};
            if (auto r = revevo::history::compute(features, series, std::span(&out, 1))) {
                std::fprintf(stderr, "%s: %s\n", c.name, r->message.c_str());
                std::exit(1);
            }
            g_sink = rows[steps - 1];
        });
        double run = best_ns_per_step(steps, repeats, measure_run, [&] {
            // Built once per pass and kept across the blocks, so its state carries over and the
            // block borders cause no new warmup.
            auto ind = zorvik::build_indicator(c.name, c.params);
            zorvik::RunColumns to;
            to.stride = 1;
            to.value = 0;
            for (std::size_t t0 = 0; t0 < steps; t0 += kBlock) {
                // The last block may be short: 200000 steps make 390 full blocks and one of 320.
                const std::size_t n = std::min(kBlock, steps - t0);
                for (std::size_t i = 0; i < n; ++i) inputs[i].candle = &bars.candles[t0 + i];
                // Moves the target along with the block, so that its first value lands at
                // rows[t0].
                to.rows = rows.data() + t0;
                // The same n steps are passed as inputs, as candles and as columns, so all these
                // pointers must start at t0.
                zorvik::RunSteps block{std::span(inputs.data(), n), &bars.candles[t0], &bars.close[t0]};
                block.bars = zorvik::CandleColumns{&bars.time[t0], &bars.open[t0], &bars.high[t0], &bars.low[t0],
                                                   &bars.close[t0], &bars.volume[t0], 1};
                ind.value()->run(block, to);
            }
            g_sink = rows[steps - 1];
        });
        double loop = best_ns_per_step(steps, repeats, measure_loop, [&] {
            c.loop(bars, c.params, out.data());
            g_sink = out[steps - 1];
        });
        // The ratios have the C loop as their base: 2.00 means twice its time per step.
        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f %8.2f %8.2f\n", c.name, replay, update, history,
                    run, loop, replay / loop, update / loop, history / loop, run / loop);
    }
    return 0;
}
