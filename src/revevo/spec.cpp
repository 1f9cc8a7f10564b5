/*
 * Writes the text keys of features: a price feature is keyed by its field's word, an indicator by
 * name and parameters, with its output field added by feature_key.
 */
#include "revevo/spec.h"

#include "zorvik/numfmt.h"

namespace revevo {

const char* price_field_word(PriceField f) {
    switch (f) {
        case PriceField::Open: return "open";
        case PriceField::High: return "high";
        case PriceField::Low: return "low";
        case PriceField::Close: return "close";
        case PriceField::Volume: return "volume";
    }
    // Reached only by a value outside the enum, which then reads as close.
    return "close";
}

std::string indicator_key(const Feature& f) {
    std::string key = f.name;
    key.push_back('(');
    for (size_t i = 0; i < f.params.size(); ++i) {
        if (i > 0) key.push_back(',');
        key += zorvik::positional_number(f.params[i]);
    }
    key.push_back(')');
    return key;
}

std::string feature_key(const Feature& f) {
    if (f.is_price()) return std::string("price.") + price_field_word(f.price_field);
    std::string key = indicator_key(f);
    if (f.field) {
        key.push_back('.');
        key += *f.field;
    }
    return key;
}

}  // namespace revevo
