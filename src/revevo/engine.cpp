#include "revevo/engine.h"

#include "revevo/dispatch.h"
#include "revevo/revevo.h"
#include "revevo/spec_read.h"
#include "revevo/steps.h"
#include "zorvik/indicator.h"

namespace revevo {

std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features) {
    return step_symbol(states, symbol, candle, feeds, features, feature_feed_kinds(features));
}

std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features,
                                       std::span<const FeedKind> kinds) {
    return step_symbol(states, symbol, std::span<const Candle>(&candle, 1), feeds, features, kinds);
}

// A new symbol is stepped on its own and inserted once every candle is in. An
// existing one is stepped in place only for a single candle while no window
// owes its growth and no indicator's step allocates, when a step cannot fail;
// otherwise a copy is stepped and takes the state's place at the end, so a
// failure part way leaves the state untouched. The copy costs one pass over
// the state's windows per command, and only for lists, after memory ran out,
// or for the few types whose step allocates anyway: a "feed" of the others
// allocates nothing.
std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, std::span<const Candle> candles,
                                       const StepFeedsRef& feeds, std::span<const Feature> features,
                                       std::span<const FeedKind> kinds) {
    if (candles.empty()) return std::nullopt;
    // The feeds are the same for every candle, so is the outcome of the check.
    if (auto missing = missing_feed_for_kinds(features, kinds, feeds.presence()))
        return RevevoError::missing_feed(std::move(missing->indicator), missing->word);
    auto it = states.find(symbol);
    if (it != states.end() && !steps_fit(it->second.steps(), candles.size()))
        return RevevoError::data(too_many_steps(symbol, it->second.steps(), candles.size()));
    if (it == states.end()) {
        auto created = SymbolState::create(features);
        if (!created) return std::move(created).error();
        SymbolState& state = created.value();
        step_candles(state, candles, feeds);
        states.emplace(std::string(symbol), std::move(state));
        return std::nullopt;
    }
    if (candles.size() == 1 && zorvik::windows_owing_growth() == 0 && !it->second.step_allocates()) {
        step_candles(it->second, candles, feeds);
        return std::nullopt;
    }
    SymbolState copy = it->second.clone();
    step_candles(copy, candles, feeds);
    it->second = std::move(copy);
    return std::nullopt;
}

Revevo::Revevo(std::unique_ptr<Engine> e) : engine_(std::move(e)) {}
Revevo::~Revevo() = default;

zorvik::Result<std::unique_ptr<Revevo>, RevevoError> Revevo::from_spec_text(std::string_view text) {
    auto spec = read_spec_text(text);
    if (!spec) return zorvik::Err<RevevoError>{RevevoError::parse(std::move(spec).error())};
    if (auto bad = validate_spec(*spec)) return zorvik::Err<RevevoError>{std::move(*bad)};
    return std::make_unique<Revevo>(std::make_unique<Engine>(std::move(spec).value()));
}

std::string Revevo::command(std::string_view text) { return dispatch_command(*engine_, text); }

std::string_view Revevo::respond(std::string_view text) {
    dispatch_command_into(*engine_, text, reply_);
    return reply_;
}

}  // namespace revevo
