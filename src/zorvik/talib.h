// The types with an obvious counterpart among TA-Lib's functions, and the
// defaults their one-call functions (zorvik_revevo.indicators) take from it:
// for each of the type's parameters, in order, TA-Lib's default and the
// keyword TA-Lib's Python function takes it by. docs/indicators.md lists them
// ("Against TA-Lib", written by tools/zv_docgen.cpp); a type whose values
// differ from its TA-Lib namesake by definition has no entry, and a type with
// no entry keeps every parameter required.
#pragma once

#include <cstddef>
#include <string_view>

#include "zorvik/kit/facts.h"

namespace zorvik::talib {

struct Default {
    const char* value = nullptr;  // as the function's default: "14" (an int parameter), "2.0" (a float)
    // TA-Lib's keywords for it, separated by spaces; "" where TA-Lib's
    // function fixes the value rather than taking it (KAMA's 2 and 30).
    const char* keywords = "";
};

struct Counterpart {
    const char* type;
    const char* function;  // TA-Lib's
    Default defaults[kMaxParams] = {};

    constexpr std::size_t count() const {
        std::size_t n = 0;
        while (n < kMaxParams && defaults[n].value != nullptr) ++n;
        return n;
    }
};

inline constexpr Default kPeriod14{"14", "timeperiod"};

inline constexpr Counterpart kCounterparts[] = {
    {"Sma", "SMA", {{"30", "timeperiod"}}},
    {"Ema", "EMA", {{"30", "timeperiod"}}},
    {"Wma", "WMA", {{"30", "timeperiod"}}},
    {"Dema", "DEMA", {{"30", "timeperiod"}}},
    {"Tema", "TEMA", {{"30", "timeperiod"}}},
    {"Trima", "TRIMA", {{"30", "timeperiod"}}},
    {"Kama", "KAMA", {{"30", "timeperiod"}, {"2", ""}, {"30", ""}}},
    {"T3", "T3", {{"5", "timeperiod"}, {"0.7", "vfactor"}}},
    {"Rsi", "RSI", {kPeriod14}},
    {"BollingerBands", "BBANDS", {{"20", "timeperiod"}, {"2.0", "nbdevup nbdevdn"}}},
    {"Cci", "CCI", {kPeriod14}},
    {"Mfi", "MFI", {kPeriod14}},
    {"Atr", "ATR", {kPeriod14}},
    {"Natr", "NATR", {kPeriod14}},
    {"MacdIndicator", "MACD", {{"12", "fastperiod"}, {"26", "slowperiod"}, {"9", "signalperiod"}}},
    {"Adx", "ADX", {kPeriod14}},
    {"Adxr", "ADXR", {kPeriod14}},
    {"Dx", "DX", {kPeriod14}},
    {"PlusDi", "PLUS_DI", {kPeriod14}},
    {"MinusDi", "MINUS_DI", {kPeriod14}},
    {"PlusDm", "PLUS_DM", {kPeriod14}},
    {"MinusDm", "MINUS_DM", {kPeriod14}},
    {"Roc", "ROC", {{"10", "timeperiod"}}},
    {"Rocp", "ROCP", {{"10", "timeperiod"}}},
    {"Rocr", "ROCR", {{"10", "timeperiod"}}},
    {"Rocr100", "ROCR100", {{"10", "timeperiod"}}},
    {"Mom", "MOM", {{"10", "timeperiod"}}},
    {"WilliamsR", "WILLR", {kPeriod14}},
    {"Stochastic", "STOCHF", {{"5", "fastk_period"}, {"3", "fastd_period"}}},
    {"StochRsi", "STOCHRSI", {kPeriod14, {"5", "fastk_period"}}},
    {"Aroon", "AROON", {kPeriod14}},
    {"AroonOscillator", "AROONOSC", {kPeriod14}},
    {"Trix", "TRIX", {{"30", "timeperiod"}}},
    {"UltimateOscillator", "ULTOSC", {{"7", "timeperiod1"}, {"14", "timeperiod2"}, {"28", "timeperiod3"}}},
    {"ChaikinOscillator", "ADOSC", {{"3", "fastperiod"}, {"10", "slowperiod"}}},
    {"Psar", "SAR", {{"0.02", "acceleration"}, {"0.02", "acceleration"}, {"0.2", "maximum"}}},
    {"StdDev", "STDDEV", {{"5", "timeperiod"}}},
    {"Variance", "VAR", {{"5", "timeperiod"}}},
    {"LinearRegression", "LINEARREG", {kPeriod14}},
    {"LinRegSlope", "LINEARREG_SLOPE", {kPeriod14}},
    {"LinRegAngle", "LINEARREG_ANGLE", {kPeriod14}},
    {"LinRegIntercept", "LINEARREG_INTERCEPT", {kPeriod14}},
    {"Tsf", "TSF", {kPeriod14}},
    {"MidPoint", "MIDPOINT", {kPeriod14}},
    {"MidPrice", "MIDPRICE", {kPeriod14}},
    {"Ppo", "PPO", {{"12", "fastperiod"}, {"26", "slowperiod"}}},
    {"Apo", "APO", {{"12", "fastperiod"}, {"26", "slowperiod"}}},
    {"Mama", "MAMA", {{"0.5", "fastlimit"}, {"0.05", "slowlimit"}}},
    {"PearsonCorrelation", "CORREL", {{"30", "timeperiod"}}},
    {"Hma", "HMA", {{"20", "timeperiod"}}},
    {"Zlema", "ZLEMA", {{"30", "timeperiod"}}},
    {"Smma", "RMA", {{"30", "timeperiod"}}},
    {"Vwma", "VWMA", {{"30", "timeperiod"}}},
    {"Donchian", "DONCHIAN", {{"20", "timeperiod"}}},
    {"SuperTrend", "SUPERTREND", {{"10", "timeperiod"}, {"3.0", "multiplier"}}},
    {"Tsi", "TSI", {{"25", "firstperiod"}, {"13", "secondperiod"}}},
    {"Vortex", "VORTEX", {kPeriod14}},
    {"Dpo", "DPO", {{"20", "timeperiod"}}},
    {"Coppock", "COPPOCK", {{"11", "roc1period"}, {"14", "roc2period"}, {"10", "wmaperiod"}}},
    {"ChaikinMoneyFlow", "CMF", {{"20", "timeperiod"}}},
    {"MassIndex", "MASSI", {{"9", "fastperiod"}, {"25", "slowperiod"}}},
    {"AwesomeOscillator", "AO", {{"5", "fastperiod"}, {"34", "slowperiod"}}},
    {"AcceleratorOscillator", "AC", {{"5", "fastperiod"}, {"34", "slowperiod"}, {"5", "signalperiod"}}},
    {"Qstick", "QSTICK", {{"10", "timeperiod"}}},
    {"AccelerationBands", "ACCBANDS", {{"20", "timeperiod"}, {"4.0", ""}}},
    {"ForceIndex", "EFI", {{"13", "timeperiod"}}},
    {"IntradayMomentumIndex", "IMI", {kPeriod14}},
    {"ChaikinVolatility", "CVI", {{"10", "timeperiod"}, {"10", "rocperiod"}}},
};

// The counterpart of the type of this (registered, not alias) name, or nullptr.
inline const Counterpart* counterpart(std::string_view type) {
    for (const Counterpart& c : kCounterparts)
        if (type == c.type) return &c;
    return nullptr;
}

}  // namespace zorvik::talib
