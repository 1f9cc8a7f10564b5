// The revevo configuration: symbols, features and analysis settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace revevo {

enum class Normalization : uint8_t { ZScore = 0, MinMax = 1 };
enum class Metric : uint8_t { Cosine = 0, Euclid = 1 };
enum class PriceField : uint8_t { Open = 0, High = 1, Low = 2, Close = 3, Volume = 4 };

struct Feature {
    enum class Kind : uint8_t { Indicator = 0, Price = 1 };
    Kind kind = Kind::Price;
    // Indicator
    std::string name;
    std::vector<double> params;
    std::optional<std::string> field;
    // Price
    PriceField price_field = PriceField::Close;

    bool is_price() const { return kind == Kind::Price; }
};

struct RevevoSpec {
    std::vector<Feature> features;
    std::vector<std::string> symbols;
    Normalization normalize = Normalization::ZScore;
    Metric metric = Metric::Cosine;
    uint64_t seed = 24301;
    std::optional<std::string> timeframe;
};

const char* price_field_word(PriceField f);  // "open", ..., "volume"

// The feature key: "price.close", "Sma(14)", "BollingerBands(20,2).upper".
std::string feature_key(const Feature& f);
// The key of an indicator feature with its field left out (the slot key).
std::string indicator_key(const Feature& f);

}  // namespace revevo
