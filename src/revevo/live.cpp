#include "revevo/live.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <set>
#include <utility>

#include "revevo/steps.h"
#include "revevo/vectors.h"
#include "zorvik/candle.h"

namespace revevo::live {

namespace {

using history::Refusal;
using history::SeriesColumns;

// The states a call creates, dropped again unless the call succeeds.
class Created {
public:
    explicit Created(StateMap& states) : states_(states) {}
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;
    ~Created() {
        for (const auto& it : made_) states_.erase(it);
    }
    // Room for n states, made before any: add() then cannot fail.
    void reserve(std::size_t n) { made_.reserve(n); }
    void add(StateMap::iterator it) noexcept { made_.push_back(it); }
    void keep() { made_.clear(); }

private:
    StateMap& states_;
    std::vector<StateMap::iterator> made_;
};


}  // namespace

namespace {

// Marks a symbol's stale rows (see stale_rows), its rows following `last`.
std::size_t mark_stale(const SeriesColumns& s, history::LastBar last, uint8_t* flags) {
    if (s.time == nullptr || s.steps == 0) return 0;
    std::size_t count = 0;
    for (std::size_t r = 0; r < s.steps; ++r) {
        if (flags[r] != 0) continue;  // dropped already: no step
        const bool stale = last.has && s.time[r] <= last.time;
        flags[r] = stale ? 1 : 0;
        count += stale;
        if (!stale) last = {s.time[r], true};
    }
    return count;
}

}  // namespace

std::size_t stale_rows(const Engine& e, const history::SeriesSource& series, std::span<uint8_t* const> flags) {
    std::size_t count = 0;
    SeriesColumns scratch;
    for (std::size_t i = 0; i < series.size() && i < flags.size(); ++i) {
        const SeriesColumns& s = series.get(i, scratch);
        history::LastBar last;
        const auto it = e.states.find(s.symbol);
        if (it != e.states.end() && it->second.last_candle()) last = {it->second.last_candle()->time, true};
        count += mark_stale(s, last, flags[i]);
    }
    return count;
}

std::size_t stale_rows(std::span<const history::LastBar> last, const history::SeriesSource& series,
                       std::span<uint8_t* const> flags) {
    std::size_t count = 0;
    SeriesColumns scratch;
    for (std::size_t i = 0; i < series.size() && i < flags.size() && i < last.size(); ++i)
        count += mark_stale(series.get(i, scratch), last[i], flags[i]);
    return count;
}

void bar_faults(const history::SeriesSource& series, std::vector<BarFault>& out) {
    SeriesColumns scratch;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SeriesColumns& s = series.prices(i, scratch);
        const double *o = s.open, *h = s.high, *l = s.low, *c = s.close, *v = s.volume;
        if (o == nullptr || h == nullptr || l == nullptr || c == nullptr) continue;
        // x - x is 0 for a finite x, NaN else; a comparison with NaN fails.
        uint64_t bad = 0;
        for (std::size_t r = 0; r < s.steps; ++r) {
            const double vol = v != nullptr ? v[r] : 0.0;
            const double finite = ((o[r] - o[r]) + (h[r] - h[r])) + ((l[r] - l[r]) + (c[r] - c[r])) + (vol - vol);
            bad |= static_cast<uint64_t>(!((finite == 0.0) & (vol >= 0.0) & (h[r] >= l[r]) & (h[r] >= o[r]) &
                                           (h[r] >= c[r]) & (l[r] <= o[r]) & (l[r] <= c[r])));
        }
        if (bad == 0) continue;
        for (std::size_t r = 0; r < s.steps; ++r) {
            const zorvik::Candle k{0, o[r], h[r], l[r], c[r], v != nullptr ? v[r] : 0.0};
            if (const char* rule = zorvik::CheckedCandle::check(k)) out.push_back(BarFault{i, r, rule});
        }
    }
}

std::vector<Refusal> stale_refusals(const Engine& e, const history::SeriesSource& series) {
    std::vector<Refusal> out;
    SeriesColumns scratch;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SeriesColumns& s = series.get(i, scratch);
        history::LastBar last;
        const auto it = e.states.find(s.symbol);
        if (it != e.states.end() && it->second.last_candle()) last = {it->second.last_candle()->time, true};
        if (auto refused = history::first_stale(s, i, last)) out.push_back(std::move(*refused));
    }
    return out;
}

