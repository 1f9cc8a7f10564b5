// What a type declares about itself, once: what it computes, what it reads,
// its parameters, its output names and when its first value comes. The
// registry, the factory, the output storage, the feed check and
// docs/indicators.md all read these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvik {

// What a type's step receives, after the kit has applied the common input
// rules.
enum class Reads : uint8_t {
    Close,       // the close, finite (a non-finite close gives no value)
    Candle,      // the raw candle, unchecked
    Bar,         // the CheckedCandle (a bar failing a check gives no value)
    Reference,   // close and reference value, both finite (missing reference: no value)
    Deriv,       // the whole step; the type reads its derivatives tick
    Trades,      // the whole step; the type reads its trades
    Book,        // the whole step; the type reads its order book
    TradesBook,  // the whole step; the type reads its trades and its order book
    Section,     // the whole step; the type reads its cross-section
    Step,        // the whole step of a single-series type that reads an optional
                 // side value itself (the engine demands no feed for it)
};

// The reader a parameter position is read with.
enum class ParamKind : uint8_t {
    Int,    // positive integer (u64, saturating)
    Float,  // finite float
    I32,
    U32,
};

struct ParamFact {
    ParamKind kind = ParamKind::Int;
    const char* name = nullptr;     // short name, as in the type's code
    const char* meaning = nullptr;  // one line: what it is, its limits
};

inline constexpr std::size_t kMaxParams = 9;
inline constexpr std::size_t kMaxOutputs = 24;

struct Facts {
    const char* computes = nullptr;  // one sentence: what the type's value is
    Reads reads = Reads::Close;
    bool reads_volume = false;       // the step reads the bar's volume (a face refuses to read it as absent)
    bool close_is_return = false;    // the close is read as the step's return, not as a level
    bool reads_time = false;         // the step reads the bar's time (its sessions, days or hours)
    ParamFact params[kMaxParams] = {};
    const char* outputs[kMaxOutputs] = {};  // in the order the type reports them; the first is the value
    const char* first = nullptr;            // when the first value comes, for the docs
    const char* alias = nullptr;            // a second accepted name, if any
    // The revision of the step: raised (`.revision = 2`) by a change to the
    // step that makes a saved state continue otherwise than it did, so that
    // such a state is refused rather than read as the new one (docs/state.md).
    // A change of the fields changes the state's fingerprint by itself.
    uint32_t revision = 1;

    // The same facts for a type that shares them and says what it computes.
    constexpr Facts computing(const char* sentence) const {
        Facts f = *this;
        f.computes = sentence;
        return f;
    }

    constexpr std::size_t param_count() const {
        std::size_t n = 0;
        while (n < kMaxParams && params[n].name != nullptr) ++n;
        return n;
    }
    constexpr std::size_t output_count() const {
        std::size_t n = 0;
        while (n < kMaxOutputs && outputs[n] != nullptr) ++n;
        return n;
    }

    // The output whose value the step returns, the type's value (the one a
    // feature without a field takes): the first declared.
    static constexpr std::size_t value_output = 0;
};

}  // namespace zorvik
