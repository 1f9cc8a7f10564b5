// Errors of the indicator library and their fixed English texts.
#pragma once

#include <cstdint>
#include <string>

namespace zorvik {

enum class ErrorKind : uint8_t {
    ZeroPeriod = 0,
    InvalidPeriod = 1,
    NonFiniteInput = 2,
    InvalidCandle = 3,
    InvalidTick = 4,
    NonPositiveMultiplier = 5,
    InvalidOrderBook = 6,
    InvalidTrade = 7,
    InvalidDerivativesTick = 8,
    InvalidCrossSection = 9,
    InvalidParameter = 10,
};

// A refusal of one of the library's own checks. The message, where the kind
// has one, is a static text that lives for the whole run.
struct IndicatorError {
    ErrorKind kind;
    const char* message = "";

    std::string text() const;  // indicator_error_message
};

inline constexpr const char* kMaxPeriodMessage =
    "period exceeds the maximum supported window length (see MAX_PERIOD)";

inline IndicatorError zero_period() { return {ErrorKind::ZeroPeriod, ""}; }
inline IndicatorError invalid_period(const char* msg) { return {ErrorKind::InvalidPeriod, msg}; }
inline IndicatorError non_positive_multiplier() { return {ErrorKind::NonPositiveMultiplier, ""}; }
inline IndicatorError invalid_parameter(const char* msg) { return {ErrorKind::InvalidParameter, msg}; }

std::string indicator_error_message(const IndicatorError& e);

enum class SpecErrorKind : uint8_t {
    InvalidStrategySpec = 0,
    UnknownIndicatorType = 1,
    InvalidParameters = 2,
    UndeclaredIndicator = 3,
    InvalidInputData = 4,
};

// The error that leaves the library: rendered texts only.
struct SpecError {
    SpecErrorKind kind;
    std::string first;   // the single payload, or the type name of InvalidParameters
    std::string second;  // the message of InvalidParameters

    std::string text() const;

    static SpecError unknown_type(std::string name) {
        return {SpecErrorKind::UnknownIndicatorType, std::move(name), {}};
    }
    static SpecError invalid_parameters(std::string type_name, std::string message) {
        return {SpecErrorKind::InvalidParameters, std::move(type_name), std::move(message)};
    }
    static SpecError invalid_input_data(const IndicatorError& e) {
        return {SpecErrorKind::InvalidInputData, e.text(), {}};
    }
};

}  // namespace zorvik
