// Steps one indicator, built through the factory, over a seeded random walk
// with a reference value: the workload bench/instructions.sh counts
// instructions of under callgrind. With the type "-" it builds nothing and
// only makes and walks the inputs, so that their cost can be subtracted.
//
// Usage: zv_step_instructions TYPE [PARAM...] [--steps N]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorvik/factory.h"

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
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
            steps = std::atol(argv[++i]);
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
    for (long i = 0; i < steps; ++i) {
        const double open = price;
        const double close = open * (1.0 + (w.uniform() - 0.5) * 0.02);
        c.time = static_cast<int64_t>(i) * 60000;
        c.open = open;
        c.close = close;
        c.high = (open > close ? open : close) * (1.0 + w.uniform() * 0.005);
        c.low = (open < close ? open : close) * (1.0 - w.uniform() * 0.005);
        c.volume = 100.0 + w.uniform() * 1000.0;
        ref *= 1.0 + (w.uniform() - 0.5) * 0.01 + (close / open - 1.0) * 0.5;
        price = close;
        zorvik::StepInput in;
        in.candle = &c;
        in.reference = ref;
        if (ind) {
            if (auto v = ind->update(in)) acc += *v;
        } else {
            acc += c.close + *in.reference;
        }
    }
    g_sink = acc;
    return 0;
}
