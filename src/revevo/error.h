// The engine's single error type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace revevo {

struct RevevoError {
    enum class Kind : uint8_t { Parse, UnknownIndicator, UnknownSymbol, MissingFeed, BadSpec, Data };
    Kind kind;
    std::string message;           // payload (indicator name for MissingFeed)
    const char* feed_word = "";    // MissingFeed only

    std::string text() const {
        switch (kind) {
            case Kind::Parse: return "parse: " + message;
            case Kind::UnknownIndicator: return "unknown indicator: " + message;
            case Kind::UnknownSymbol: return "unknown symbol: " + message;
            case Kind::MissingFeed:
                return message + " needs the " + feed_word + " feed, which this build does not supply";
            case Kind::BadSpec: return "bad spec: " + message;
            case Kind::Data: return "data: " + message;
        }
        return message;
    }

    static RevevoError parse(std::string m) { return {Kind::Parse, std::move(m)}; }
    static RevevoError unknown_indicator(std::string m) { return {Kind::UnknownIndicator, std::move(m)}; }
    static RevevoError unknown_symbol(std::string m) { return {Kind::UnknownSymbol, std::move(m)}; }
    static RevevoError missing_feed(std::string name, const char* word) {
        return {Kind::MissingFeed, std::move(name), word};
    }
    static RevevoError bad_spec(std::string m) { return {Kind::BadSpec, std::move(m)}; }
    static RevevoError data(std::string m) { return {Kind::Data, std::move(m)}; }

    // A side-feed record that failed its check: "{symbol}: malformed {word}
    // entry: {check text}", the check text being the library's rendered
    // "invalid input data: ..." error.
    static RevevoError malformed_entry(std::string_view symbol, const char* word, const std::string& check_text) {
        std::string m;
        m.reserve(symbol.size() + check_text.size() + 32);
        m.append(symbol);
        m += ": malformed ";
        m += word;
        m += " entry: ";
        m += check_text;
        return data(std::move(m));
    }
};

}  // namespace revevo
