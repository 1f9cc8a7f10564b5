// A call of a live stream in the tests: each symbol's columns as given, held
// whole (revevo::live::step reads them through the source).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "revevo/history.h"

struct SeriesCall final : revevo::history::SeriesSource {
    std::vector<revevo::history::SeriesColumns> series;
    std::size_t size() const override { return series.size(); }
    std::size_t steps(std::size_t i) const override { return series[i].steps; }
    const revevo::history::SeriesColumns& get(std::size_t i, revevo::history::SeriesColumns&) const override {
        return series[i];
    }
    std::string_view name(std::size_t i) const override { return series[i].symbol; }
};
