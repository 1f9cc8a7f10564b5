// The checks of one symbol's series before it is stepped, the same for every
// face: the layout of each part (a list's length, a column's presence, a
// list's offsets), the prices finite, every side record through its check,
// and the feeds the features need. A face supplies its series' form (where
// the records are) and its wording, and the order it takes the checks in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "revevo/feeds.h"
#include "revevo/records.h"
#include "revevo/spec.h"
#include "zorvik/records.h"

namespace revevo {

// The parts of a series: its candles and its side feeds.
enum class SeriesInput : uint8_t { Candles, Reference, Derivs, Books, Trades, Sections };

// One check of a part: its layout, its prices (finite), its records.
struct SeriesCheck {
    enum class What : uint8_t { Layout, Prices, Records };
    What what;
    SeriesInput part;
};

// The check of one side record.
inline std::optional<zorvik::IndicatorError> check_record(const DerivativesTick& t) {
    return zorvik::check_derivatives_tick(t);
}
inline std::optional<zorvik::IndicatorError> check_record(const OrderBook& b) { return zorvik::check_order_book(b); }
inline std::optional<zorvik::IndicatorError> check_record(const CrossSection& s) {
    return zorvik::check_cross_section(s);
}
inline std::optional<zorvik::IndicatorError> check_record(const TradePrint& t) { return zorvik::check_trade(t); }

// Checks a series through its face, in the face's order (Face::kChecks; a
// part the series lacks is passed over), then the feeds; the first problem
// wins. A face provides:
//   using Error;                                    what a problem is
//   FeedPresence presence() const;                  the side feeds the series has
//   std::optional<Error> layout(SeriesInput) const;  a present part's layout
//   std::optional<Error> prices() const;            the prices finite
//   template <class Visit> std::optional<Error> each_record(SeriesInput, Visit) const;
//       visit(record, at) for each record of a present side part, in order,
//       until one returns a problem
//   Error malformed(SeriesInput, std::size_t at, const zorvik::IndicatorError&) const;
//   Error missing_feed(MissingFeed) const;
// `kinds` are feature_feed_kinds(features), made once for the many series of
// one configuration.
template <class Face>
std::optional<typename Face::Error> check_series(const Face& face, std::span<const Feature> features,
                                                 std::span<const FeedKind> kinds) {
    using Error = typename Face::Error;
    const FeedPresence present = face.presence();
    auto has = [&](SeriesInput p) {
        switch (p) {
            case SeriesInput::Candles: return true;
            case SeriesInput::Reference: return present.reference;
            case SeriesInput::Derivs: return present.deriv;
            case SeriesInput::Books: return present.orderbook;
            case SeriesInput::Trades: return present.trades;
            case SeriesInput::Sections: return present.cross_section;
        }
        return false;
    };
    // Each problem is returned where it is found: an empty Error per check
    // would be set up for every check of every series.
    for (const SeriesCheck& c : Face::kChecks) {
        if (!has(c.part)) continue;
        switch (c.what) {
            case SeriesCheck::What::Layout:
                if (auto e = face.layout(c.part)) return e;
                break;
            case SeriesCheck::What::Prices:
                if (auto e = face.prices()) return e;
                break;
            case SeriesCheck::What::Records:
                if (auto e = face.each_record(c.part, [&](const auto& record, std::size_t at) -> std::optional<Error> {
                        if (auto bad = check_record(record)) return face.malformed(c.part, at, *bad);
                        return std::nullopt;
                    }))
                    return e;
                break;
        }
    }
    if (auto missing = missing_feed_for_kinds(features, kinds, present)) return face.missing_feed(std::move(*missing));
    return std::nullopt;
}

template <class Face>
std::optional<typename Face::Error> check_series(const Face& face, std::span<const Feature> features) {
    return check_series(face, features, feature_feed_kinds(features));
}

}  // namespace revevo
