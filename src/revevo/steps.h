// The one way a symbol's state is stepped: a block of steps at a time, each
// slot over the whole block in turn (SymbolState::step_block). "build"
// replays a symbol's series through it, "feed" and "feed_batch" step their
// candles through it, and the array face steps its columns through it; each
// has an adapter that lays its steps out as a block (zorvik::RunSteps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "revevo/records.h"
#include "revevo/symbol_state.h"
#include "zorvik/indicator.h"

namespace revevo {

// Steps per block: each slot runs over a block at a time, which keeps the
// block's inputs (and rows) in cache while the slots take their turns.
inline constexpr std::size_t kBlockSteps = 512;

// Whether `more` steps may follow `taken`: a step count never passes
// zorvik::fields::kMostSteps (2^53), the most a snapshot holds, so that
// whatever is stepped can be saved and loaded again. A call that would pass
// it is refused before anything is stepped, with the text of
// too_many_steps().
bool steps_fit(uint64_t taken, uint64_t more);
std::string too_many_steps(std::string_view symbol, uint64_t taken, uint64_t more);

// Whether every value of v[0, n) is finite, checked without a branch per
// value; with `copy` set, the values are copied there as they are read.
bool finite_copy(const double* v, std::size_t n, double* copy = nullptr);

// The same over the closes of candles c[0, n), copied to `closes`.
bool finite_closes(const Candle* c, std::size_t n, double* closes);

// Whether the open, high, low and volume of candles c[0, n) are finite.
bool finite_others(const Candle* c, std::size_t n);

// Whether every value of the columns' [0, n) is finite (a null column is
// skipped), the columns read side by side in one pass.
bool finite_columns(std::span<const double* const> columns, std::size_t n);

// Whether the close and every other column's values of [0, n) are finite
// (the others as finite_columns takes them: four, a null one skipped, none
// read when `others` is empty), the closes copied to `copy` (unless it is
// null), all in one pass. With `time` set, false as well where a time of
// the block is before the one before it (time[-1] is read: the caller
// compares a column's first row with none), the times compared in the same
// pass where the closes are copied alone.
bool finite_block(const double* close, std::span<const double* const> others, std::size_t n, double* copy,
                  const int64_t* time = nullptr);

// finite_block over a close and the open, high, low and volume of `bars`
// (stride 1, none of them null), and besides, where every value is finite,
// whether every candle passes the bar's checks as valid_bars() tells it
// (the closes read as copied to `copy`, which is not null), in one pass;
// with `time`, false as well where a time goes back, as finite_block says.
bool finite_bars(const double* close, const zorvik::CandleColumns& bars, std::size_t n, double* copy, bool& valid,
                 const int64_t* time = nullptr);

// Whether every candle [0, n) of the columns (stride 1, each price and the
// volume finite) passes the bar's checks: volume at or above zero, high at
// or above low, open and close, low at or below open and close.
bool valid_bars(const zorvik::CandleColumns& c, std::size_t n);

// The first k in [lo, hi) with t[k] < t[k - 1], or -1: where times go
// backwards (t[lo - 1] is read, so t may point past a column's first row
// with lo 0).
int64_t first_drop(const int64_t* t, std::size_t lo, std::size_t hi);

// flags[i] = whether v[i] is finite, for i in [0, n): one fill where all are.
void finite_flags(const double* v, std::size_t n, uint8_t* flags);

// Steps a state through `count` steps, a block at a time: `blocks.build(t0,
// n)` lays out steps [t0, t0 + n) (n at most kBlockSteps) as a
// zorvik::RunSteps, or as a std::optional of one, empty when the block is
// refused (the stepping stops there, before the block, and the result is
// false); `sink.aim(t0, n)` says where the block's values go (one
// zorvik::RunColumns per slot, or none) and `sink.done(t0, n)` follows the
// block.
template <class Blocks, class Sink>
bool step_blocks(SymbolState& state, Blocks& blocks, std::size_t count, Sink& sink) {
    for (std::size_t t0 = 0; t0 < count; t0 += kBlockSteps) {
        const std::size_t n = count - t0 < kBlockSteps ? count - t0 : kBlockSteps;
        const auto block = blocks.build(t0, n);
        if constexpr (std::is_same_v<std::remove_const_t<decltype(block)>, zorvik::RunSteps>) {
            state.step_block(block, sink.aim(t0, n));
        } else {
            if (!block) return false;
            state.step_block(*block, sink.aim(t0, n));
        }
        sink.done(t0, n);
    }
    return true;
}

// A sink that writes nothing: the state alone is stepped.
struct StateOnly {
    std::span<zorvik::RunColumns> aim(std::size_t, std::size_t) { return {}; }
    void done(std::size_t, std::size_t) {}
};

// The steps of a series "build" read: the candles in place, each step's side
// records borrowed from the series' lists (checked to be as long as the
// candles), and the closes copied into a column where they are all finite.
// With `bars` (some slot reads more than the close), the candles are given as
// columns as well where every price and volume of the block is finite.
class SeriesBlocks {
public:
    SeriesBlocks(const SymbolSeries& s, bool bars);
    zorvik::RunSteps build(std::size_t t0, std::size_t n);

private:
    const SymbolSeries& s_;
    std::vector<zorvik::StepInput> inputs_;
    std::vector<double> closes_;
    bool bars_;
};

// Candles that share one step's side feeds ("feed", "feed_batch"). A single
// candle takes no storage beyond the object's own.
class CandleBlocks {
public:
    CandleBlocks(std::span<const Candle> candles, const StepFeedsRef& feeds, bool bars);
    zorvik::RunSteps build(std::size_t t0, std::size_t n);

private:
    std::span<const Candle> candles_;
    zorvik::StepInput one_;
    std::vector<zorvik::StepInput> inputs_;
    std::vector<double> closes_;
    bool bars_;
};

// Steps a state through a series or through candles sharing their feeds.
void step_series(SymbolState& state, const SymbolSeries& series);
void step_candles(SymbolState& state, std::span<const Candle> candles, const StepFeedsRef& feeds);

}  // namespace revevo