namespace {

// Each symbol's state (nullptr: none held), found for names given in any
// order; a name given twice is refused.
std::optional<Refusal> find_states(Engine& e, std::span<const std::string_view> names,
                                   std::span<SymbolState*> states) {
    // The names in byte order (a permutation, when not given so), then each
    // symbol's state: found one by one among many, or by walking the map
    // beside the names.
    const std::size_t n = names.size();
    std::vector<uint32_t> order;
    bool in_order = true;
    for (std::size_t i = 1; i < n && in_order; ++i) in_order = names[i - 1] < names[i];
    if (!in_order) {
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
        for (std::size_t k = 1; k < n; ++k)
            if (names[order[k - 1]] == names[order[k]])
                return Refusal{Refusal::Kind::Value, "symbol " + std::string(names[order[k]]) + " is given twice"};
    }
    const auto at = [&](std::size_t k) { return in_order ? k : static_cast<std::size_t>(order[k]); };
    StateMap& held = e.states;
    if (n * 16 < held.size()) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = held.find(names[i]);
            if (it != held.end()) states[i] = &it->second;
        }
    } else {
        auto it = held.begin();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = at(k);
            while (it != held.end() && std::string_view(it->first) < names[i]) ++it;
            if (it != held.end() && std::string_view(it->first) == names[i]) states[i] = &it->second;
        }
    }
    return std::nullopt;
}

// Whether `resolved` holds this call's names, in its order.
bool same_names(const Resolved* resolved, std::span<const std::string_view> names) {
    if (resolved == nullptr || resolved->names.size() != names.size() || names.empty()) return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (resolved->names[i] != names[i]) return false;
    return true;
}

// Keeps the call's names, states and positions for the next call, when every
// symbol has a state; else (or when that storage cannot be had) keeps nothing.
void remember(Resolved* resolved, std::span<const std::string_view> names, std::span<SymbolState* const> states,
              std::span<const Position> positions) {
    if (resolved == nullptr) return;
    resolved->clear();
    if (std::find(states.begin(), states.end(), nullptr) != states.end()) return;
    try {
        resolved->names.assign(names.begin(), names.end());
        resolved->states.assign(states.begin(), states.end());
        resolved->positions.assign(positions.begin(), positions.end());
    } catch (const std::bad_alloc&) {
        resolved->clear();  // only a search saved: the call stands
    }
}

// Whether no row is stale, each symbol's times read in place against where
// it stood after the last call (its states known).
bool none_stale(const Resolved& resolved, std::span<const std::size_t> rows, std::span<const int64_t* const> times) {
    for (std::size_t i = 0; i < times.size(); ++i) {
        const int64_t* t = times[i];
        const std::size_t steps = rows[i];
        if (steps != 0 && t == nullptr) return false;
        bool has = resolved.positions[i].has_time;
        int64_t last = resolved.positions[i].time;
        for (std::size_t r = 0; r < steps; ++r) {
            if (has && t[r] <= last) return false;
            last = t[r];
            has = true;
        }
    }
    return true;
}

}  // namespace

