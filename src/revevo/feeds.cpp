#include "revevo/feeds.h"

#include <algorithm>
#include <array>

namespace revevo {
namespace {

struct ClassEntry {
    std::string_view name;
    uint8_t cls;
};

// Every type name of the indicator library with its input class, in byte
// order of the names.
constexpr ClassEntry kClassTable[] = {
    {"AbandonedBaby", 0}, {"Abcd", 0}, {"AbsoluteBreadthIndex", 5}, {"AccelerationBands", 0},
    {"AcceleratorOscillator", 0}, {"AdOscillator", 0}, {"AdVolumeLine", 5}, {"AdaptiveCci", 0},
    {"AdaptiveCycle", 0}, {"AdaptiveLaguerreFilter", 0}, {"AdaptiveRsi", 0}, {"Adl", 0},
    {"AdvanceBlock", 0}, {"AdvanceDecline", 5}, {"AdvanceDeclineRatio", 5}, {"Adx", 0}, {"Adxr", 0},
    {"Alligator", 0}, {"Alma", 0}, {"Alpha", 0}, {"AmihudIlliquidity", 1}, {"AnchoredRsi", 0},
    {"AnchoredVwap", 0}, {"AndrewsPitchfork", 0}, {"Apo", 0}, {"Aroon", 0}, {"AroonOscillator", 0},
    {"Atr", 0}, {"AtrBands", 0}, {"AtrRatchet", 0}, {"AtrTrailingStop", 0}, {"AutoFib", 0},
    {"Autocorrelation", 0}, {"AutocorrelationPeriodogram", 0}, {"AverageDailyRange", 0},
    {"AverageDrawdown", 0}, {"AvgPrice", 0}, {"AwesomeOscillator", 0},
    {"AwesomeOscillatorHistogram", 0}, {"BalanceOfPower", 0}, {"BandpassFilter", 0}, {"Bat", 0},
    {"BeltHold", 0}, {"Beta", 0}, {"BetaNeutralSpread", 0}, {"BetterVolume", 0},
    {"BipowerVariation", 0}, {"BodySizePct", 0}, {"BollingerBands", 0}, {"BollingerBandwidth", 0},
    {"BomarBands", 0}, {"BreadthThrust", 5}, {"Breakaway", 0}, {"BullishPercentIndex", 5},
    {"BurkeRatio", 0}, {"Butterfly", 0}, {"CalendarSpread", 4}, {"CalmarRatio", 0}, {"Camarilla", 0},
    {"CandleVolume", 0}, {"Cci", 0}, {"CenterOfGravity", 0}, {"CentralPivotRange", 0}, {"Cfo", 0},
    {"ChaikinMoneyFlow", 0}, {"ChaikinOscillator", 0}, {"ChaikinVolatility", 0},
    {"ChandeKrollStop", 0}, {"ChandelierExit", 0}, {"ChoppinessIndex", 0}, {"ClassicPivots", 0},
    {"CloseVsOpen", 0}, {"ClosingMarubozu", 0}, {"Cmo", 0}, {"CoefficientOfVariation", 0},
    {"Cointegration", 0}, {"CommonSenseRatio", 0}, {"CompositeProfile", 0},
    {"ConcealingBabySwallow", 0}, {"ConditionalValueAtRisk", 0}, {"ConnorsRsi", 0}, {"Coppock", 0},
    {"CorrelationTrendIndicator", 0}, {"Counterattack", 0}, {"Crab", 0}, {"CumulativeVolumeDelta", 1},
    {"CumulativeVolumeIndex", 5}, {"CupAndHandle", 0}, {"CyberneticCycle", 0}, {"Cypher", 0},
    {"Decycler", 0}, {"DecyclerOscillator", 0}, {"Dema", 0}, {"DemandIndex", 0}, {"DemarkPivots", 0},
    {"DepthSlope", 2}, {"DerivativeOscillator", 0}, {"DetrendedStdDev", 0}, {"DisparityIndex", 0},
    {"DistanceSsd", 0}, {"Doji", 0}, {"DojiStar", 0}, {"Donchian", 0}, {"DonchianStop", 0},
    {"DoubleBollinger", 0}, {"DoubleTopBottom", 0}, {"DownsideGapThreeMethods", 0}, {"Dpo", 0},
    {"DragonflyDoji", 0}, {"DumplingTop", 0}, {"Dx", 0}, {"DynamicMomentumIndex", 0},
    {"EaseOfMovement", 0}, {"EffectiveSpread", 3}, {"EhlersStochastic", 0}, {"Ehma", 0},
    {"ElderImpulse", 0}, {"ElderRay", 0}, {"ElderSafeZone", 0}, {"Ema", 0},
    {"EmpiricalModeDecomposition", 0}, {"Engulfing", 0}, {"Equivolume", 0},
    {"EstimatedLeverageRatio", 0}, {"EvenBetterSinewave", 0}, {"EveningDojiStar", 0}, {"Evwma", 0},
    {"EwmaVolatility", 0}, {"Expectancy", 0}, {"FallingThreeMethods", 0}, {"Fama", 0}, {"FibArcs", 0},
    {"FibChannel", 0}, {"FibConfluence", 0}, {"FibExtension", 0}, {"FibFan", 0}, {"FibProjection", 0},
    {"FibRetracement", 0}, {"FibTimeZones", 0}, {"FibonacciPivots", 0}, {"FisherRsi", 0},
    {"FisherTransform", 0}, {"FlagPennant", 0}, {"ForceIndex", 0}, {"FractalChaosBands", 0},
    {"Frama", 0}, {"FryPanBottom", 0}, {"FundingBasis", 4}, {"FundingImpliedApr", 4},
    {"FundingRate", 4}, {"FundingRateMean", 4}, {"FundingRateZScore", 4}, {"GainLossRatio", 0},
    {"GainToPainRatio", 0}, {"GapSideBySideWhite", 0}, {"Garch11", 0}, {"GarmanKlassVolatility", 0},
    {"Gartley", 0}, {"GatorOscillator", 0}, {"GeneralizedDema", 0}, {"GeometricMa", 0},
    {"GoldenPocket", 0}, {"GrangerCausality", 0}, {"GravestoneDoji", 0}, {"Hammer", 0},
    {"HangingMan", 0}, {"Harami", 0}, {"HaramiCross", 0}, {"HasbrouckInformationShare", 0},
    {"HeadAndShoulders", 0}, {"HeikinAshi", 0}, {"HeikinAshiOscillator", 0}, {"HiLoActivator", 0},
    {"HighLowIndex", 5}, {"HighLowRange", 0}, {"HighLowVolumeNodes", 0}, {"HighWave", 0},
    {"HighpassFilter", 0}, {"Hikkake", 0}, {"HikkakeModified", 0}, {"HilbertDominantCycle", 0},
    {"HistoricalVolatility", 0}, {"Hma", 0}, {"HoltWinters", 0}, {"HomingPigeon", 0}, {"HtDcPhase", 0},
    {"HtPhasor", 0}, {"HtTrendMode", 0}, {"HurstChannel", 0}, {"HurstExponent", 0},
    {"IdenticalThreeCrows", 0}, {"InNeck", 0}, {"Inertia", 0}, {"InformationRatio", 0},
    {"InitialBalance", 0}, {"InstantaneousTrendline", 0}, {"IntradayIntensity", 0},
    {"IntradayMomentumIndex", 0}, {"InverseFisherTransform", 0}, {"InvertedHammer", 0},
    {"JarqueBera", 0}, {"Jma", 0}, {"JumpIndicator", 0}, {"KRatio", 0}, {"KalmanHedgeRatio", 0},
    {"Kama", 0}, {"KaseDevStop", 0}, {"KasePermissionStochastic", 0}, {"KellyCriterion", 0},
    {"Keltner", 0}, {"KendallTau", 0}, {"Kicking", 0}, {"KickingByLength", 0}, {"Kst", 0},
    {"Kurtosis", 0}, {"Kvo", 0}, {"KylesLambda", 3}, {"LadderBottom", 0}, {"LaguerreRsi", 0},
    {"LeadLagCrossCorrelation", 0}, {"LinRegAngle", 0}, {"LinRegChannel", 0}, {"LinRegIntercept", 0},
    {"LinRegSlope", 0}, {"LinearRegression", 0}, {"LiquidationFeatures", 4}, {"LogReturn", 0},
    {"LongLeggedDoji", 0}, {"LongLine", 0}, {"LongShortRatio", 4}, {"M2Measure", 0}, {"MaEnvelope", 0},
    {"MacdFix", 0}, {"MacdHistogram", 0}, {"MacdIndicator", 0}, {"Mama", 0},
    {"MarketFacilitationIndex", 0}, {"MartinRatio", 0}, {"Marubozu", 0}, {"MassIndex", 0},
    {"MatHold", 0}, {"MatchingLow", 0}, {"MaxDrawdown", 0}, {"McClellanOscillator", 5},
    {"McClellanSummationIndex", 5}, {"McGinleyDynamic", 0}, {"MedianAbsoluteDeviation", 0},
    {"MedianChannel", 0}, {"MedianMa", 0}, {"MedianPrice", 0}, {"Mfi", 0}, {"Microprice", 2},
    {"MidPoint", 0}, {"MidPrice", 0}, {"MinusDi", 0}, {"MinusDm", 0}, {"ModifiedMaStop", 0},
    {"Mom", 0}, {"MorningDojiStar", 0}, {"MorningEveningStar", 0}, {"MurreyMathLines", 0},
    {"NakedPoc", 0}, {"Natr", 0}, {"NewHighsNewLows", 5}, {"NewPriceLines", 0}, {"Nrtr", 0},
    {"Nvi", 0}, {"OIPriceDivergence", 4}, {"OIWeighted", 4}, {"Obv", 0}, {"OiToVolumeRatio", 4},
    {"OmegaRatio", 0}, {"OnNeck", 0}, {"OpenInterestDelta", 4}, {"OpenInterestMomentum", 4},
    {"OpeningMarubozu", 0}, {"OpeningRange", 0}, {"OrderBookImbalanceFull", 2},
    {"OrderBookImbalanceTop1", 2}, {"OrderBookImbalanceTopN", 2}, {"OrderFlowImbalance", 2},
    {"OuHalfLife", 0}, {"OvernightGap", 0}, {"OvernightIntradayReturn", 0}, {"PainIndex", 0},
    {"PairSpreadZScore", 0}, {"PairwiseBeta", 0}, {"ParkinsonVolatility", 0},
    {"PearsonCorrelation", 0}, {"PercentAboveMa", 5}, {"PercentB", 0}, {"PercentageTrailingStop", 0},
    {"PerpetualPremiumIndex", 4}, {"Pgo", 0}, {"PiercingDarkCloud", 0}, {"Pin", 1},
    {"PivotReversal", 0}, {"PlusDi", 0}, {"PlusDm", 0}, {"Pmo", 0}, {"PolarizedFractalEfficiency", 0},
    {"Ppo", 0}, {"PpoHistogram", 0}, {"ProfileShape", 0}, {"ProfitFactor", 0}, {"ProjectionBands", 0},
    {"ProjectionOscillator", 0}, {"Psar", 0}, {"Pvi", 0}, {"Qqe", 0}, {"Qstick", 0},
    {"QuartileBands", 0}, {"QuotedSpread", 2}, {"RSquared", 0}, {"RealizedSpread", 3},
    {"RealizedVolatility", 0}, {"RecoveryFactor", 0}, {"RectangleRange", 0}, {"Reflex", 0},
    {"RegimeLabel", 0}, {"RelativeStrengthAB", 0}, {"RenkoTrailingStop", 0}, {"RickshawMan", 0},
    {"RisingThreeMethods", 0}, {"Rmi", 0}, {"Roc", 0}, {"Rocp", 0}, {"Rocr", 0}, {"Rocr100", 0},
    {"RogersSatchellVolatility", 0}, {"RollMeasure", 1}, {"RollingCorrelation", 0},
    {"RollingCovariance", 0}, {"RollingIqr", 0}, {"RollingMinMaxScaler", 0},
    {"RollingPercentileRank", 0}, {"RollingQuantile", 0}, {"RollingVwap", 0}, {"RoofingFilter", 0},
    {"Rsi", 0}, {"Rsx", 0}, {"Rvi", 0}, {"RviVolatility", 0}, {"Rwi", 0}, {"SampleEntropy", 0},
    {"SarExt", 0}, {"SeasonalZScore", 0}, {"SeparatingLines", 0}, {"SessionHighLow", 0},
    {"SessionRange", 0}, {"SessionVwap", 0}, {"ShannonEntropy", 0}, {"Shark", 0}, {"SharpeRatio", 0},
    {"ShootingStar", 0}, {"ShortLine", 0}, {"SignedVolume", 1}, {"SineWave", 0}, {"SineWeightedMa", 0},
    {"SinglePrints", 0}, {"Skewness", 0}, {"Sma", 0}, {"Smi", 0}, {"Smma", 0},
    {"SmoothedHeikinAshi", 0}, {"SortinoRatio", 0}, {"SpearmanCorrelation", 0}, {"SpinningTop", 0},
    {"SpreadAr1Coefficient", 0}, {"SpreadBollingerBands", 0}, {"SpreadHurst", 0},
    {"StalledPattern", 0}, {"StandardError", 0}, {"StandardErrorBands", 0}, {"StarcBands", 0},
    {"Stc", 0}, {"StdDev", 0}, {"StepTrailingStop", 0}, {"SterlingRatio", 0}, {"StickSandwich", 0},
    {"StochRsi", 0}, {"Stochastic", 0}, {"StochasticCci", 0}, {"SuperSmoother", 0}, {"SuperTrend", 0},
    {"T3", 0}, {"TailRatio", 0}, {"TakerBuySellRatio", 4}, {"Takuri", 0}, {"TasukiGap", 0},
    {"TdCamouflage", 0}, {"TdClop", 0}, {"TdClopwin", 0}, {"TdCombo", 0}, {"TdCountdown", 0},
    {"TdDWave", 0}, {"TdDeMarker", 0}, {"TdDifferential", 0}, {"TdLines", 0}, {"TdMovingAverage", 0},
    {"TdOpen", 0}, {"TdPressure", 0}, {"TdPropulsion", 0}, {"TdRangeProjection", 0}, {"TdRei", 0},
    {"TdRiskLevel", 0}, {"TdSequential", 0}, {"TdSetup", 0}, {"TdTrap", 0}, {"Tema", 0},
    {"TermStructureBasis", 4}, {"ThreeDrives", 0}, {"ThreeInside", 0}, {"ThreeLineBreak", 0},
    {"ThreeLineStrike", 0}, {"ThreeOutside", 0}, {"ThreeSoldiersOrCrows", 0}, {"ThreeStarsInSouth", 0},
    {"Thrusting", 0}, {"TickIndex", 5}, {"Tii", 0}, {"TimeBasedStop", 0}, {"TowerTopBottom", 0},
    {"TpoProfile", 0}, {"TradeImbalance", 1}, {"TradeSignAutocorrelation", 1}, {"TradeVolumeIndex", 0},
    {"TrendLabel", 0}, {"TrendStrengthIndex", 0}, {"Trendflex", 0}, {"TreynorRatio", 0},
    {"Triangle", 0}, {"Trima", 0}, {"Trin", 5}, {"TripleTopBottom", 0}, {"Tristar", 0}, {"Trix", 0},
    {"TrueRange", 0}, {"Tsf", 0}, {"TsfOscillator", 0}, {"Tsi", 0}, {"Tsv", 0}, {"TtmSqueeze", 0},
    {"TtmTrend", 0}, {"TurnOfMonth", 0}, {"Tweezer", 0}, {"TwiggsMoneyFlow", 0}, {"TwoCrows", 0},
    {"TypicalPrice", 0}, {"UlcerIndex", 0}, {"UltimateOscillator", 0}, {"UniqueThreeRiver", 0},
    {"UniversalOscillator", 0}, {"UpDownVolumeRatio", 5}, {"UpsideGapThreeMethods", 0},
    {"UpsideGapTwoCrows", 0}, {"UpsidePotentialRatio", 0}, {"ValueArea", 0}, {"ValueAtRisk", 0},
    {"Variance", 0}, {"VarianceRatio", 0}, {"VerticalHorizontalFilter", 0}, {"Vidya", 0},
    {"VolatilityCone", 0}, {"VolatilityOfVolatility", 0}, {"VolatilityRatio", 0}, {"VoltyStop", 0},
    {"VolumeOscillator", 0}, {"VolumePriceTrend", 0}, {"VolumeProfile", 0}, {"VolumeRsi", 0},
    {"VolumeWeightedMacd", 0}, {"VolumeWeightedSr", 0}, {"Vortex", 0}, {"Vpin", 1}, {"Vwap", 0},
    {"VwapStdDevBands", 0}, {"Vwma", 0}, {"Vzo", 0}, {"Wad", 0}, {"WavePm", 0}, {"WaveTrend", 0},
    {"Wedge", 0}, {"WeightedClose", 0}, {"WickRatio", 0}, {"WilliamsR", 0}, {"WinRate", 0}, {"Wma", 0},
    {"WoodiePivots", 0}, {"YangZhangVolatility", 0}, {"YoyoExit", 0}, {"ZScore", 0},
    {"ZeroLagMacd", 0}, {"ZigZag", 0}, {"Zlema", 0},
};

constexpr bool table_sorted() {
    for (std::size_t i = 1; i < std::size(kClassTable); ++i) {
        if (!(kClassTable[i - 1].name < kClassTable[i].name)) return false;
    }
    return true;
}
static_assert(std::size(kClassTable) == 495, "the library has 495 type names");
static_assert(table_sorted(), "the class table must be in byte order");

// Single-series types that read the paired (reference) series.
constexpr std::string_view kTwoSeries[] = {
    "Alpha", "Beta", "BetaNeutralSpread", "Cointegration", "DistanceSsd", "GrangerCausality",
    "HasbrouckInformationShare", "InformationRatio", "KalmanHedgeRatio", "KendallTau",
    "LeadLagCrossCorrelation", "OuHalfLife", "PairSpreadZScore", "PairwiseBeta",
    "PearsonCorrelation", "RelativeStrengthAB", "RollingCorrelation", "RollingCovariance",
    "SpearmanCorrelation", "SpreadAr1Coefficient", "SpreadBollingerBands", "SpreadHurst",
    "TreynorRatio", "VarianceRatio",
};

constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kClassTable)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kClassTable[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> indicator_type_names() { return kNames; }

uint8_t indicator_feed_class(std::string_view name) {
    if (name.size() < 2 || name.size() > 26) return kClassUnknown;
    auto it = std::lower_bound(std::begin(kClassTable), std::end(kClassTable), name,
                               [](const ClassEntry& e, std::string_view n) { return e.name < n; });
    if (it != std::end(kClassTable) && it->name == name) return it->cls;
    return kClassUnknown;
}

FeedKind feed_kind_for_indicator(std::string_view name) {
    switch (indicator_feed_class(name)) {
        case kClassSingleSeries:
            for (std::string_view n : kTwoSeries) {
                if (n == name) return FeedKind::Reference;
            }
            return FeedKind::SingleSeries;
        case kClassTrades: return FeedKind::Trades;
        case kClassOrderBook: return FeedKind::Books;
        case kClassTradesAndBooks: return FeedKind::TradesAndBooks;
        case kClassDerivatives: return FeedKind::Derivs;
        case kClassCrossSection: return FeedKind::Sections;
        default: return FeedKind::Unknown;
    }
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
        case FeedKind::TradesAndBooks: return p.trades && p.orderbook;
        case FeedKind::Sections: return p.cross_section;
        case FeedKind::SingleSeries:
        case FeedKind::Unknown: break;
    }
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
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (!feed_met(kinds[i], present)) return MissingFeed{features[i].name, feed_word(kinds[i])};
    }
    return std::nullopt;
}

std::optional<MissingFeed> missing_feed_for_features(std::span<const Feature> features,
                                                     const FeedPresence& present) {
    return missing_feed_for_kinds(features, feature_feed_kinds(features), present);
}

}  // namespace revevo
