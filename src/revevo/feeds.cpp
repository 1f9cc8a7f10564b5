/*
 * Turns a feature's type name into the side feed it reads, then tests that feed against what a
 * step carries. Names are resolved to kinds first, one per feature in the same order, and the
 * check then walks both lists by index. The functions keep no state, so kinds can be computed once
 * and reused while the features stay the same.
 */
#include "revevo/feeds.h"

#include "zorvik/factory.h"

namespace revevo {

FeedKind feed_kind_for_indicator(std::string_view name) {
    using zorvik::Reads;
    const zorvik::RegisteredType* t = zorvik::find_type_exact(name);
    if (t == nullptr) return FeedKind::Unknown;
    switch (t->facts->reads) {
        case Reads::Close:
        case Reads::Candle:
        case Reads::Bar:
        case Reads::Step: return FeedKind::SingleSeries;
        case Reads::Reference: return FeedKind::Reference;
        case Reads::Deriv: return FeedKind::Derivs;
        case Reads::Trades: return FeedKind::Trades;
        case Reads::Book: return FeedKind::Books;
        case Reads::TradesBook: return FeedKind::TradesAndBooks;
        case Reads::Section: return FeedKind::Sections;
    }
    // Reached only if reads holds a value that no case lists.
    return FeedKind::Unknown;
}

const char* feed_word(FeedKind kind) {
    switch (kind) {
        case FeedKind::Reference: return "reference";
        case FeedKind::Derivs: return "derivs";
        case FeedKind::Books: return "books";
        case FeedKind::Trades: return "trades";
        case FeedKind::TradesAndBooks: return "trades and books";
        case FeedKind::Sections: return "sections";
        case FeedKind::SingleSeries:
        case FeedKind::Unknown: break;
    }
    return "";
}

bool feed_met(FeedKind kind, const FeedPresence& p) {
    switch (kind) {
        case FeedKind::Reference: return p.reference;
        case FeedKind::Derivs: return p.deriv;
        case FeedKind::Books: return p.orderbook;
        case FeedKind::Trades: return p.trades;
        // Both are needed: with trades but no order book this fails, and the error word is "trades
        // and books".
        case FeedKind::TradesAndBooks: return p.trades && p.orderbook;
        case FeedKind::Sections: return p.cross_section;
        case FeedKind::SingleSeries:
        case FeedKind::Unknown: break;
    }
    // Unknown counts as met too, so an unrecognised name is not reported as a missing feed.
    return true;
}

std::vector<FeedKind> feature_feed_kinds(std::span<const Feature> features) {
    std::vector<FeedKind> kinds;
    kinds.reserve(features.size());
    for (const Feature& f : features)
        kinds.push_back(f.is_price() ? FeedKind::SingleSeries : feed_kind_for_indicator(f.name));
    return kinds;
}

std::optional<MissingFeed> missing_feed_for_kinds(std::span<const Feature> features,
                                                  std::span<const FeedKind> kinds,
                                                  const FeedPresence& present) {
    // kinds[i] is read without a bounds check, so kinds must be at least as long as features.
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (!feed_met(kinds[i], present)) return MissingFeed{features[i].name, feed_word(kinds[i])};
    }
    return std::nullopt;
}

std::optional<MissingFeed> missing_feed_for_features(std::span<const Feature> features,
                                                     const FeedPresence& present) {
    // The temporary vector outlives the call, and the result keeps its own copy of the name.
    return missing_feed_for_kinds(features, feature_feed_kinds(features), present);
}

}  // namespace revevo
