// Steps one indicator, built through the factory, over a seeded series of
// bars with a reference value: the workload bench/instructions.sh counts
// instructions and mispredicted branches of under callgrind. With the type
// "-" it builds nothing and only makes and walks the inputs, so that their
// cost can be subtracted.
//
// Two paths:
//   step   each bar through update(), as the live stream steps a symbol
//   block  the bars laid out as columns first, then run() over blocks of
//          512 steps writing the value and every output into rows, as the
//          array face and the one-call functions step a symbol
//
// Two series:
//   walk   a random walk of continuous prices: no value ever repeats
//   ticks  prices on a 0.01 grid, as tick and minute data: half the closes
//          repeat the one before, the others move by one or two ticks; the
//          reference moves the same way on its own, the volume is a whole
//          number of lots
//
// Usage: zv_step_instructions TYPE|- [PARAM...] [--steps N] [--series walk|ticks] [--path step|block]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/kit/facts.h"

namespace {

struct Walk {
    uint64_t s = 88172645463325252ULL;
    double uniform() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
};

volatile double g_sink;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TYPE|- [PARAM...] [--steps N]\n", argv[0]);
        return 2;
    }
    const std::string type = argv[1];
    std::vector<double> params;
    long steps = 200000;
    bool ticks = false;
    bool block = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
            steps = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--series") == 0 && i + 1 < argc) {
            const std::string series = argv[++i];
            if (series != "walk" && series != "ticks") {
                std::fprintf(stderr, "unknown series: %s (walk or ticks)\n", series.c_str());
                return 2;
            }
            ticks = series == "ticks";
        } else if (std::strcmp(argv[i], "--path") == 0 && i + 1 < argc) {
            const std::string path = argv[++i];
            if (path != "step" && path != "block") {
                std::fprintf(stderr, "unknown path: %s (step or block)\n", path.c_str());
                return 2;
            }
            block = path == "block";
        } else {
            char* end = nullptr;
            params.push_back(std::strtod(argv[i], &end));
            if (end == argv[i] || *end != '\0') {
                std::fprintf(stderr, "not a number: %s\n", argv[i]);
                return 2;
            }
        }
    }

    zorvik::IndicatorPtr ind;
    if (type != "-") {
        auto built = zorvik::build_indicator(type, params);
        if (!built) {
            std::fprintf(stderr, "cannot build %s: %s\n", type.c_str(), built.error().text().c_str());
            return 2;
        }
        ind = std::move(built).value();
    }

    Walk w;
    zorvik::Candle c;
    double price = 100.0, ref = 50.0, acc = 0.0;
    long close_ticks = 10000, ref_ticks = 5000;  // the tick series, in cents
    // Half the time no move, else one or two ticks up or down.
    auto tick_move = [&w] {
        const double u = w.uniform();
        return u < 0.5 ? 0L : u < 0.7 ? 1L : u < 0.9 ? -1L : u < 0.95 ? 2L : -2L;
    };
    // The block path's columns.
    const std::size_t kept = block ? static_cast<std::size_t>(steps) : 0;
    std::vector<zorvik::Candle> bars(kept);
    std::vector<int64_t> times(kept);
    std::vector<double> opens(kept), highs(kept), lows(kept), closes(kept), volumes(kept), refs(kept);
    for (long i = 0; i < steps; ++i) {
        c.time = static_cast<int64_t>(i) * 60000;
        if (ticks) {
            const long open = close_ticks;
            close_ticks += tick_move();
            const long high = (open > close_ticks ? open : close_ticks) + (w.uniform() < 0.5 ? 0 : 1);
            const long low = (open < close_ticks ? open : close_ticks) - (w.uniform() < 0.5 ? 0 : 1);
            ref_ticks += tick_move();
            c.open = static_cast<double>(open) / 100.0;
            c.close = static_cast<double>(close_ticks) / 100.0;
            c.high = static_cast<double>(high) / 100.0;
            c.low = static_cast<double>(low) / 100.0;
            c.volume = 100.0 * static_cast<double>(1 + static_cast<long>(w.uniform() * 20.0));
            ref = static_cast<double>(ref_ticks) / 100.0;
        } else {
            const double open = price;
            const double close = open * (1.0 + (w.uniform() - 0.5) * 0.02);
            c.open = open;
            c.close = close;
            c.high = (open > close ? open : close) * (1.0 + w.uniform() * 0.005);
            c.low = (open < close ? open : close) * (1.0 - w.uniform() * 0.005);
            c.volume = 100.0 + w.uniform() * 1000.0;
            ref *= 1.0 + (w.uniform() - 0.5) * 0.01 + (close / open - 1.0) * 0.5;
            price = close;
        }
        if (block) {
            const auto k = static_cast<std::size_t>(i);
            bars[k] = c;
            times[k] = c.time;
            opens[k] = c.open;
            highs[k] = c.high;
            lows[k] = c.low;
            closes[k] = c.close;
            volumes[k] = c.volume;
            refs[k] = ref;
            continue;
        }
        zorvik::StepInput in;
        in.candle = &c;
        in.reference = ref;
        if (ind) {
            if (auto v = ind->update(in)) acc += *v;
        } else {
            acc += c.close + *in.reference;
        }
    }
    if (block) {
        // Every input finite; the bars' checks taken a block at a time, as
        // the array face takes them.
        constexpr std::size_t kBlock = 512;
        constexpr std::size_t kStride = 1 + zorvik::kMaxOutputs;
        std::vector<zorvik::StepInput> inputs(kBlock);
        std::vector<double> rows(kBlock * kStride);
        std::size_t out_columns[zorvik::kMaxOutputs];
        for (std::size_t k = 0; k < zorvik::kMaxOutputs; ++k) out_columns[k] = 1 + k;
        zorvik::RunColumns cols;
        cols.rows = rows.data();
        cols.stride = kStride;
        cols.value = 0;
        cols.outputs = out_columns;
        for (std::size_t t0 = 0; t0 < kept; t0 += kBlock) {
            const std::size_t n = kept - t0 < kBlock ? kept - t0 : kBlock;
            bool valid = true;
            for (std::size_t i = 0; i < n; ++i) {
                inputs[i].candle = &bars[t0 + i];
                inputs[i].reference = refs[t0 + i];
                valid &= zorvik::CheckedCandle::check(bars[t0 + i]) == nullptr;
            }
            zorvik::RunSteps b{std::span<const zorvik::StepInput>(inputs.data(), n), bars.data() + t0,
                               closes.data() + t0,
                               zorvik::CandleColumns{times.data() + t0, opens.data() + t0, highs.data() + t0,
                                                     lows.data() + t0, closes.data() + t0, volumes.data() + t0, 1,
                                                     valid}};
            if (ind) {
                ind->run(b, cols);
                acc += rows[(n - 1) * kStride];
            } else {
                acc += closes[t0 + n - 1] + rows[(n - 1) * kStride];
            }
        }
    }
    g_sink = acc;
    return 0;
}
