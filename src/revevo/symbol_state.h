// One symbol's live state: its indicators (one per distinct indicator key of
// the configuration), the latest value under every key they have produced, the last
// candle and the step count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/error.h"
#include "revevo/feeds.h"
#include "revevo/records.h"
#include "revevo/spec.h"
#include "zorvik/factory.h"
#include "zorvik/memory.h"
#include "zorvik/result.h"

namespace revevo {

// The side feeds of one step, borrowed from the records the command read.
struct StepFeedsRef {
    std::optional<double> reference;
    std::optional<DerivativesTick> deriv;
    std::span<const TradePrint> trades;  // empty when the step has no trades
    const OrderBook* orderbook = nullptr;
    const CrossSection* cross_section = nullptr;

    // Presence as a single step sees it: an empty trade list counts as none.
    FeedPresence presence() const {
        return FeedPresence{reference.has_value(), deriv.has_value(), orderbook != nullptr, !trades.empty(),
                            cross_section != nullptr};
    }
};

// The one ready rule: a state that has taken `steps` steps and needs
// `warmup` has warmed up once it has taken at least one step and no fewer
// than it needs; its vector is ready when, besides, every value is there and
// finite (vector_ready; an absent value reads as NaN). Without a branch, for
// the per-step flags of a history.
constexpr bool warmed_up(std::size_t steps, std::size_t warmup) { return (steps != 0) & (steps >= warmup); }
constexpr bool vector_ready(std::size_t steps, std::size_t warmup, bool all_finite) {
    return warmed_up(steps, warmup) & all_finite;
}
// The same rule for a block: of the n steps after the first `taken`, how
// many come before the state has warmed up.
constexpr std::size_t cold_steps(std::size_t taken, std::size_t n, std::size_t warmup) {
    const std::size_t warm_at = warmup > 1 ? warmup : 1;  // the fewest steps warmed_up takes
    return warm_at > taken + 1 ? std::min(n, warm_at - taken - 1) : 0;
}
static_assert([] {
    for (std::size_t w = 0; w < 5; ++w)
        for (std::size_t t = 0; t < 5; ++t)
            for (std::size_t n = 0; n < 5; ++n)
                for (std::size_t i = 0; i < n; ++i)
                    if (warmed_up(t + i + 1, w) == (i < cold_steps(t, n, w))) return false;
    return true;
}());

class SymbolState {
public:
    // Builds one indicator per distinct indicator key, in the order the
    // features first use each key. A factory refusal is UnknownIndicator.
    static zorvik::Result<SymbolState, RevevoError> create(std::span<const Feature> features);

    SymbolState(SymbolState&&) noexcept = default;
    SymbolState& operator=(SymbolState&&) noexcept = default;

    // A block of steps, each slot over the whole block in turn (the slots
    // read nothing of one another): productive updates store their value and
    // named outputs, and each step's values go where cols[slot] says
    // (zorvik::RunColumns; one entry per slot, or none: nothing written).
    // The steps' candles may be left unset as zorvik::RunSteps says when
    // reads_close_only() or reads_candle_only(); the last step's candle is
    // always set. Every way a
    // state is stepped comes here (revevo/steps.h). Allocates nothing while
    // no window owes its growth (zorvik::windows_owing_growth()); otherwise
    // it may throw std::bad_alloc halfway.
    void step_block(const zorvik::RunSteps& block, std::span<zorvik::RunColumns> cols);

    // One step: a block of one.
    void step(const Candle& candle, const StepFeedsRef& feeds);

    // Whether every indicator reads nothing of a step but its close.
    bool reads_close_only() const { return reads_close_only_; }
    // Whether every indicator reads nothing of a step but its candle: the
    // steps' candles may then be left unset where their columns are given
    // (zorvik::RunSteps::bars), but for the last step's.
    bool reads_candle_only() const { return reads_candle_only_; }

    // Asks for the state's memory ahead of a step, in the order it can be
    // found: the object itself (stage 0), its slots (1), then their
    // indicators (2), whose addresses the slots hold. A caller stepping many
    // states gives each stage a state further ahead than the next.
    void prefetch(int stage) const noexcept;

