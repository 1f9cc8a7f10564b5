// libFuzzer entry point: one indicator type's restored state, edited. The
// input picks a registered type (on its contract row's parameters, or on
// shorter windows) and how many steps of a fixed, varied series to take
// before its state is saved; the rest of the input edits the saved bytes. A
// state that loads must step on through more of the series (by update or as
// a block, reading every output) without fault, and save to bytes that load
// again.
//
// Input: type (2 bytes, little-endian), steps before the save (2 bytes),
// where they start (1 byte: a segment of the series), how the steps after go
// and on which parameters (1 byte), then edits of 4 bytes each: what, an
// offset (2 bytes) and a value. Seeds: the 6-byte heads of every type
// (tests/run_all.sh writes them); tests/fuzz/corpus_state holds the inputs of
// the faults found.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "tick_series.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"

namespace {

using namespace zorvik;


constexpr std::size_t kSegment = 512;
constexpr std::size_t kAfter = 64;

// Flat stretches (bars of one price, some without volume), gaps in time of
// hours to weeks, and steps missing their side feeds, over hourly bars.
std::vector<SparseStep> flats_and_gaps(std::size_t n) {
    std::vector<SparseStep> s = contract_series<SparseStep>(n);
    for (std::size_t i = 0; i < n; ++i) {
        SparseStep& st = s[i];
        if ((i / 24) % 3 == 1) {  // a flat day: the previous close throughout
            const double level = s[i - (i % 24) - 1].candle.close;
            st.candle.open = st.candle.high = st.candle.low = st.candle.close = level;
            if (i % 2 == 0) st.candle.volume = 0.0;
            for (TradePrint& t : st.trades) t.price = level;
        }
        if (i % 41 == 7) st.trades.clear();
        if (i % 17 == 3) st.has_book = false;
        if (i % 23 == 5) st.has_section = false;
        if (i % 29 == 11) st.deriv.reset();
        if (i % 31 == 13) st.reference.reset();
        if (i % 37 == 19) st.book.asks.clear();
        if (i % 43 == 21) st.section.members.clear();
    }
    return s;
}

// Prices that jump by factors of ten and back, and hop between tiny and
// huge, on bars one minute apart.
std::vector<SparseStep> jumps(std::size_t n) {
    std::vector<SparseStep> s = contract_series<SparseStep>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = (i / 7) % 4 == 1 ? 10.0 : (i / 7) % 4 == 3 ? 0.1 : (i % 97 == 50 ? 1e12 : 1.0);
        SparseStep& st = s[i];
        Candle& c = st.candle;
        c.open *= f, c.high *= f, c.low *= f, c.close *= f;
        if (st.reference) *st.reference *= f;
        for (TradePrint& t : st.trades) t.price *= f;
        for (Level& l : st.book.bids) l.price *= f;
        for (Level& l : st.book.asks) l.price *= f;
        if (i % 5 == 0) c.volume *= 1e9;
    }
    return s;
}

// Segments of hourly bars, ticks, huge and tiny magnitudes, flats and gaps,
// jumps; one after the other with times that go on rising, each segment
// kSegment steps.
const std::vector<SparseStep>& series() {
    static const std::vector<SparseStep> all = [] {
        std::vector<std::vector<SparseStep>> parts = {
            contract_series<SparseStep>(kSegment), tick_series<SparseStep>(kSegment),
            contract_series<SparseStep>(kSegment, 1e9), contract_series<SparseStep>(kSegment, 1e-6),
            flats_and_gaps(kSegment), jumps(kSegment)};
        std::vector<SparseStep> out;
        int64_t time = 1600000000000;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            for (std::size_t i = 0; i < parts[p].size(); ++i) {
                SparseStep st = parts[p][i];
                int64_t dt = i == 0 ? 60000 : st.candle.time - parts[p][i - 1].candle.time;
                if (p == 4 && i % 50 == 49) dt += (i % 150 == 49 ? 7 : 1) * 86400000;  // a day's or a week's gap
                time += dt;
                const int64_t shift = time - st.candle.time;
                st.candle.time += shift;
                if (st.deriv) st.deriv->timestamp += shift;
                for (TradePrint& t : st.trades) t.timestamp += shift;
                st.section.timestamp += shift;
                out.push_back(std::move(st));
            }
        }
        return out;
    }();
    return all;
}

struct Typed {
    const RegisteredType* type;
    std::vector<double> params;
};

