#include "revevo/build.h"

#include <utility>
#include <vector>

#include "revevo/feeds.h"
#include "revevo/pool.h"
#include "revevo/records_read.h"
#include "revevo/steps.h"
#include "zorvik/records.h"

namespace revevo {
namespace {

template <class T>
std::optional<RevevoError> check_length(std::string_view name, const char* word, const std::optional<std::vector<T>>& list,
                                        std::size_t n) {
    if (!list || list->size() == n) return std::nullopt;
    std::string m(name);
    m += ": ";
    m += word;
    m += " feed length ";
    m += std::to_string(list->size());
    m += " does not match ";
    m += std::to_string(n);
    m += " candles";
    return RevevoError::data(std::move(m));
}

// Every record of a present list through its check; the build reports all
// record kinds under the word "feed".
template <class T, class Check>
std::optional<RevevoError> check_records(std::string_view name, const std::optional<std::vector<T>>& list, Check check) {
    if (!list) return std::nullopt;
    for (const T& record : *list) {
        if (auto e = check(record))
            return RevevoError::malformed_entry(name, "feed", zorvik::SpecError::invalid_input_data(*e).text());
    }
    return std::nullopt;
}

}  // namespace

std::optional<RevevoError> check_series(std::string_view name, const SymbolSeries& s,
                                        std::span<const Feature> features) {
    const std::size_t n = s.candles.size();
    if (auto e = check_length(name, "reference", s.reference, n)) return e;
    if (auto e = check_length(name, "derivs", s.derivs, n)) return e;
    if (auto e = check_length(name, "books", s.books, n)) return e;
    if (auto e = check_length(name, "trades", s.trades, n)) return e;
    if (auto e = check_length(name, "sections", s.sections, n)) return e;
    if (auto e = check_records(name, s.derivs, zorvik::check_derivatives_tick)) return e;
    if (auto e = check_records(name, s.books, zorvik::check_order_book)) return e;
    if (auto e = check_records(name, s.sections, zorvik::check_cross_section)) return e;
    if (auto e = check_records(name, s.trades,
                               [](const std::vector<TradePrint>& t) { return zorvik::check_trades(t); }))
        return e;
    FeedPresence present{s.reference.has_value(), s.derivs.has_value(), s.books.has_value(), s.trades.has_value(),
                         s.sections.has_value()};
    if (auto missing = missing_feed_for_features(features, present))
        return RevevoError::missing_feed(std::move(missing->indicator), missing->word);
    return std::nullopt;
}

zorvik::Result<SymbolState, RevevoError> replay_symbol(const SymbolSeries& s, std::span<const Feature> features) {
    auto created = SymbolState::create(features);
    if (!created) return created;
    step_series(created.value(), s);
    return created;
}

zorvik::Result<StateMap, RevevoError> replay_all(std::span<const NamedSeries> series,
                                                 std::span<const Feature> features) {
    const std::size_t count = series.size();
    if (auto e = first_failure(count, [&](std::size_t i) { return check_series(series[i].name, series[i].series, features); }))
        return zorvik::Err<RevevoError>{std::move(*e)};

    std::vector<std::optional<SymbolState>> states(count);
    auto failed = first_failure(count, [&](std::size_t i) -> std::optional<RevevoError> {
        auto replayed = replay_symbol(series[i].series, features);
        if (!replayed) return std::move(replayed).error();
        states[i].emplace(std::move(replayed).value());
        return std::nullopt;
    });
    if (failed) return zorvik::Err<RevevoError>{std::move(*failed)};

    StateMap out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_hint(out.end(), series[i].name, std::move(*states[i]));
    return out;
}

zorvik::Result<StateMap, RevevoError> build_states(const json::Value& data, std::span<const Feature> features) {
    // Members come in ascending byte order of their names. Every member is
    // read before any is checked, so a reading error wins over any check.
    const std::size_t count = data.size();
    std::vector<NamedSeries> series(count);
    auto unreadable = first_failure(count, [&](std::size_t i) -> std::optional<RevevoError> {
        auto input = read_symbol_input(data.value_at(i));
        if (!input) return RevevoError::parse(std::move(input).error());
        series[i].name.assign(data.key_at(i));
        series[i].series = std::move(input.value().series);
        return std::nullopt;
    });
    if (unreadable) return zorvik::Err<RevevoError>{std::move(*unreadable)};
    return replay_all(series, features);
}

void release_states(StateMap states) noexcept {
    try {
        std::vector<StateMap::node_type> nodes;
        nodes.reserve(states.size());
        while (!states.empty()) nodes.push_back(states.extract(states.begin()));
        parallel_for_each_index(nodes.size(), [&](std::size_t i) { nodes[i] = StateMap::node_type(); });
    } catch (...) {
        // Out of memory for the list: whatever is left goes with `states`.
    }
}

}  // namespace revevo
