// Writes docs/indicators.md from the types' declared facts:
//   zv_docgen                 print the page
//   zv_docgen --check FILE    exit 1 when FILE is not the page as generated
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/kit/words.h"
#include "zorvik/talib.h"

namespace {

// The input column: the candle, or the side feed the type needs under the key
// "feed" gives it.
const char* reads_word(const zorvik::Facts& f) {
    switch (f.reads) {
        case zorvik::Reads::Close: return f.close_is_return ? "close as a per-step return" : "close";
        case zorvik::Reads::Candle: return "candle";
        case zorvik::Reads::Bar: return f.reads_time ? "bar and its time" : "bar";
        case zorvik::Reads::Reference: return "close, `reference`";
        case zorvik::Reads::Deriv: return "`deriv`";
        case zorvik::Reads::Trades: return "`trades`";
        case zorvik::Reads::Book: return "`orderbook`";
        case zorvik::Reads::TradesBook: return "`trades`, `orderbook`";
        case zorvik::Reads::Section: return "`cross_section`";
        case zorvik::Reads::Step: return "close; `reference` when present";
    }
    return "";
}

// A table cell: a | inside the text would end it.
std::string cell(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '|') out += '\\';
        out += *c;
    }
    return out;
}

// How a type compares with TA-Lib's function of the same computation, on
// the series of tests/python/test_talib.py (which checks every row where
// TA-Lib is installed).
enum class Verdict {
    Agrees,   // the same values to the tolerance, from the same first value
    Seeding,  // apart at first, the gap decaying until they agree to the tolerance
    Offset,   // apart by a constant
    Differs,  // apart by definition
};

struct TaLibRow {
    const char* type;
    const char* function;   // TA-Lib's
    const char* ours;       // the call of zorvik_revevo.indicators
    const char* theirs;     // the call of TA-Lib's function (talib)
    Verdict verdict;
    const char* tolerance;  // of |ours - theirs| / max(1, |theirs|)
    const char* how;        // how they differ
    // The verdict holds from $100 up, not on prices near $1: the type's phase
    // reads an absolute threshold in the price's unit (see talib_section).
    bool from_100 = false;
};