// Every type on its contract row, then every type on short windows: each
// whole-number parameter a quarter of the row's (at least 1), else a half,
// else the row's parameters again where the type refuses those.
const std::vector<Typed>& types() {
    static const std::vector<Typed> all = [] {
        std::vector<Typed> rows, shorter;
        for (const RegisteredType& t : registered_types()) {
            auto it = contract::rows().find(std::string(t.name));
            if (it == contract::rows().end()) std::abort();  // every type has a row (test_contract.cpp)
            rows.push_back({&t, it->second.params});
            Typed s = rows.back();
            for (double divisor : {4.0, 2.0}) {
                std::vector<double> p = it->second.params;
                for (std::size_t k = 0; k < p.size() && k < kMaxParams; ++k)
                    if (t.facts->params[k].kind == ParamKind::Int) p[k] = std::max(1.0, std::floor(p[k] / divisor));
                if (build_indicator(t.name, p).ok()) {
                    s.params = p;
                    break;
                }
            }
            shorter.push_back(std::move(s));
        }
        rows.insert(rows.end(), shorter.begin(), shorter.end());
        return rows;
    }();
    return all;
}

IndicatorPtr fresh(const Typed& t) {
    auto built = build_indicator(t.type->name, t.params);
    if (!built.ok()) std::abort();
    return std::move(built).value();
}

std::string saved(const StreamingIndicator& ind) {
    std::string bytes;
    fields::Writer w(bytes);
    ind.save_state(w);
    return bytes;
}

IndicatorPtr loaded(const Typed& t, const std::string& bytes) {
    IndicatorPtr ind = fresh(t);
    fields::Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (!ind->load_state(r) || r.remaining() != 0) return nullptr;
    return ind;
}

// Whether the type's own states, saved as the series goes, load again. One
// that does not is the continue-identical test's finding (test_state.cpp);
// for such a type a restored state's saving again is not required here.
bool round_trips(std::size_t index) {
    static std::vector<int8_t> known(types().size(), -1);
    if (known[index] < 0) {
        const Typed& t = types()[index];
        IndicatorPtr ind = fresh(t);
        bool ok = true;
        for (std::size_t i = 0; i < series().size() && ok; ++i) {
            ind->update(step_input(series()[i]));
            if (i % 61 == 0 || i < 8) ok = loaded(t, saved(*ind)) != nullptr;
        }
        known[index] = ok ? 1 : 0;
    }
    return known[index] == 1;
}

// Integers at the edges of what a count, an index or a length can take, and
// doubles' special patterns.
constexpr std::array<uint64_t, 32> kInteresting = {
    0,
    1,
    2,
    3,
    7,
    8,
    9,
    63,
    64,
    65,
    255,
    256,
    0xffff,
    0x10000,
    0x7fffffff,
    0x80000000,
    0xffffffff,
    0x100000000,
    // Counts up to 2^53 load (fields::kMostSteps); one at the limit would
    // step past it and not load again, which no stream reaches.
    uint64_t{1} << 52,
    (uint64_t{1} << 53) + 1,
    uint64_t{1} << 62,
    0x7fffffffffffffff,
    0x8000000000000000,
    0x8000000000000001,
    0xffffffffffffffff,
    0xfffffffffffffffe,
    std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()),
    std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()),
    std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity()),
    std::bit_cast<uint64_t>(1e300),
    std::bit_cast<uint64_t>(-1e300),
    std::bit_cast<uint64_t>(9.3e18),
};

void put_u64(std::string& b, std::size_t at, uint64_t v) {
    for (std::size_t k = 0; k < 8 && at + k < b.size(); ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}
uint64_t get_u64(const std::string& b, std::size_t at) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < 8 && at + k < b.size(); ++k)
        v |= uint64_t{static_cast<unsigned char>(b[at + k])} << (8 * k);
    return v;
}

// One edit of the saved bytes.
void edit(std::string& b, uint8_t what, std::size_t offset, uint8_t value) {
    if (b.empty()) return;
    const std::size_t at = offset % b.size();
    switch (what % 8) {
        case 0: b[at] = static_cast<char>(b[at] ^ value); break;
        case 1: b[at] = static_cast<char>(value); break;
        case 2: b.resize(at); break;
        case 3: put_u64(b, at & ~std::size_t{7}, kInteresting[value % kInteresting.size()]); break;
        case 4: put_u64(b, at, kInteresting[value % kInteresting.size()]); break;
        case 5: put_u64(b, at & ~std::size_t{7}, get_u64(b, at & ~std::size_t{7}) + static_cast<int8_t>(value)); break;
        case 6: put_u64(b, at, get_u64(b, at) + static_cast<int8_t>(value)); break;
        case 7: b.insert(at, std::string(value % 16 + 1, static_cast<char>(value))); break;
    }
}

