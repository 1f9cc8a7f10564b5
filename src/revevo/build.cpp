/*
 * Turns candle series and their side feeds into one state per symbol, starting either from a JSON
 * object or from series already in memory. The JSON path reads the members into named series and
 * hands them to the same replay that in-memory callers use. That replay checks the whole batch
 * first, then creates and steps a state per series, and at last gathers the states into a map. A
 * failure at any stage ends the run with an error, so a caller gets a complete map or none. Worker
 * callbacks share no mutable data except preallocated vectors, where each index writes its own
 * slot.
 */
#include "revevo/build.h"

#include <utility>
#include <vector>

#include "revevo/feeds.h"
#include "revevo/pool.h"
#include "revevo/records_read.h"
#include "revevo/series_check.h"
#include "revevo/steps.h"
#include "zorvik/records.h"

namespace revevo {
namespace {

// The series as "build" read it, for check_series: each side list as long as
// the candles, its records in list order, every record kind reported under
// the word "feed" and without its place.
struct ReadSeries {
    using Error = RevevoError;
    // Layout entries stand ahead of the record entries. Reference has a layout entry only, since
    // its values are not walked as records here.
    static constexpr SeriesCheck kChecks[] = {
        {SeriesCheck::What::Layout, SeriesInput::Reference}, {SeriesCheck::What::Layout, SeriesInput::Derivs},
        {SeriesCheck::What::Layout, SeriesInput::Books},     {SeriesCheck::What::Layout, SeriesInput::Trades},
        {SeriesCheck::What::Layout, SeriesInput::Sections},  {SeriesCheck::What::Records, SeriesInput::Derivs},
        {SeriesCheck::What::Records, SeriesInput::Books},    {SeriesCheck::What::Records, SeriesInput::Sections},
        {SeriesCheck::What::Records, SeriesInput::Trades},
    };

    // Both members borrow from the caller, so the name and the series must outlive this view.
    std::string_view name;
    const SymbolSeries& s;

    FeedPresence presence() const {
        return FeedPresence{s.reference.has_value(), s.derivs.has_value(), s.books.has_value(), s.trades.has_value(),
                            s.sections.has_value()};
    }

    // The optional for `part` is dereferenced untested, so ask only about feeds that presence()
    // reports. Candles pass at once because they are the length the others are measured against.
    std::optional<Error> layout(SeriesInput part) const {
        switch (part) {
            case SeriesInput::Candles: return std::nullopt;
            case SeriesInput::Reference: return length("reference", s.reference->size());
            case SeriesInput::Derivs: return length("derivs", s.derivs->size());
            case SeriesInput::Books: return length("books", s.books->size());
            case SeriesInput::Trades: return length("trades", s.trades->size());
            case SeriesInput::Sections: return length("sections", s.sections->size());
        }
        return std::nullopt;
    }

    // The candles' numbers were read finite from the text.
    std::optional<Error> prices() const { return std::nullopt; }

    // Stops at the first error `visit` returns. Like layout(), it needs the feed to be present.
    template <class Visit>
    std::optional<Error> each_record(SeriesInput part, Visit visit) const {
        auto each = [&](const auto& list) -> std::optional<Error> {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (auto e = visit(list[i], i)) return e;
            return std::nullopt;
        };
        switch (part) {
            case SeriesInput::Derivs: return each(*s.derivs);
            case SeriesInput::Books: return each(*s.books);
            case SeriesInput::Sections: return each(*s.sections);
            case SeriesInput::Trades:
                // Trades are nested, one list per candle, and the index given to `visit` restarts
                // with each list: lists of 2 and 1 trades yield 0, 1, 0.
                for (std::size_t i = 0; i < s.trades->size(); ++i)
                    if (auto e = each((*s.trades)[i])) return e;
                return std::nullopt;
            case SeriesInput::Candles:
            case SeriesInput::Reference: return std::nullopt;
        }
        return std::nullopt;
    }