std::optional<Refusal> step(Engine& e, const history::SeriesSource& series, std::span<history::HistoryOut> outs,
                            std::span<Position> positions, Stale stale, Spread spread, Resolved* resolved,
                            bool columns_checked, std::span<const int64_t* const> times) {
    const std::size_t n = series.size();
    if (outs.size() != n || positions.size() != n)
        return Refusal{Refusal::Kind::Value, "one output per symbol is needed"};
    std::vector<std::string_view> names(n);
    std::vector<std::size_t> rows(n);  // each symbol's rows, asked for once
    for (std::size_t i = 0; i < n; ++i) {
        names[i] = series.name(i);
        rows[i] = series.steps(i);
    }
    // The states: those of the last call when its names were these (each
    // held, none twice), else found in the map.
    std::vector<SymbolState*> states(n, nullptr);
    const bool known = same_names(resolved, names);
    if (known) std::copy(resolved->states.begin(), resolved->states.end(), states.begin());
    else if (auto twice = find_states(e, names, states)) return twice;
    // No step count passes what a snapshot holds (read where the last call
    // left it, when its names were these).
    for (std::size_t i = 0; i < n; ++i) {
        if (rows[i] == 0 || states[i] == nullptr) continue;
        const uint64_t taken = known ? resolved->positions[i].steps : states[i]->steps();
        if (!steps_fit(taken, rows[i]))
            return Refusal{Refusal::Kind::Value, too_many_steps(names[i], taken, rows[i])};
    }
    // A state made for every new symbol with rows (dropped unless the call
    // succeeds).
    std::vector<uint8_t> fresh(n, 0);
    Created created(e.states);
    created.reserve(n);
    std::optional<SymbolState> like;
    for (std::size_t i = 0; i < n; ++i) {
        if (states[i] != nullptr || rows[i] == 0) continue;
        if (!like) {
            auto made = SymbolState::create(e.spec.features);
            if (!made) return Refusal{Refusal::Kind::Value, std::string(names[i]) + ": " + made.error().text()};
            like.emplace(std::move(made).value());
        }
        const auto it = e.states.emplace(std::string(names[i]), like->clone()).first;
        created.add(it);
        states[i] = &it->second;
        fresh[i] = 1;
    }
    // The symbols with rows are stepped; the others read as they stand.
    std::vector<std::size_t> with_rows;
    with_rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i] != 0) with_rows.push_back(i);
    const bool every = with_rows.size() == n;
    class Subset final : public history::SeriesSource {
    public:
        Subset(const history::SeriesSource& all, const std::vector<std::size_t>& pick) : all_(all), pick_(pick) {}
        std::size_t size() const override { return pick_.size(); }
        std::size_t steps(std::size_t k) const override { return all_.steps(pick_[k]); }
        const SeriesColumns& get(std::size_t k, SeriesColumns& s) const override { return all_.get(pick_[k], s); }
        const SeriesColumns& prices(std::size_t k, SeriesColumns& s) const override { return all_.prices(pick_[k], s); }
        std::string_view name(std::size_t k) const override { return all_.name(pick_[k]); }

    private:
        const history::SeriesSource& all_;
        const std::vector<std::size_t>& pick_;
    };
    const Subset subset(series, with_rows);
    // Spans of the symbols with rows: the call's own when every symbol has.
    std::vector<SymbolState*> sub_states;
    std::vector<uint8_t> sub_fresh;
    std::vector<history::HistoryOut> sub_outs;
    if (!every) {
        for (std::size_t i : with_rows) {
            sub_states.push_back(states[i]);
            sub_fresh.push_back(fresh[i]);
        }
        sub_outs.resize(with_rows.size());
        for (std::size_t k = 0; k < with_rows.size(); ++k) sub_outs[k].last = outs[with_rows[k]].last;
    }
    const history::SeriesSource& stepped = every ? series : static_cast<const history::SeriesSource&>(subset);
    std::span<SymbolState* const> step_states = every ? std::span<SymbolState* const>(states) : sub_states;
    std::span<history::HistoryOut> step_outs = every ? outs : std::span<history::HistoryOut>(sub_outs);
    // Stale rows looked for here, in the times given, when the states are
    // known: else (or when one is found, to be named) as each state is checked.
    const bool refuse_stale = stale == Stale::Refuse &&
                              !(known && times.size() == n && none_stale(*resolved, rows, times));
    if (auto refused = history::advance(e.spec.features, stepped, step_states, every ? fresh : sub_fresh, step_outs,
                                        spread, refuse_stale, columns_checked)) {
        if (!every && refused->symbol != Refusal::kNone) refused->symbol = with_rows[refused->symbol];
        return refused;
    }
    // Committed: nothing from here on can fail.
    created.keep();
    for (std::size_t k = 0; k < step_outs.size(); ++k) {
        history::HistoryOut& o = step_outs[k];
        if (o.state) *step_states[k] = std::move(*o.state);
        Position& p = positions[every ? k : with_rows[k]];
        p.steps = o.steps;
        p.time = o.time;
        p.has_time = true;  // a stepped state has a last candle
        if (!every) {
            outs[with_rows[k]].warmup = o.warmup;
            outs[with_rows[k]].last_ready = o.last_ready;
        }
    }
    const std::size_t dim = e.plan.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        history::HistoryOut& o = outs[i];
        Position& p = positions[i];
        if (states[i] == nullptr) {
            o.warmup = 0;
            o.last_ready = false;
            if (o.last != nullptr) std::fill(o.last, o.last + dim, std::numeric_limits<double>::quiet_NaN());
            p = Position{};
            continue;
        }
        if (rows[i] != 0) continue;  // its position is noted above
        o.warmup = states[i]->warmup();
        o.last_ready = o.last != nullptr && read_vector(*states[i], e.plan, std::span<double>(o.last, dim));
        p.steps = states[i]->steps();
        p.has_time = states[i]->last_candle().has_value();
        p.time = p.has_time ? states[i]->last_candle()->time : 0;
    }
    if (!known) remember(resolved, names, states, positions);
    else std::copy(positions.begin(), positions.end(), resolved->positions.begin());
    return std::nullopt;
}

