#include "revevo/engine.h"

#include "revevo/dispatch.h"
#include "revevo/revevo.h"
#include "revevo/spec_read.h"


namespace revevo {

std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features) {
    return step_symbol(states, symbol, candle, feeds, features, feature_feed_kinds(features));
}

std::optional<RevevoError> step_symbol(StateMap& states, std::string_view symbol, const Candle& candle,
                                       const StepFeedsRef& feeds, std::span<const Feature> features,
                                       std::span<const FeedKind> kinds) {
    if (auto missing = missing_feed_for_kinds(features, kinds, feeds.presence()))
        return RevevoError::missing_feed(std::move(missing->indicator), missing->word);
    auto it = states.find(symbol);
    if (it == states.end()) {
        auto created = SymbolState::create(features);
        if (!created) return std::move(created).error();
        it = states.emplace(std::string(symbol), std::move(created).value()).first;
    }
    it->second.step(candle, feeds);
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
