/*
 * Checks side-feed records field by field and stops at the first broken rule, so the order of the
 * tests decides which message a record with several faults gets. The two predicates at the top
 * turn away NaN and infinities before comparing, and the container checks reuse the single-item
 * ones. Nothing is modified or stored.
 */
#include "zorvik/records.h"

#include <cmath>

namespace zorvik {
namespace {

// Fails for NaN, infinities, zero of either sign and negatives.
bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }
// Fails for NaN, infinities and negatives; zero of either sign passes.
bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

IndicatorError book_error(const char* msg) { return {ErrorKind::InvalidOrderBook, msg}; }

}  // namespace

// The funding rate need only be finite, so a negative one passes, unlike the prices and quantities
// after it.
std::optional<IndicatorError> check_derivatives_tick(const DerivativesTick& t) {
    auto fail = [](const char* msg) { return IndicatorError{ErrorKind::InvalidDerivativesTick, msg}; };
    if (!std::isfinite(t.funding_rate)) return fail("funding_rate must be finite");
    if (!finite_positive(t.mark_price) || !finite_positive(t.index_price) || !finite_positive(t.futures_price))
        return fail("mark_price, index_price and futures_price must be finite and positive");
    for (double v : {t.open_interest, t.long_size, t.short_size, t.taker_buy_volume, t.taker_sell_volume,
                     t.long_liquidation, t.short_liquidation}) {
        if (!finite_non_negative(v))
            return fail("open interest, sizes, volumes and liquidations must be finite and non-negative");
    }
    return std::nullopt;
}

// A size of zero is accepted here; a price of zero is not.
std::optional<IndicatorError> check_level(const Level& l) {
    if (!finite_positive(l.price)) return book_error("level price must be finite and positive");
    if (!finite_non_negative(l.size)) return book_error("level size must be finite and non-negative");
    return std::nullopt;
}

// Level checks come first, bids before asks, so a bad level is reported ahead of an empty side,
// wrong order or a crossed book. The later price comparisons can then rely on finite values.
std::optional<IndicatorError> check_order_book(const OrderBook& b) {
    for (const Level& l : b.bids) {
        if (auto e = check_level(l)) return e;
    }
    for (const Level& l : b.asks) {
        if (auto e = check_level(l)) return e;
    }
    // Must precede the best-price test at the end, which reads element 0 of both sides.
    if (b.bids.empty() || b.asks.empty()) return book_error("order book must have at least one bid and one ask");
    for (std::size_t i = 1; i < b.bids.size(); ++i) {
        // Strict comparison also refuses duplicates: bids of 101, 100, 100 fail at the third
        // level.
        if (!(b.bids[i - 1].price > b.bids[i].price)) return book_error("bids must be strictly descending in price");
    }
    for (std::size_t i = 1; i < b.asks.size(); ++i) {
        if (!(b.asks[i - 1].price < b.asks[i].price)) return book_error("asks must be strictly ascending in price");
    }
    // Given the ordering shown above, element 0 is the best price on its side. Equal best prices
    // fail too, so a bid of 100 needs an ask above 100.
    if (!(b.bids[0].price < b.asks[0].price)) return book_error("order book must be uncrossed (best_bid < best_ask)");
    return std::nullopt;
}

std::optional<IndicatorError> check_cross_section(const CrossSection& s) {
    auto fail = [](const char* msg) { return IndicatorError{ErrorKind::InvalidCrossSection, msg}; };
    if (s.members.empty()) return fail("cross-section must contain at least one member");
    for (const CrossSectionMember& m : s.members) {
        if (!std::isfinite(m.change)) return fail("member change must be finite");
        if (!finite_non_negative(m.volume)) return fail("member volume must be finite and non-negative");
    }
    return std::nullopt;
}

std::optional<IndicatorError> check_trade(const TradePrint& t) {
    if (!finite_positive(t.price)) return IndicatorError{ErrorKind::InvalidTrade, "trade price must be finite and positive"};
    if (!finite_non_negative(t.size))
        return IndicatorError{ErrorKind::InvalidTrade, "trade size must be finite and non-negative"};
    return std::nullopt;
}

std::optional<IndicatorError> check_trades(std::span<const TradePrint> trades) {
    for (const TradePrint& t : trades) {
        // The error does not say which trade failed, only which rule it broke.
        if (auto e = check_trade(t)) return e;
    }
    return std::nullopt;
}

}  // namespace zorvik