std::optional<Position> position(const Engine& e, std::string_view symbol) {
    const auto it = e.states.find(symbol);
    if (it == e.states.end()) return std::nullopt;
    Position p;
    p.steps = it->second.steps();
    if (const auto& c = it->second.last_candle()) {
        p.time = c->time;
        p.has_time = true;
    }
    return p;
}

std::unique_ptr<Engine> copy(const Engine& e) {
    auto out = std::make_unique<Engine>(e.spec);
    // Many states are laid out one after another in memory of their own
    // (zorvik/memory.h); a few take the heap, where they cost no block.
    constexpr std::size_t kLaidOut = 256;
    std::optional<zorvik::memory::Layout> layout;
    if (e.states.size() >= kLaidOut) layout.emplace();
    for (const auto& [name, state] : e.states) out->states.emplace_hint(out->states.end(), name, state.clone());
    return out;
}

namespace {

bool same_feature(const Feature& a, const Feature& b) {
    if (a.kind != b.kind) return false;
    if (a.is_price()) return a.price_field == b.price_field;
    if (a.name != b.name || a.field != b.field || a.params.size() != b.params.size()) return false;
    for (std::size_t i = 0; i < a.params.size(); ++i) {
        // The bits: a parameter is a configured number, compared as written.
        if (std::signbit(a.params[i]) != std::signbit(b.params[i]) || !(a.params[i] == b.params[i])) return false;
    }
    return true;
}

}  // namespace

bool same_configuration(const RevevoSpec& a, const RevevoSpec& b) {
    if (a.features.size() != b.features.size() || a.normalize != b.normalize || a.metric != b.metric ||
        a.seed != b.seed || a.timeframe != b.timeframe)
        return false;
    for (std::size_t i = 0; i < a.features.size(); ++i)
        if (!same_feature(a.features[i], b.features[i])) return false;
    return true;
}

zorvik::Result<std::unique_ptr<Engine>, SplitRefusal> split(Engine& e, std::span<const std::string_view> symbols) {
    std::vector<std::string_view> sorted(symbols.begin(), symbols.end());
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end())
        return zorvik::Err<SplitRefusal>{{"symbol " + std::string(*twice) + " is named twice", std::nullopt}};
    for (std::string_view s : symbols)
        if (e.states.find(s) == e.states.end())
            return zorvik::Err<SplitRefusal>{{RevevoError::unknown_symbol(std::string(s)).text(), std::string(s)}};
    auto out = std::make_unique<Engine>(e.spec);
    // Nodes move from one map to the other: nothing is allocated on the way.
    for (std::string_view s : sorted) out->states.insert(out->states.end(), e.states.extract(e.states.find(s)));
    return out;
}

std::optional<std::string> merge_refusal(const Engine& into, const Engine& from) {
    if (&into == &from) return std::string("an object cannot be merged with itself");
    if (!same_configuration(into.spec, from.spec))
        return std::string("the configurations differ (features, metric, normalize, seed or timeframe)");
    // Both maps in name order, walked side by side.
    auto a = into.states.begin();
    auto b = from.states.begin();
    while (a != into.states.end() && b != from.states.end()) {
        if (a->first < b->first) ++a;
        else if (b->first < a->first) ++b;
        else return "symbol " + a->first + " is held by both";
    }
    return std::nullopt;
}

std::optional<std::string> merge(Engine& into, Engine& from) {
    if (auto bad = merge_refusal(into, from)) return bad;
    // The nodes move from one map to the other: nothing is allocated.
    into.states.merge(from.states);
    return std::nullopt;
}

}  // namespace revevo::live