const TaLibRow kTaLib[] = {
    {"Sma", "SMA", "Sma(c, 14)", "SMA(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Ema", "EMA", "Ema(c, 14)", "EMA(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Wma", "WMA", "Wma(c, 14)", "WMA(c, 14)", Verdict::Agrees, "1e-12", ""},
    {"Dema", "DEMA", "Dema(c, 14)", "DEMA(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Tema", "TEMA", "Tema(c, 14)", "TEMA(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Trima", "TRIMA", "Trima(c, 14)", "TRIMA(c, 14)", Verdict::Agrees, "1e-12", ""},
    {"Kama", "KAMA", "Kama(c, 10, 2, 30)", "KAMA(c, 10)", Verdict::Seeding, "1e-9", "the first value's seed: the same first bar, the gap then decays"},
    {"T3", "T3", "T3(c, 5, 0.7)", "T3(c, 5, 0.7)", Verdict::Agrees, "1e-13", ""},
    {"Rsi", "RSI", "Rsi(c, 14)", "RSI(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"BollingerBands", "BBANDS", "BollingerBands(c, 20, 2.0).upper", "BBANDS(c, 20, 2.0, 2.0)[0]", Verdict::Agrees, "1e-13", ""},
    {"BollingerBands", "BBANDS", "BollingerBands(c, 20, 2.0).middle", "BBANDS(c, 20, 2.0, 2.0)[1]", Verdict::Agrees, "1e-13", ""},
    {"BollingerBands", "BBANDS", "BollingerBands(c, 20, 2.0).lower", "BBANDS(c, 20, 2.0, 2.0)[2]", Verdict::Agrees, "1e-13", ""},
    {"Cci", "CCI", "Cci(o, h, l, c, v, 14)", "CCI(h, l, c, 14)", Verdict::Agrees, "1e-11", ""},
    {"Mfi", "MFI", "Mfi(o, h, l, c, v, 14)", "MFI(h, l, c, v, 14)", Verdict::Agrees, "1e-13", ""},
    {"Atr", "ATR", "Atr(o, h, l, c, v, 14)", "ATR(h, l, c, 14)", Verdict::Seeding, "1e-9", "this type's first true range is the first bar's high minus low, and its first value comes one bar earlier; TA-Lib's first true range needs a previous close"},
    {"Natr", "NATR", "Natr(o, h, l, c, v, 14)", "NATR(h, l, c, 14)", Verdict::Seeding, "1e-9", "as Atr"},
    {"Macd", "MACD", "Macd(c, 12, 26, 9).macd", "MACD(c, 12, 26, 9)[0]", Verdict::Seeding, "1e-9", "the seeding of the fast EMA: TA-Lib starts it where the slow one starts"},
    {"Macd", "MACD", "Macd(c, 12, 26, 9).signal", "MACD(c, 12, 26, 9)[1]", Verdict::Seeding, "1e-9", "the seeding of the fast EMA: TA-Lib starts it where the slow one starts"},
    {"Macd", "MACD", "Macd(c, 12, 26, 9).histogram", "MACD(c, 12, 26, 9)[2]", Verdict::Seeding, "1e-9", "the seeding of the fast EMA: TA-Lib starts it where the slow one starts"},
    {"Obv", "OBV", "Obv(o, h, l, c, v)", "OBV(c, v)", Verdict::Offset, "1e-9", "TA-Lib's line starts at the first bar's volume, this type's at 0: the difference is that volume, for good"},
    {"Adx", "ADX", "Adx(o, h, l, c, v, 14).adx", "ADX(h, l, c, 14)", Verdict::Seeding, "1e-9", "the seeding of the Wilder sums of the directional movement and the true range"},
    {"Adx", "PLUS_DI", "Adx(o, h, l, c, v, 14).plus_di", "PLUS_DI(h, l, c, 14)", Verdict::Seeding, "1e-9", "the seeding of the Wilder sums of the directional movement and the true range"},
    {"Adx", "MINUS_DI", "Adx(o, h, l, c, v, 14).minus_di", "MINUS_DI(h, l, c, 14)", Verdict::Seeding, "1e-9", "the seeding of the Wilder sums of the directional movement and the true range"},
    {"Adxr", "ADXR", "Adxr(o, h, l, c, v, 14)", "ADXR(h, l, c, 14)", Verdict::Seeding, "1e-9", "as Adx"},
    {"Dx", "DX", "Dx(o, h, l, c, v, 14)", "DX(h, l, c, 14)", Verdict::Seeding, "1e-9", "as Adx"},
    {"PlusDi", "PLUS_DI", "PlusDi(o, h, l, c, v, 14)", "PLUS_DI(h, l, c, 14)", Verdict::Seeding, "1e-9", "as Adx"},
    {"MinusDi", "MINUS_DI", "MinusDi(o, h, l, c, v, 14)", "MINUS_DI(h, l, c, 14)", Verdict::Seeding, "1e-9", "as Adx"},
    {"PlusDm", "PLUS_DM", "PlusDm(o, h, l, c, v, 14)", "PLUS_DM(h, l, 14)", Verdict::Seeding, "1e-9", "as Adx; the first value one bar later"},
    {"MinusDm", "MINUS_DM", "MinusDm(o, h, l, c, v, 14)", "MINUS_DM(h, l, 14)", Verdict::Seeding, "1e-9", "as PlusDm"},
    {"Cmo", "CMO", "Cmo(c, 14)", "CMO(c, 14)", Verdict::Differs, "1e-6", "definition: this type sums the gains and losses of the last `period` changes; TA-Lib's CMO smooths them as its RSI does (it is 2 RSI - 100), 24 to 50 % apart"},
    {"Roc", "ROC", "Roc(c, 10)", "ROC(c, 10)", Verdict::Agrees, "1e-12", ""},
    {"Rocp", "ROCP", "Rocp(c, 10)", "ROCP(c, 10)", Verdict::Agrees, "1e-13", ""},
    {"Rocr", "ROCR", "Rocr(c, 10)", "ROCR(c, 10)", Verdict::Agrees, "1e-13", ""},
    {"Rocr100", "ROCR100", "Rocr100(c, 10)", "ROCR100(c, 10)", Verdict::Agrees, "1e-13", ""},
    {"Mom", "MOM", "Mom(c, 10)", "MOM(c, 10)", Verdict::Agrees, "1e-13", ""},
    {"WilliamsR", "WILLR", "WilliamsR(o, h, l, c, v, 14)", "WILLR(h, l, c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Stochastic", "STOCHF", "Stochastic(o, h, l, c, v, 5, 3).k", "STOCHF(h, l, c, 5, 3, 0)[0]", Verdict::Agrees, "1e-12", ""},
    {"Stochastic", "STOCHF", "Stochastic(o, h, l, c, v, 5, 3).d", "STOCHF(h, l, c, 5, 3, 0)[1]", Verdict::Agrees, "1e-12", ""},
    {"StochRsi", "STOCHRSI", "StochRsi(c, 14, 14)", "STOCHRSI(c, 14, 14, 1, 0)[0]", Verdict::Agrees, "1e-12", ""},
    {"Aroon", "AROON", "Aroon(o, h, l, c, v, 14).up", "AROON(h, l, 14)[1]", Verdict::Agrees, "1e-13", ""},
    {"Aroon", "AROON", "Aroon(o, h, l, c, v, 14).down", "AROON(h, l, 14)[0]", Verdict::Agrees, "1e-13", ""},
    {"AroonOscillator", "AROONOSC", "AroonOscillator(o, h, l, c, v, 14)", "AROONOSC(h, l, 14)", Verdict::Agrees, "1e-13", ""},
    {"Trix", "TRIX", "Trix(c, 15)", "TRIX(c, 15)", Verdict::Agrees, "1e-12", ""},
    {"UltimateOscillator", "ULTOSC", "UltimateOscillator(o, h, l, c, v, 7, 14, 28)", "ULTOSC(h, l, c, 7, 14, 28)", Verdict::Agrees, "1e-13", ""},
    {"BalanceOfPower", "BOP", "BalanceOfPower(o, h, l, c, v)", "BOP(o, h, l, c)", Verdict::Agrees, "1e-13", ""},
    {"Adl", "AD", "Adl(o, h, l, c, v)", "AD(h, l, c, v)", Verdict::Agrees, "1e-13", ""},
    {"ChaikinOscillator", "ADOSC", "ChaikinOscillator(o, h, l, c, v, 3, 10)", "ADOSC(h, l, c, v, 3, 10)", Verdict::Seeding, "1e-9", "the seeding of the two EMAs of the accumulation/distribution line"},
    {"Psar", "SAR", "Psar(o, h, l, c, v, 0.02, 0.02, 0.2)", "SAR(h, l, 0.02, 0.2)", Verdict::Agrees, "1e-13", ""},
    {"StdDev", "STDDEV", "StdDev(c, 5)", "STDDEV(c, 5, 1)", Verdict::Agrees, "1e-12", ""},
    {"Variance", "VAR", "Variance(c, 5)", "VAR(c, 5, 1)", Verdict::Agrees, "1e-12", ""},
    {"LinearRegression", "LINEARREG", "LinearRegression(c, 14)", "LINEARREG(c, 14)", Verdict::Agrees, "1e-12", ""},
    {"LinRegSlope", "LINEARREG_SLOPE", "LinRegSlope(c, 14)", "LINEARREG_SLOPE(c, 14)", Verdict::Agrees, "1e-11", ""},
    {"LinRegAngle", "LINEARREG_ANGLE", "LinRegAngle(c, 14)", "LINEARREG_ANGLE(c, 14)", Verdict::Agrees, "1e-10", ""},
    {"LinRegIntercept", "LINEARREG_INTERCEPT", "LinRegIntercept(c, 14)", "LINEARREG_INTERCEPT(c, 14)", Verdict::Agrees, "1e-12", ""},
    {"Tsf", "TSF", "Tsf(c, 14)", "TSF(c, 14)", Verdict::Agrees, "1e-12", ""},
    {"MidPoint", "MIDPOINT", "MidPoint(c, 14)", "MIDPOINT(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"MidPrice", "MIDPRICE", "MidPrice(o, h, l, c, v, 14)", "MIDPRICE(h, l, 14)", Verdict::Agrees, "1e-13", ""},
    {"TrueRange", "TRANGE", "TrueRange(o, h, l, c, v)", "TRANGE(h, l, c)", Verdict::Seeding, "1e-13",
     "this type's first value is the first bar's high minus low; TA-Lib's first needs a previous close"},
    {"Ppo", "PPO", "Ppo(c, 12, 26)", "PPO(c, 12, 26, 1)", Verdict::Agrees, "1e-12", ""},
    {"Apo", "APO", "Apo(c, 12, 26)", "APO(c, 12, 26, 1)", Verdict::Agrees, "1e-12", ""},
    {"Mama", "MAMA", "Mama(c, 0.5, 0.05).mama", "MAMA(c, 0.5, 0.05)[0]", Verdict::Seeding, "1e-9", "the seeding of the smoothed period and phase"},
    {"Mama", "MAMA", "Mama(c, 0.5, 0.05).fama", "MAMA(c, 0.5, 0.05)[1]", Verdict::Seeding, "1e-9", "the seeding of the smoothed period and phase"},
    {"Beta", "BETA", "Beta(c, r, 5)", "BETA(c, r, 5)", Verdict::Differs, "1e-6", "definition: this type regresses the close on the reference, as levels; TA-Lib's BETA regresses the second series' one-step returns on the first's"},
    {"PearsonCorrelation", "CORREL", "PearsonCorrelation(c, r, 30)", "CORREL(c, r, 30)", Verdict::Agrees, "1e-12", ""},
    {"AvgPrice", "AVGPRICE", "AvgPrice(o, h, l, c, v)", "AVGPRICE(o, h, l, c)", Verdict::Agrees, "1e-13", ""},
    {"MedianPrice", "MEDPRICE", "MedianPrice(o, h, l, c, v)", "MEDPRICE(h, l)", Verdict::Agrees, "1e-13", ""},
    {"TypicalPrice", "TYPPRICE", "TypicalPrice(o, h, l, c, v)", "TYPPRICE(h, l, c)", Verdict::Agrees, "1e-13", ""},
    {"WeightedClose", "WCLPRICE", "WeightedClose(o, h, l, c, v)", "WCLPRICE(h, l, c)", Verdict::Agrees, "1e-13", ""},
    {"HilbertDominantCycle", "HT_DCPERIOD", "HilbertDominantCycle(c)", "HT_DCPERIOD(c)", Verdict::Seeding, "1e-9", "the Hilbert transform's warm-up: this type's first value at the 50th close, TA-Lib's at the 33rd"},
    {"HtDcPhase", "HT_DCPHASE", "HtDcPhase(c)", "HT_DCPHASE(c)", Verdict::Seeding, "1e-9", "the Hilbert transform's warm-up: this type's first value at the 50th close, TA-Lib's at the 64th", true},
    {"HtPhasor", "HT_PHASOR", "HtPhasor(c).inphase", "HT_PHASOR(c)[0]", Verdict::Seeding, "1e-9", "the Hilbert transform's warm-up: this type's first value at the 22nd close, TA-Lib's at the 33rd"},
    {"HtPhasor", "HT_PHASOR", "HtPhasor(c).quadrature", "HT_PHASOR(c)[1]", Verdict::Seeding, "1e-9", "the Hilbert transform's warm-up: this type's first value at the 22nd close, TA-Lib's at the 33rd"},
    {"HtTrendMode", "HT_TRENDMODE", "HtTrendMode(c)", "HT_TRENDMODE(c)", Verdict::Seeding, "0", "the Hilbert transform's warm-up: this type's first value at the 50th close, TA-Lib gives 0 from the first", true},
    {"SineWave", "HT_SINE", "SineWave(c)", "HT_SINE(c)[0]", Verdict::Seeding, "1e-9", "as HtDcPhase", true},
    {"InstantaneousTrendline", "HT_TRENDLINE", "InstantaneousTrendline(c, 1)", "HT_TRENDLINE(c)", Verdict::Differs, "1e-6", "definition: this type is a two-pole filter of the close with its own smoothing period; TA-Lib's HT_TRENDLINE averages the close over the dominant cycle"},
    {"Hma", "HMA", "Hma(c, 20)", "HMA(c, 20)", Verdict::Agrees, "1e-13", ""},
    {"Zlema", "ZLEMA", "Zlema(c, 20)", "ZLEMA(c, 20)", Verdict::Agrees, "1e-13", ""},
    {"Smma", "RMA", "Smma(c, 14)", "RMA(c, 14)", Verdict::Agrees, "1e-13", ""},
    {"Vwma", "VWMA", "Vwma(o, h, l, c, v, 20)", "VWMA(c, v, 20)", Verdict::Agrees, "1e-13", ""},
    {"Donchian", "DONCHIAN", "Donchian(o, h, l, c, v, 20).upper", "DONCHIAN(h, l, 20)[0]", Verdict::Agrees, "1e-13", ""},
    {"Donchian", "DONCHIAN", "Donchian(o, h, l, c, v, 20).middle", "DONCHIAN(h, l, 20)[1]", Verdict::Agrees, "1e-13", ""},
    {"Donchian", "DONCHIAN", "Donchian(o, h, l, c, v, 20).lower", "DONCHIAN(h, l, 20)[2]", Verdict::Agrees, "1e-13", ""},
    {"Keltner", "KC", "Keltner(o, h, l, c, v, 20, 10, 2.0).upper", "KC(h, l, c, 20, 10, 2.0)[0]", Verdict::Differs, "1e-6", "definition: this type's middle line is the EMA of the close; TA-Lib's KC takes the EMA of the typical price (high + low + close) / 3"},
    {"Keltner", "KC", "Keltner(o, h, l, c, v, 20, 10, 2.0).middle", "KC(h, l, c, 20, 10, 2.0)[1]", Verdict::Differs, "1e-6", "definition: this type's middle line is the EMA of the close; TA-Lib's KC takes the EMA of the typical price (high + low + close) / 3"},
    {"Keltner", "KC", "Keltner(o, h, l, c, v, 20, 10, 2.0).lower", "KC(h, l, c, 20, 10, 2.0)[2]", Verdict::Differs, "1e-6", "definition: this type's middle line is the EMA of the close; TA-Lib's KC takes the EMA of the typical price (high + low + close) / 3"},
    {"SuperTrend", "SUPERTREND", "SuperTrend(o, h, l, c, v, 10, 3.0).value", "SUPERTREND(h, l, c, 10, 3.0)[0]", Verdict::Seeding, "1e-9", "this type's first value comes a bar earlier, its average true range seeded from the first bar's range; TA-Lib's direction is 0 before its first value"},
    {"SuperTrend", "SUPERTREND", "SuperTrend(o, h, l, c, v, 10, 3.0).direction", "SUPERTREND(h, l, c, 10, 3.0)[1]", Verdict::Seeding, "1e-9", "this type's first value comes a bar earlier, its average true range seeded from the first bar's range; TA-Lib's direction is 0 before its first value"},
    {"Tsi", "TSI", "Tsi(c, 25, 13)", "TSI(c, 25, 13)", Verdict::Agrees, "1e-12", ""},
    {"Vortex", "VORTEX", "Vortex(o, h, l, c, v, 14).plus", "VORTEX(h, l, c, 14)[0]", Verdict::Agrees, "1e-13", ""},
    {"Vortex", "VORTEX", "Vortex(o, h, l, c, v, 14).minus", "VORTEX(h, l, c, 14)[1]", Verdict::Agrees, "1e-13", ""},
    {"Dpo", "DPO", "Dpo(c, 20)", "DPO(c, 20)", Verdict::Agrees, "1e-12", ""},
    {"Coppock", "COPPOCK", "Coppock(c, 11, 14, 10)", "COPPOCK(c, 10, 11, 14)", Verdict::Agrees, "1e-12", ""},
    {"ChaikinMoneyFlow", "CMF", "ChaikinMoneyFlow(o, h, l, c, v, 20)", "CMF(h, l, c, v, 20)", Verdict::Agrees, "1e-13", ""},
    {"VolumePriceTrend", "PVT", "VolumePriceTrend(o, h, l, c, v)", "PVT(c, v)", Verdict::Agrees, "1e-13", ""},
    {"Nvi", "NVI", "Nvi(o, h, l, c, v)", "NVI(c, v)", Verdict::Agrees, "1e-13", ""},
    {"Pvi", "PVI", "Pvi(o, h, l, c, v)", "PVI(c, v)", Verdict::Agrees, "1e-13", ""},
    {"MassIndex", "MASSI", "MassIndex(o, h, l, c, v, 9, 25)", "MASSI(h, l, 9, 25)", Verdict::Agrees, "1e-13", ""},
    {"AwesomeOscillator", "AO", "AwesomeOscillator(o, h, l, c, v, 5, 34)", "AO(h, l, 5, 34)", Verdict::Agrees, "1e-12", ""},
    {"AcceleratorOscillator", "AC", "AcceleratorOscillator(o, h, l, c, v, 5, 34, 5)", "AC(h, l, 5, 34, 5)", Verdict::Agrees, "1e-12", ""},
    {"Qstick", "QSTICK", "Qstick(o, h, l, c, v, 10)", "QSTICK(o, c, 10)", Verdict::Agrees, "1e-13", ""},
    {"AccelerationBands", "ACCBANDS", "AccelerationBands(o, h, l, c, v, 20, 4.0).upper", "ACCBANDS(h, l, c, 20)[0]", Verdict::Agrees, "1e-13", ""},
    {"AccelerationBands", "ACCBANDS", "AccelerationBands(o, h, l, c, v, 20, 4.0).middle", "ACCBANDS(h, l, c, 20)[1]", Verdict::Agrees, "1e-13", ""},
    {"AccelerationBands", "ACCBANDS", "AccelerationBands(o, h, l, c, v, 20, 4.0).lower", "ACCBANDS(h, l, c, 20)[2]", Verdict::Agrees, "1e-13", ""},
    {"ForceIndex", "EFI", "ForceIndex(o, h, l, c, v, 13)", "EFI(c, v, 13)", Verdict::Agrees, "1e-12", ""},
    {"IntradayMomentumIndex", "IMI", "IntradayMomentumIndex(o, h, l, c, v, 14)", "IMI(o, c, 14)", Verdict::Agrees, "1e-13", ""},
    {"ChaikinVolatility", "CVI", "ChaikinVolatility(o, h, l, c, v, 10, 10)", "CVI(h, l, 10, 10)", Verdict::Agrees, "1e-12", ""},
    {"MarketFacilitationIndex", "MARKETFI", "MarketFacilitationIndex(o, h, l, c, v)", "MARKETFI(h, l, v)", Verdict::Agrees, "1e-13", ""},
};

std::string verdict(const TaLibRow& r) {
    const std::string how = r.how;
    const std::string from = r.from_100 ? " from $100 up (not near $1: see above)" : "";
    switch (r.verdict) {
        case Verdict::Agrees: return std::string("agrees to ") + r.tolerance + from;
        case Verdict::Seeding:
            return std::string("differs at first, then agrees to ") + r.tolerance + from + ": " + how;
        case Verdict::Offset: return "differs by a constant: " + how;
        case Verdict::Differs: return "differs by " + how;
    }
    return "";
}

// The defaults the type's function takes from TA-Lib, with TA-Lib's keyword
// for each: "none" for a type without parameters, "required" for a type
// without a counterpart.
std::string defaults(const TaLibRow& r) {
    const zorvik::RegisteredType* t = zorvik::find_type(r.type);
    if (t == nullptr) return "";
    const zorvik::Facts& f = *t->facts;
    if (f.param_count() == 0) return "none";
    const zorvik::talib::Counterpart* c = zorvik::talib::counterpart(t->name);
    if (c == nullptr) return "required";
    std::string out;
    for (std::size_t i = 0; i < c->count(); ++i) {
        const zorvik::talib::Default& d = c->defaults[i];
        out += std::string(i ? ", " : "") + "`" + f.params[i].name + "=" + d.value + "`";
        if (*d.keywords == '\0') {
            out += std::string(" (fixed in ") + c->function + ")";
            continue;
        }
        out += " (";
        std::string_view words = d.keywords;
        for (bool first = true; !words.empty(); first = false) {
            const std::size_t space = words.find(' ');
            out += std::string(first ? "" : ", ") + "`" + std::string(words.substr(0, space)) + "`";
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
        out += ")";
    }
    return out;
}

std::string talib_section() {
    std::ostringstream o;
    o << "\n## Against TA-Lib\n\n"
      << "The types TA-Lib also computes, each called as `zorvik_revevo.indicators` calls it (o, h, l, c, v "
      << "the bars' prices and volume, r a second close series) and as TA-Lib's Python functions call theirs, "
      << "on 600 bars of a random walk starting at $100 (1 % per bar). A tolerance bounds "
      << "|ours - theirs| / max(1, |theirs|) at every bar where both have a value, as measured at that price. "
      << "At a price P above $100 the bound is the tolerance times P / 100: a value in the price's unit (a "
      << "slope, a price oscillator, a variance) carries rounding in proportion to the price, while the floor "
      << "of 1 stays; below $100 the tolerance holds as it is. \"agrees\": the same values from the same first "
      << "bar. \"differs at first, then agrees\": the two are apart until the difference in how each starts "
      << "has decayed, and agree over the last 100 bars. \"differs by a constant\" and \"differs by "
      << "definition\": they never agree. tests/python/test_talib.py checks every row where TA-Lib is "
      << "installed, with the series scaled to $1, $100 and $10,000. TA-Lib's candlestick patterns are not "
      << "compared here.\n\n"
      << "The defaults column gives the parameters' defaults of the type's function, TA-Lib's defaults "
      << "(those of TA-Lib 0.8.2's Python functions), with the keyword TA-Lib takes each by: `Rsi(close)` is "
      << "`Rsi(close, period=14)` as `RSI(close)` is `RSI(close, timeperiod=14)`. A function takes its "
      << "parameters under this page's names only: TA-Lib's keyword is refused, naming the parameter it "
      << "stands for (`Rsi() got an unexpected keyword argument 'timeperiod'; did you mean 'period'?`). A "
      << "type whose values differ from TA-Lib's by definition, and every type not in this table, takes no "
      << "default: its parameters are required.\n\n"
      << "**The Hilbert phase and the price's unit.** HtDcPhase, SineWave and HtTrendMode take the "
      << "dominant cycle's phase as the arctangent of real / imag only where |imag| > 0.001, imag being a "
      << "sum of smoothed prices in the price's own unit; elsewhere the phase is set to 0 or 180 degrees. "
      << "Their values therefore change with the price's unit: the same series in cents gives other values "
      << "at the bars where |imag| is below 0.001 in dollars and above it in cents. On prices near $1, "
      << "with moves of a few tenths of a percent per bar, such bars are frequent and these three do not "
      << "converge to TA-Lib: they stay apart at bars long after the warm-up. Their rows hold from $100 "
      << "up. The other Hilbert types (HilbertDominantCycle, HtPhasor, Mama) read no such threshold: a "
      << "series in another unit gives the same periods, and phasors and averages in that unit.\n\n"
      << "| type | TA-Lib | ours | theirs | defaults | verdict |\n"
      << "|---|---|---|---|---|---|\n";
    for (const TaLibRow& r : kTaLib)
        o << "| `" << r.type << "` | `" << r.function << "` | `" << r.ours << "` | `" << r.theirs << "` | "
          << defaults(r) << " | " << cell(verdict(r).c_str()) << " |\n";
    return o.str();
}

std::string page() {
    std::map<std::string, std::vector<const zorvik::RegisteredType*>> families;
    for (const auto& t : zorvik::registered_types()) families[std::string(t.family)].push_back(&t);
    std::ostringstream o;
    o << "# Indicator types\n\n"
      << "Generated from the types' declarations by `zv_docgen` (tools/zv_docgen.cpp); do not edit.\n"
      << zorvik::registered_types().size() << " types, by family folder. Parameters are positional, "
      << "in the order given; int is a positive integer, float a finite float. The one-call functions "
      << "(`zorvik_revevo.indicators`) take them by position or under these names, with TA-Lib's "
      << "defaults for the types the [Against TA-Lib](#against-ta-lib) table gives defaults.\n\n"
      << "The reads column says what each step of the type takes in:\n\n"
      << "- close: the candle's close; a step whose close is not finite gives no value.\n"
      << "- close as a per-step return: the close is read as the step's simple return (0.01 for +1 %), "
      << "not as a price; feed these types a return series. Fed prices, every \"return\" is a gain: "
      << "ProfitFactor, OmegaRatio and GainLossRatio then report +infinity (null in a reply) and "
      << "WinRate 1.0.\n"
      << "- bar: the whole candle; a candle failing the bar checks (a price or the volume not finite, a "
      << "negative volume, high below low, open or close outside high to low) gives no value.\n"
      << "- bar and its time: the whole candle, and the bar's time, from which the type takes its sessions, "
      << "days or hours (its function in zorvik_revevo.indicators requires `time`).\n"
      << "- a key in backticks: the side feed the type reads, which every step must carry (a step "
      << "without it is refused). The keys are those of \"feed\"; \"build\" takes one list per "
      << "symbol under its own key: `reference` (candles, whose closes are used), `derivs` for "
      << "`deriv`, `trades`, `books` for `orderbook`, `sections` for `cross_section`. "
      << "docs/protocol.md gives their formats.\n"
      << "- close; `reference` when present: the close, with the reference value when the step has "
      << "one (no value without it; the feed is not demanded).\n\n"
      << "The outputs column names the outputs a feature selects with `field`. A feature without `field` "
      << "takes the type's value: for a type without outputs its only value, for a type with outputs "
      << "the one marked (value), always the first listed (Adx without a field gives \"plus_di\").\n";
    for (const auto& [family, types] : families) {
        o << "\n## " << family << "\n\n"
          << "| type | computes | reads | parameters | outputs | first value |\n"
          << "|---|---|---|---|---|---|\n";
        for (const auto* t : types) {
            const zorvik::Facts& f = *t->facts;
            o << "| `" << t->name << "`";
            if (f.alias) o << " (also `" << f.alias << "`)";
            o << " | " << cell(f.computes) << " | " << reads_word(f) << " | ";
            for (std::size_t i = 0; i < f.param_count(); ++i)
                o << (i ? "; " : "") << "#" << i << " `" << f.params[i].name << "` (" << zorvik::kind_word(f.params[i].kind)
                  << "): " << cell(f.params[i].meaning);
            if (f.param_count() == 0) o << "none";
            o << " | ";
            for (std::size_t i = 0; i < f.output_count(); ++i) {
                o << (i ? ", " : "") << "\"" << f.outputs[i] << "\"";
                if (i == zorvik::Facts::value_output) o << " (value)";
            }
            if (f.output_count() == 0) o << "-";
            o << " | " << (f.first ? f.first : "") << " |\n";
        }
    }
    o << talib_section();
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string text = page();
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() == text) return 0;
        std::cerr << argv[2] << " is stale: regenerate it with `zv_docgen > docs/indicators.md`\n";
        return 1;
    }
    if (argc != 1) {
        std::cerr << "usage: zv_docgen [--check FILE]\n";
        return 2;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
