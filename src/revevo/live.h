// A live stream's operations on an engine, beside the commands: columns of
// many symbols stepped at once (all or nothing), the symbols' positions, and
// engines copied, split and merged without a replay.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/engine.h"
#include "revevo/history.h"
#include "revevo/pool.h"

namespace revevo::live {

// What to do with a bar whose time is not after its symbol's last one (the
// last bar the symbol stepped, or the previous row of the call).
enum class Stale : uint8_t { Accept, Refuse };

// The time of a symbol's last bar and its step count; nothing for a symbol
// the engine does not hold.
struct Position {
    int64_t time = 0;
    bool has_time = false;
    uint64_t steps = 0;
};

// What a stream keeps of its last call's symbols from one call to the next:
// their names in the call's order and their states, so that a call of the
// same symbols in the same order (a live feed's every bar) finds each state
// without a search of the map. It holds while no state leaves the engine:
// whatever moves states out (split, merge) clears it.
struct Resolved {
    std::vector<std::string> names;
    std::vector<SymbolState*> states;
    std::vector<Position> positions;  // where each stood after that call
    void clear() noexcept {
        names.clear();
        states.clear();
        positions.clear();
    }
};

// Steps every symbol of `series` by its rows, creating the state of a symbol
// the engine does not hold yet (a symbol without rows is not created).
// Refused (nothing stepped, nothing created): a row the checks refuse, a
// stale bar under Stale::Refuse, a symbol given twice. outs[i] receives
// symbol i's last vector as compute() writes it, for a symbol without rows
// the vector it holds (NaN and not ready when it holds none). Throws only
// std::bad_alloc, and then has changed nothing.
// positions[i] receives symbol i's position after the call (a symbol the
// engine does not hold: none, the default). `resolved`, when given, is read
// and then kept as this call's. `columns_checked`: the caller has checked
// every symbol's columns as history::check() does, and they hold no list
// feed (see history::advance). `times`, when given, holds per symbol its
// times in place (the rows of its time column), for the stale check.
std::optional<history::Refusal> step(Engine& e, const history::SeriesSource& series,
                                     std::span<history::HistoryOut> outs, std::span<Position> positions, Stale stale,
                                     Spread spread = Spread::Pool, Resolved* resolved = nullptr,
                                     bool columns_checked = false, std::span<const int64_t* const> times = {});

// Per row of `series`, whether it is stale: its time not after the
// symbol's last time nor after the previous row kept (its own rows read in
// order). flags[i] holds one value per row of symbol i: a row set already is
// dropped (a missing bar: no step) and passed over; a stale row is set. The
// count of stale rows is returned.
std::size_t stale_rows(const Engine& e, const history::SeriesSource& series, std::span<uint8_t* const> flags);
// The same, symbol i's rows following `last[i]` in place of its state's.
std::size_t stale_rows(std::span<const history::LastBar> last, const history::SeriesSource& series,
                       std::span<uint8_t* const> flags);

// Each symbol's first stale row (as step with Stale::Refuse would refuse it,
// history::stale_bar), in the order of `series`: what a step that isolates
// the symbols it refuses leaves out at once, rather than one call each.
std::vector<history::Refusal> stale_refusals(const Engine& e, const history::SeriesSource& series);

// A stepped bar that breaks the bar rules: symbol i's row, and the first
// rule it breaks (zorvik::CheckedCandle::check's text).
struct BarFault {
    std::size_t symbol;
    std::size_t row;
    const char* rule;
};

// Appends each bar of `series` that breaks the bar rules (a symbol without
// open, high, low or close columns has none looked at; no volume reads as
// 0). One pass without a branch per symbol: a symbol whose bars keep them
// costs no more.
void bar_faults(const history::SeriesSource& series, std::vector<BarFault>& out);

std::optional<Position> position(const Engine& e, std::string_view symbol);

// An independent copy of an engine: its configuration and every state.
std::unique_ptr<Engine> copy(const Engine& e);

// Whether two configurations are the same but for their symbol lists.
bool same_configuration(const RevevoSpec& a, const RevevoSpec& b);

// Why split() refused: its text, and for a symbol the engine does not hold,
// that symbol (`unknown`).
struct SplitRefusal {
    std::string text;
    std::optional<std::string> unknown;
};

// Moves the states of `symbols` out of `e` into a new engine of the same
// configuration (its symbol list too: the list only says what a spec was
// written for); a symbol named twice is refused with its name, and so is
// one `e` does not hold, before anything moves.
zorvik::Result<std::unique_ptr<Engine>, SplitRefusal> split(Engine& e, std::span<const std::string_view> symbols);

// Moves every state of `from` into `into`; the configurations must be the
// same but for their symbol lists, and no symbol held by both: else the
// refusal's text, and nothing moves. `into` keeps its configuration.
std::optional<std::string> merge(Engine& into, Engine& from);
// What merge() would refuse, without moving anything.
std::optional<std::string> merge_refusal(const Engine& into, const Engine& from);

}  // namespace revevo::live
