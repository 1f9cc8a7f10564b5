// Feature histories from columns: each symbol's market data as borrowed
// arrays (the layout of numpy arrays and Arrow columns), stepped through the
// same symbol state "feed" steps, with the feature vector's values written
// after every step (or only after the last one).
//
// The values are the stream's own: row t is what the symbol's vector holds
// after step t, unrounded; a feature with no value yet is NaN. Every column
// is read in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/columns.h"
#include "revevo/pool.h"
#include "revevo/spec.h"
#include "revevo/symbol_state.h"

namespace revevo::history {

// A list column in the layout of an Arrow list array: the items of step t are
// rows offsets[t] .. offsets[t + 1] - 1 of the flat item columns, which hold
// `items` rows. `offsets` holds steps + 1 values and need not start at 0.
struct ListOffsets {
    const int64_t* offsets = nullptr;
    std::size_t items = 0;
};

// The derivatives tick, one row per step: the eleven figures in the order of
// zorvik::DerivativesTick, and its timestamp (absent: 0).
struct DerivColumns {
    static constexpr std::size_t kFigures = columns::kDerivFigures;
    static constexpr const auto& kNames = columns::kDerivFigureNames;  // "funding_rate", ..., "short_liquidation"
    std::array<const double*, kFigures> figures{};
    const int64_t* timestamp = nullptr;
};

// Trade prints: side 0 is a buy, 1 a sell; timestamp absent: 0.
struct TradeColumns {
    ListOffsets list;
    const double* price = nullptr;
    const double* size = nullptr;
    const uint8_t* side = nullptr;
    const int64_t* timestamp = nullptr;
};

// One side of the order book, best level first.
struct LevelColumns {
    ListOffsets list;
    const double* price = nullptr;
    const double* size = nullptr;
};

struct BookColumns {
    LevelColumns bids;
    LevelColumns asks;
};

// Cross-section members (flags absent: false), and the section's timestamp,
// one per step (absent: 0).
struct SectionColumns {
    ListOffsets list;
    const double* change = nullptr;
    const double* volume = nullptr;
    const uint8_t* new_high = nullptr;
    const uint8_t* new_low = nullptr;
    const int64_t* timestamp = nullptr;
};

// One symbol's columns, each `steps` rows unless it is a list's item column.
// A null pointer is an absent column; volume absent reads as 0. (The array
// face's Intake::get sets every field for each symbol it makes: a new field
// is set there too.)
struct SeriesColumns {
    // Storage a source may gather a symbol's rows into, its columns then
    // pointing here (kept across symbols, so that it is made once per thread).
    struct Gathered {
        std::vector<std::size_t> rows;
        std::vector<double> f64;
        std::vector<int64_t> i64;
    };
    std::string symbol;
    std::size_t steps = 0;
    const int64_t* time = nullptr;
    const double* open = nullptr;
    const double* high = nullptr;
    const double* low = nullptr;
    const double* close = nullptr;
    const double* volume = nullptr;
    const double* reference = nullptr;
    std::optional<DerivColumns> derivs;
    std::optional<TradeColumns> trades;
    std::optional<BookColumns> books;
    std::optional<SectionColumns> sections;
    Gathered gathered{};
};

// Where one symbol's results go. `rows`, when set, receives steps × dim
// values, row-major; `ready`, when set, one flag per step: whether "vector"
// would answer ready there (the state warmed up and every value finite).
// `last` (dim values) and the fields below are always written.
// A call of many symbols makes one of these per symbol at every call, and
// reads it back: it is kept small (a state it hands back is boxed).
struct HistoryOut {
    double* rows = nullptr;
    uint8_t* ready = nullptr;
    double* last = nullptr;
    // When set, feature j's value after step t also goes to columns[j][t]
    // (the values column by column, with no pass over rows to turn them).
    double* const* columns = nullptr;
    std::size_t warmup = 0;  // steps the state needs before it can be ready
    // Written by advance(): the state's step count and its last candle's time.
    std::size_t steps = 0;
    int64_t time = 0;
    // With keep_state, the symbol's state after its last step is moved here
    // (a live stream goes on from it).
    std::unique_ptr<SymbolState> state = nullptr;
    bool last_ready = false;  // the flag of the last step (false with no steps)
    bool keep_state = false;
};

// A refusal: which Python exception it is, and its text. A refusal of one
// row of a column, whose text is "{symbol}: column '{column}', row {row}:
// {what}", also holds those parts apart, so that a face names the row as its
// user gave it without reading the text back: `symbol` is the series' place
// in the call's span (kNone: the refusal names no row).
struct Refusal {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    enum class Kind : uint8_t { Type, Value };
    Kind kind = Kind::Value;
    std::string message;
    std::size_t symbol = kNone;
    std::string column{};
    std::size_t row = kNone;
    std::string what{};
};

// "NaN is not a finite number" (or inf, -inf): the refusal of a value that
// is not finite.
std::string not_finite(double x);

// The refusal of a stale bar: row `row` of symbol `index` (named `symbol`),
// whose time is not after the symbol's last one.
Refusal stale_bar(std::string_view symbol, std::size_t index, std::size_t row, int64_t time, int64_t last);

// The features' keys, in spec order (the column names).
std::vector<std::string> feature_keys(std::span<const Feature> features);

// The keys of the features that read the bar's volume, in spec order: the
// price field "volume", and each type whose facts say its step reads it.
// A face refuses data without a volume column for them, rather than read it
// as zero volume.
std::vector<std::string> volume_keys(std::span<const Feature> features);

// A call's series, each made where it is stepped: a face whose symbols
// share whole columns makes a symbol's SeriesColumns as its turn comes, in
// place of holding one per symbol. get() may be called from several threads
// at once, for different symbols, and again for a symbol already made.
class SeriesSource {
public:
    virtual std::size_t size() const = 0;
    virtual std::size_t steps(std::size_t i) const = 0;
    // Symbol i's columns: `scratch`, made anew (its storage reused), or
    // columns the source holds.
    virtual const SeriesColumns& get(std::size_t i, SeriesColumns& scratch) const = 0;
    // Symbol i's name, steps and price columns alone (no feed), for a check
    // of its prices that may run on one thread while get(i) runs on another:
    // it writes nothing that get() writes.
    virtual const SeriesColumns& prices(std::size_t i, SeriesColumns& scratch) const { return get(i, scratch); }
    // Symbol i's name, alive as long as the source.
    virtual std::string_view name(std::size_t i) const = 0;

protected:
    ~SeriesSource() = default;
};

// Checks every symbol's columns (in the given order; the first refusal wins,
// naming the symbol, the column and the first bad row), the features' feeds
// and their indicators, and steps every symbol (on the pool, or on the
// calling thread alone), writing its results. The refusal is the one check()
// gives, but the prices, the volume and the reference are checked as the
// stepping reads them: after a refusal, the outputs hold whatever the
// stepping wrote before it, and mean nothing. Throws only std::bad_alloc.
//
// With `check_order`, a row whose time is before the row before it's is
// refused too, ahead of every other check ("{symbol}: column 'time', row
// {row}: time {t} is before the row before it ({t'})", the first such row of
// the first symbol holding one): the stepping compares each block's times as
// it reads the block, with no pass of its own over the whole column.
std::optional<Refusal> compute(std::span<const Feature> features, std::span<const SeriesColumns> series,
                               std::span<HistoryOut> outs, Spread spread = Spread::Pool, bool check_order = false);

std::optional<Refusal> compute(std::span<const Feature> features, const SeriesSource& series,
                               std::span<HistoryOut> outs, Spread spread = Spread::Pool, bool check_order = false);

// A call's outputs, each symbol's record aimed where it is stepped: a face
// whose symbols share whole output arrays aims a record at symbol i's parts
// of them as its turn comes, and takes what the stepping wrote back into
// those arrays, in place of building and holding a record per symbol. at()
// and done() may be called from several threads at once, for different
// symbols.
class OutputSink {
public:
    // A worker's record and the storage its aiming may use, reused from one
    // symbol to the next.
    struct Scratch {
        HistoryOut out;
        std::vector<double*> columns;
    };
    virtual std::size_t size() const = 0;
    // Symbol i's record: `scratch.out` aimed anew, or one the sink holds.
    virtual HistoryOut& at(std::size_t i, Scratch& scratch) const = 0;
    // After symbol i was stepped without a refusal: what its record holds
    // (warmup, last_ready, a kept state) taken.
    virtual void done(std::size_t i, HistoryOut& out) const = 0;

protected:
    ~OutputSink() = default;
};

std::optional<Refusal> compute(std::span<const Feature> features, const SeriesSource& series,
                               const OutputSink& outs, Spread spread = Spread::Pool, bool check_order = false);

// One series at a time through the same features (the one-call functions):
// the features' fresh state, the row layout and the block storage are made
// once, and each run steps a copy of the fresh state on the calling thread,
// with the refusal compute() would give. One thread at a time.
class SeriesRunner {
public:
    // Nothing when the features' state cannot be made (compute() gives
    // that refusal). Throws only std::bad_alloc.
    static std::unique_ptr<SeriesRunner> make(std::span<const Feature> features);
    ~SeriesRunner();
    SeriesRunner(const SeriesRunner&) = delete;
    SeriesRunner& operator=(const SeriesRunner&) = delete;