// The steps [from, from + n) of the series by update, reading every output.
void by_update(StreamingIndicator& ind, std::size_t from, std::size_t n) {
    volatile double sink = 0.0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (std::optional<double> v = ind.update(step_input(series()[i]))) sink = sink + *v;
        for (const OutputPair& o : ind.outputs()) sink = sink + o.value;
    }
    (void)ind.warmup_period();
}

// The same steps as one block, as the engine runs a build, every value and
// output written to rows of its own.
void as_block(StreamingIndicator& ind, const Typed& t, std::size_t from, std::size_t n) {
    std::vector<StepInput> in;
    std::vector<Candle> candles;
    std::vector<double> closes;
    for (std::size_t i = from; i < from + n; ++i) {
        in.push_back(step_input(series()[i]));
        candles.push_back(series()[i].candle);
        closes.push_back(series()[i].candle.close);
    }
    const std::size_t outs = t.type->facts->output_count();
    std::vector<std::size_t> columns(outs);
    for (std::size_t k = 0; k < outs; ++k) columns[k] = 1 + k;
    std::vector<double> rows(n * (1 + outs));
    RunColumns cols;
    cols.rows = rows.data();
    cols.stride = 1 + outs;
    cols.value = 0;
    cols.outputs = columns;
    RunSteps block{in, candles.data(), closes.data()};
    ind.run(block, cols);
    volatile double sink = 0.0;
    for (double v : rows) sink = sink + v;
    for (const OutputPair& o : ind.outputs()) sink = sink + o.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    // How: bit 0 steps on after the restore as one block, bit 1 steps a copy
    // of the restored state as well, bit 2 takes the shorter parameters.
    const uint8_t how = data[5];
    const std::size_t count = types().size() / 2;
    const std::size_t index = (data[0] | (std::size_t{data[1]} << 8)) % count + (how & 4 ? count : 0);
    const Typed& t = types()[index];
    const std::size_t segments = series().size() / kSegment;
    const std::size_t from = (data[4] % segments) * kSegment;
    const std::size_t raw = (data[2] | (std::size_t{data[3]} << 8)) % (2 * kSegment);
    const std::size_t before = std::min(raw, series().size() - from - kAfter);
    const std::size_t after = std::min(kAfter, series().size() - from - before);

    IndicatorPtr ind = fresh(t);
    by_update(*ind, from, before);
    std::string bytes = saved(*ind);
    for (std::size_t i = 6; i + 4 <= size; i += 4)
        edit(bytes, data[i], data[i + 1] | (std::size_t{data[i + 2]} << 8), data[i + 3]);

    // A count restored just below the most steps a count may say loads,
    // and the steps after it carry it past, where its next save is refused:
    // a limit no stream reaches, not a fault. Such edits are left out (a
    // comparison with the limit would otherwise hand the fuzzer its value).
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        uint64_t v;
        std::memcpy(&v, bytes.data() + i, 8);
        if (v <= fields::kMostSteps && v > fields::kMostSteps - 4 * kSegment) return 0;
    }

    IndicatorPtr back = loaded(t, bytes);
    if (!back) return 0;
    IndicatorPtr copy = how & 2 ? back->clone() : nullptr;
    if (how & 1) as_block(*back, t, from + before, after);
    else by_update(*back, from + before, after);
    if (copy) by_update(*copy, from + before, after);
    const std::string again = saved(*back);
    if (!loaded(t, again) && round_trips(index)) {
        // A state that loaded and stepped on must save to bytes that load.
        IndicatorPtr probe = fresh(t);
        fields::Reader r(reinterpret_cast<const unsigned char*>(again.data()), again.size());
        probe->load_state(r);
        std::fprintf(stderr, "%.*s: a restored state stepped on saves to bytes that do not load: %s\n",
                     static_cast<int>(t.type->name.size()), t.type->name.data(), r.ok() ? "bytes left over" : r.error());
        std::abort();
    }
    return 0;
}
