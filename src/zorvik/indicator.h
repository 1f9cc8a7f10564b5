// The streaming indicator interface every indicator type implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "zorvik/memory.h"
#include "zorvik/market.h"

namespace zorvik {

namespace fields {
class Writer;
class Reader;
}  // namespace fields

// One named secondary value. The name is a static text of the type.
struct OutputPair {
    const char* name;
    double value;
};

// Where a run over a block of steps (StreamingIndicator::run) writes: after
// step i of the block, the row at rows + i * stride receives the value
// carried from the last productive update in column `value`, and the output
// at declared position k in column outputs[k], both NaN before the first
// productive update. A column kNone (or a position past the span) is not
// written. The columns written are distinct, and the rows are the caller's
// memory, never the indicator's. `has_value` and `carried` hold the carried
// value into the block and out of it. With `columns` set, a column is an
// array of its own in place of a place in the rows: step i's value goes to
// columns[value][i * stride], output k's to columns[outputs[k]][i * stride]
// (rows is not read).
struct RunColumns {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    double* rows = nullptr;
    std::size_t stride = 0;
    std::size_t value = kNone;
    std::span<const std::size_t> outputs;
    double* const* columns = nullptr;
    bool has_value = false;
    double carried = 0.0;
};

// The candles of a block as columns: candle i is {time[i * stride],
// open[i * stride], high[..], low[..], close[..], volume[..]}. Columns of
// their own have a stride of 1; an array of Candle is seen as columns with
// the stride of a Candle (of()). Set only where every price and volume of
// the block is finite (close unset: not given). `valid`: every candle of
// the block passes the bar's checks besides (CheckedCandle), which a type
// reading the checked bar then need not make a step at a time.
struct CandleColumns {
    const int64_t* time = nullptr;
    const double* open = nullptr;
    const double* high = nullptr;
    const double* low = nullptr;
    const double* close = nullptr;
    const double* volume = nullptr;
    std::size_t stride = 1;
    bool valid = false;

    static_assert(sizeof(Candle) == 6 * sizeof(double) && alignof(Candle) == alignof(double),
                  "a Candle is its time and five doubles, one after another");
    static CandleColumns of(const Candle* c) {
        return CandleColumns{&c->time, &c->open, &c->high, &c->low, &c->close, &c->volume, 6, false};
    }
    // The columns from candle i on.
    CandleColumns from(std::size_t i) const {
        const std::size_t k = i * stride;
        return CandleColumns{time + k, open + k, high + k, low + k, close + k, volume + k, stride, valid};
    }
    Candle at(std::size_t i) const {
        const std::size_t k = i * stride;
        return Candle{time[k], open[k], high[k], low[k], close[k], volume[k]};
    }
};

// A block of steps as a run (StreamingIndicator::run) reads them: every
// step's input, the steps' candles side by side where the caller has them
// (candles[i] is *steps[i].candle; the last step's always set), the same
// candles as columns where they are all finite (`bars`), and where the
// caller has them their closes as one column, each finite (closes[i] is
// steps[i].candle->close). An indicator that reads the close alone
// (reads_close_only()) reads `closes` when it is set, and one that reads the
// candle alone (reads_candle_only()) reads `bars` when it is set; either
// steps each update through its input where what it reads is not set.
struct RunSteps {
    std::span<const StepInput> steps;
    const Candle* candles = nullptr;
    const double* closes = nullptr;
    CandleColumns bars{};
    struct BlockAhead* ahead = nullptr;
};

// The checks of the block after a run's, which a run of one indicator may
// make in the loop of its own steps (RunSteps::ahead), where they cost
// little beside the steps' own chain of dependent operations: for each row
// i < n of `rows` (stride 1), its close copied to copy[i]; and whether every
// row passes: its time at or after the one before it (time[-1] is read, the
// time before the block's first), its close finite, and with the open set
// its open, high, low and volume finite too and the bar passing the bar's
// checks (the open null: the closes alone). A run that made them sets `ran`
// and `passed`; one that did not leaves `ran` false, and the caller checks
// the block itself. (The close is read once: the copy is what was checked.)
struct BlockAhead {
    CandleColumns rows;
    double* copy = nullptr;
    std::size_t n = 0;
    bool ran = false;
    bool passed = false;
};

class StreamingIndicator {
public:
    virtual ~StreamingIndicator() = default;

    // An indicator is a state's object: laid out with its state where a
    // layout is open (zorvik/memory.h), on the heap otherwise.
    static void* operator new(std::size_t bytes) { return memory::allocate(bytes, __STDCPP_DEFAULT_NEW_ALIGNMENT__); }
    static void* operator new(std::size_t bytes, std::align_val_t align) {
        return memory::allocate(bytes, static_cast<std::size_t>(align));
    }
    static void operator delete(void* p, std::size_t bytes) noexcept {
        memory::deallocate(p, bytes, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    }
    static void operator delete(void* p, std::size_t bytes, std::align_val_t align) noexcept {
        memory::deallocate(p, bytes, static_cast<std::size_t>(align));
    }

    // One step. Returns the value for this step, or nothing while warming up
    // or when the input is unusable (then the state is left unchanged).
    virtual std::optional<double> update(const StepInput& input) = 0;

    // Named values of the last update that returned a value, in the type's
    // fixed order. A view into the indicator's own storage: valid until the
    // next update.
    virtual std::span<const OutputPair> outputs() const { return {}; }

    // The updates of a block of steps in order, the same as update() on each,
    // writing every step's values into `cols`.
    virtual void run(const RunSteps& block, RunColumns& cols) = 0;

    // Whether an update reads nothing of its step but the candle's close.
    virtual bool reads_close_only() const { return false; }

    // Whether an update reads nothing of its step but its candle (the close
    // alone included).
    virtual bool reads_candle_only() const { return false; }

    // Inputs needed before the first value.
    virtual std::size_t warmup_period() const { return 1; }

    // An independent copy in the same state; the next update of either gives
    // what the next update of the original would have given. Throws
    // std::bad_alloc when memory runs out.
    virtual std::unique_ptr<StreamingIndicator> clone() const = 0;

    // Becomes a copy of `from`, an indicator of the same type (the one the
    // same parameters build), in its own storage: it allocates only where
    // its windows hold less room than from's, so a state copied into again
    // and again allocates nothing once its room has grown. Throws
    // std::bad_alloc, and then holds a state fit only to be copied into
    // again or dropped.
    virtual void assign(const StreamingIndicator& from) = 0;

    // Whether an update may allocate other than through the windows' growth
    // ahead (zorvik/windows/growth.h), so that running out of memory can stop
    // it halfway.
    virtual bool step_allocates() const { return false; }

    // The state, saved as the fields its type declares (zorvik/kit/fields.h),
    // and restored into an indicator freshly built with the same parameters:
    // false, with the reader's error set, when the bytes are not a state
    // this indicator can hold (it is then to be dropped).
    virtual void save_state(fields::Writer& out) const = 0;
    virtual bool load_state(fields::Reader& in) = 0;

    // The saved layout of the type's state: a fingerprint of its declared
    // fields (names, kinds and sizes, and its outputs), generated from the
    // field declarations, and the revision of its step, which its facts
    // raise when a change to the step makes an older state continue
    // differently. A snapshot loads in a build where both are the same.
    virtual uint64_t layout_fingerprint() const = 0;
    virtual uint32_t layout_revision() const = 0;
};

// Windows (and copies of them) that could not take their room ahead of the
// data and have not grown since: while any owes, the next update of the
// indicator holding one may allocate, and so fail halfway.
std::size_t windows_owing_growth() noexcept;

}  // namespace zorvik