    // compute(features, {s}, {out}, Spread::CallingThread, check_order).
    std::optional<Refusal> run(const SeriesColumns& s, HistoryOut& out, bool check_order = false);

private:
    struct Parts;
    explicit SeriesRunner(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Steps the states a live stream holds by each symbol's columns: states[i]
// is symbol i's (none may be null), and fresh[i] says it was made for this
// call (the caller drops it should the call fail). Every symbol is checked
// before any is stepped, so a refusal steps nothing. A state held before the
// call whose stepping could allocate (more than one step, list feeds, a step
// that allocates, a window owing its growth) is stepped as a copy, which outs[i].state
// receives for the caller to move into place; every other state is stepped
// in place, and only once every copy has been made, by stepping that
// allocates nothing. `last`, `warmup` and `last_ready` of outs are written as
// compute() writes them (rows and ready are not). Throws only
// std::bad_alloc, and then has changed no state held before the call.
//
// With `refuse_stale`, a row whose time is not after the symbol's last one
// (its state's last candle's, then the previous row's) is refused as well,
// before anything is stepped. Each symbol's step count and last time after
// the call go to its out's `steps` and `time`.
//
// With `columns_checked`, the caller has checked every symbol's columns as
// check() does (a long table's whole columns at once), and they hold no
// list feed: they are not checked again.
//
// With `bases` (one per symbol), states[i] is a scratch state that becomes a
// copy of bases[i] (SymbolState::assign) just before it is stepped, in the
// same pass: the stale check reads bases[i], `fresh` is not read, and a
// refusal or a throw leaves the scratch states fit only to be copied into
// again.
std::optional<Refusal> advance(std::span<const Feature> features, const SeriesSource& series,
                               std::span<SymbolState* const> states, std::span<const uint8_t> fresh,
                               std::span<HistoryOut> outs, Spread spread = Spread::Pool,
                               bool refuse_stale = false, bool columns_checked = false,
                               std::span<const SymbolState* const> bases = {});

// The checks alone.
std::optional<Refusal> check(std::span<const Feature> features, std::span<const SeriesColumns> series,
                             Spread spread = Spread::Pool);
std::optional<Refusal> check(std::span<const Feature> features, const SeriesSource& series,
                             Spread spread = Spread::Pool);

// Where a symbol's stale check starts: the time of its last bar, if it has one.
struct LastBar {
    int64_t time = 0;
    bool has = false;
};

// The first row of series `s` (symbol i of a call) whose time is not after
// the one before it (`last` for its first row), refused as advance() with
// `refuse_stale` refuses it.
std::optional<Refusal> first_stale(const SeriesColumns& s, std::size_t i, LastBar last);

// The checks, and each symbol's stale rows from `last[i]` on (one per
// symbol), in advance()'s order: the first symbol that either refuses is
// named, with advance()'s text. Nothing is stepped: a caller that knows where
// the symbols stand learns what a step would refuse.
std::optional<Refusal> check(std::span<const Feature> features, const SeriesSource& series,
                             std::span<const LastBar> last, Spread spread = Spread::Pool);

}  // namespace revevo::history