    Error malformed(SeriesInput, std::size_t, const zorvik::IndicatorError& e) const {
        return RevevoError::malformed_entry(name, "feed", zorvik::SpecError::invalid_input_data(e).text());
    }

    Error missing_feed(MissingFeed m) const { return RevevoError::missing_feed(std::move(m.indicator), m.word); }

    // An empty feed is still a feed and must match: for a symbol X with 5 candles, 3 derivs give
    // "X: derivs feed length 3 does not match 5 candles".
    std::optional<Error> length(const char* word, std::size_t size) const {
        const std::size_t n = s.candles.size();
        if (size == n) return std::nullopt;
        std::string m(name);
        m += ": ";
        m += word;
        m += " feed length ";
        m += std::to_string(size);
        m += " does not match ";
        m += std::to_string(n);
        m += " candles";
        return RevevoError::data(std::move(m));
    }
};

}  // namespace

std::optional<RevevoError> check_series(std::string_view name, const SymbolSeries& s,
                                        std::span<const Feature> features) {
    // The three-argument overload wraps the series in a ReadSeries, which supplies the check table
    // and the error wording to the shared two-argument check.
    return revevo::check_series(ReadSeries{name, s}, features);
}

// Runs no checks itself, so the series should have passed check_series with the same features. The
// state is stepped in place inside the result, and a creation error is returned unchanged.
zorvik::Result<SymbolState, RevevoError> replay_symbol(const SymbolSeries& s, std::span<const Feature> features) {
    auto created = SymbolState::create(features);
    if (!created) return created;
    step_series(created.value(), s);
    return created;
}

zorvik::Result<StateMap, RevevoError> replay_all(std::span<const NamedSeries> series,
                                                 std::span<const Feature> features) {
    const std::size_t count = series.size();
    // Checking the full batch before any replay means a bad series is reported ahead of any state
    // creation error, and no replay work is wasted on it.
    if (auto e = first_failure(count, [&](std::size_t i) { return check_series(series[i].name, series[i].series, features); }))
        return zorvik::Err<RevevoError>{std::move(*e)};

    // Optional slots start empty and are filled by index, so the order in which replays finish
    // does not matter.
    std::vector<std::optional<SymbolState>> states(count);
    auto failed = first_failure(count, [&](std::size_t i) -> std::optional<RevevoError> {
        auto replayed = replay_symbol(series[i].series, features);
        if (!replayed) return std::move(replayed).error();
        states[i].emplace(std::move(replayed).value());
        return std::nullopt;
    });
    if (failed) return zorvik::Err<RevevoError>{std::move(*failed)};

    StateMap out;
    // Every slot is filled once no replay has failed. The end hint makes insertion cheap when
    // names ascend; other orders still work, only slower, and a repeated name keeps its first
    // state.
    for (std::size_t i = 0; i < count; ++i) out.emplace_hint(out.end(), series[i].name, std::move(*states[i]));
    return out;
}

zorvik::Result<StateMap, RevevoError> build_states(const json::Value& data, std::span<const Feature> features) {
    // Members come in ascending byte order of their names. Every member is
    // read before any is checked, so a reading error wins over any check.
    const std::size_t count = data.size();
    // Sized up front so that each callback can fill its own element without the vector growing.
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
        // Reserving first puts the likely allocation failure before any node has left the map, and
        // the later push_backs never reallocate.
        nodes.reserve(states.size());
        while (!states.empty()) nodes.push_back(states.extract(states.begin()));
        // Assigning an empty node handle destroys the state it held, so the costly teardown is
        // spread over the indices instead of running in the map's destructor.
        parallel_for_each_index(nodes.size(), [&](std::size_t i) { nodes[i] = StateMap::node_type(); });
    } catch (...) {
        // Out of memory for the list: whatever is left goes with `states`.
    }
}

}  // namespace revevo
