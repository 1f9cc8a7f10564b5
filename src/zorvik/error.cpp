/*
 * Renders the library's two error types as text. An IndicatorError is turned into words from its
 * kind and static message; a SpecError holds strings already rendered and only gains a prefix, so
 * the texts can nest, as in "invalid input data: invalid candle: high must be >= low".
 */
#include "zorvik/error.h"

namespace zorvik {

// Kinds with a complete sentence return at once and ignore the message; the others set a prefix
// that the message completes.
std::string indicator_error_message(const IndicatorError& e) {
    const char* prefix = nullptr;
    switch (e.kind) {
        case ErrorKind::ZeroPeriod: return "period must be greater than zero";
        case ErrorKind::NonFiniteInput: return "input value must be finite (got NaN or infinity)";
        case ErrorKind::NonPositiveMultiplier: return "multiplier must be greater than zero";
        case ErrorKind::InvalidPeriod: prefix = "invalid period: "; break;
        case ErrorKind::InvalidCandle: prefix = "invalid candle: "; break;
        case ErrorKind::InvalidTick: prefix = "invalid tick: "; break;
        case ErrorKind::InvalidOrderBook: prefix = "invalid order book: "; break;
        case ErrorKind::InvalidTrade: prefix = "invalid trade: "; break;
        case ErrorKind::InvalidDerivativesTick: prefix = "invalid derivatives tick: "; break;
        case ErrorKind::InvalidCrossSection: prefix = "invalid cross-section: "; break;
        case ErrorKind::InvalidParameter: prefix = "invalid parameter: "; break;
    }
    std::string out = prefix ? prefix : "";
    // A null message counts as empty, since appending a null pointer to a std::string is
    // undefined.
    out += e.message ? e.message : "";
    return out;
}

std::string IndicatorError::text() const { return indicator_error_message(*this); }

// Only InvalidParameters reads `second`; for the other kinds `first` is the whole payload.
std::string SpecError::text() const {
    switch (kind) {
        case SpecErrorKind::InvalidStrategySpec: return "invalid strategy spec: " + first;
        case SpecErrorKind::UnknownIndicatorType: return "unknown indicator type: " + first;
        case SpecErrorKind::InvalidParameters:
            return "invalid parameters for indicator " + first + ": " + second;
        case SpecErrorKind::UndeclaredIndicator: return "rule references undeclared indicator: " + first;
        case SpecErrorKind::InvalidInputData: return "invalid input data: " + first;
    }
    // A kind outside the enumerators yields its payload without a prefix.
    return first;
}

}  // namespace zorvik