    // An independent copy, indicators included (throws std::bad_alloc).
    SymbolState clone() const;
    // The same, holding a copy of the slot keys of its own: the copies made
    // from it share no reference count with those made from this state (a
    // thread making many copies counts them apart from other threads).
    SymbolState clone_apart() const;
    // Becomes a copy of `from`, a state of the same features, in its own
    // storage: once its windows have the room of from's, it allocates
    // nothing (zorvik::StreamingIndicator::assign). Throws std::bad_alloc,
    // and is then fit only to be assigned again or dropped.
    void assign(const SymbolState& from);
    // Whether some indicator's step may allocate, and so fail halfway, even
    // while no window owes its growth.
    bool step_allocates() const { return step_allocates_; }

    // Every field that a later step or reply reads: the step count, the
    // last candle and each slot's value and indicator state. load() reads
    // them into a state freshly created from the same features, checking
    // each against what that state can hold; the error names the slot and
    // what is wrong (the state is then to be dropped).
    void save(zorvik::fields::Writer& out) const;
    std::optional<std::string> load(zorvik::fields::Reader& in);

    // Whether the state has warmed up (warmed_up() of its step count).
    bool ready() const { return warmed_up(steps_, warmup_); }
    std::size_t steps() const { return steps_; }
    std::size_t warmup() const { return warmup_; }
    const std::optional<Candle>& last_candle() const { return last_candle_; }
    std::size_t slot_count() const { return slots_.size(); }
    std::string_view slot_key(std::size_t i) const { return (*keys_)[i]; }

    // The latest value stored under a slot key (no field) or under the slot
    // key, a dot and an output name; nothing when that key was never stored.
    std::optional<double> latest(std::string_view slot_key, const std::optional<std::string>& field) const;
    // The same, by the full key text ("Sma(14)", "BollingerBands(20,2).upper").
    std::optional<double> latest(std::string_view key) const;

    // By position, for plans resolved once per configuration: the latest value
    // of slot `slot`, and its output at declared position `pos`; nothing
    // before the slot's first value or for a position it does not have.
    std::optional<double> slot_value(std::size_t slot) const;
    std::optional<double> slot_output(std::size_t slot, std::size_t pos) const;

private:
    // The named outputs of a slot are read from its indicator, which keeps
    // those of its last productive update in place, by declared position.
    // Its key is kept once for every state of one configuration (keys_): a
    // step of many symbols reads each state's memory, and the less of it
    // there is, the sooner.
    struct Slot {
        zorvik::IndicatorPtr indicator;
        double value = 0.0;
        bool has_value = false;
    };

    SymbolState() = default;
    const Slot* find_slot(std::string_view key) const;

    std::optional<Candle> last_candle_;
    std::vector<Slot, zorvik::memory::StateAllocator<Slot>> slots_;
    std::shared_ptr<const std::vector<std::string>> keys_;  // slots_[i]'s key is (*keys_)[i]
    std::size_t warmup_ = 0;
    std::size_t steps_ = 0;
    bool step_allocates_ = false;
    bool reads_close_only_ = true;
    bool reads_candle_only_ = true;
};

// Inline: a vector reads these for each of its features at every step.
inline std::optional<double> SymbolState::slot_value(std::size_t slot) const {
    if (slot >= slots_.size() || !slots_[slot].has_value) return std::nullopt;
    return slots_[slot].value;
}

inline std::optional<double> SymbolState::slot_output(std::size_t slot, std::size_t pos) const {
    if (slot >= slots_.size() || !slots_[slot].has_value) return std::nullopt;
    std::span<const zorvik::OutputPair> outs = slots_[slot].indicator->outputs();
    if (pos >= outs.size()) return std::nullopt;
    return outs[pos].value;
}

}  // namespace revevo

#include <functional>
#include <map>

namespace revevo {

// Symbol name -> state, ordered by the bytes of the names; its nodes are a
// state's memory (zorvik/memory.h).
using StateMap = std::map<std::string, SymbolState, std::less<>,
                          zorvik::memory::StateAllocator<std::pair<const std::string, SymbolState>>>;

}  // namespace revevo
