// The parameters of one build, read in index order by the declared readers,
// and the period rule that constructors apply to window lengths.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "zorvik/error.h"
#include "zorvik/kit/facts.h"
#include "zorvik/params.h"
#include "zorvik/period.h"
#include "zorvik/result.h"

namespace zorvik {

// One value per declared parameter, each as its reader returned it.
class Args {
public:
    uint64_t n(std::size_t i) const { return at(i, ParamKind::Int).n; }      // positive integer
    double f(std::size_t i) const { return at(i, ParamKind::Float).f; }      // finite float
    int32_t i32(std::size_t i) const { return at(i, ParamKind::I32).i; }
    uint32_t u32(std::size_t i) const { return at(i, ParamKind::U32).u; }
    std::size_t size() const { return count_; }

    // Reads every declared position in index order; the first reader that
    // fails ends the build with its error.
    static Result<Args, SpecError> read(const Params& p, std::span<const ParamFact> facts);  // args.cpp

private:
    struct Value {
        ParamKind kind = ParamKind::Int;
        uint64_t n = 0;
        double f = 0.0;
        int32_t i = 0;
        uint32_t u = 0;
    };
    const Value& at(std::size_t i, [[maybe_unused]] ParamKind k) const {
        assert(i < count_ && values_[i].kind == k);
        return values_[i];
    }
    Value values_[kMaxParams] = {};
    std::size_t count_ = 0;
};

// The period rule on the positive integers at `indices`, in that order: the
// first that is 0 or above MAX_PERIOD is the refusal.
inline std::optional<IndicatorError> check_periods(const Args& a, std::initializer_list<std::size_t> indices) {
    for (std::size_t i : indices)
        if (auto e = check_period(a.n(i))) return e;
    return std::nullopt;
}

// The rule of a window that needs at least `least` values: below it the
// type's own text, above MAX_PERIOD the maximum-period text.
inline std::optional<IndicatorError> check_period_at_least(const Args& a, std::size_t index, uint64_t least,
                                                           const char* text) {
    if (a.n(index) < least) return invalid_period(text);
    if (a.n(index) > MAX_PERIOD) return invalid_period(kMaxPeriodMessage);
    return std::nullopt;
}

}  // namespace zorvik
