#include "revevo/history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "revevo/feeds.h"
#include "revevo/pool.h"
#include "revevo/records.h"
#include "revevo/series_check.h"
#include "revevo/steps.h"
#include "revevo/symbol_state.h"
#include "revevo/vectors.h"
#include "zorvik/error.h"
#include "zorvik/factory.h"
#include "zorvik/records.h"

namespace revevo::history {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "{symbol}: column '{column}', row {row}: {what}"
Refusal at_row(std::string_view symbol, std::string_view column, std::size_t row, std::string_view what) {
    std::string m(symbol);
    m += ": column '";
    m += column;
    m += "', row ";
    m += std::to_string(row);
    m += ": ";
    m += what;
    Refusal r{Refusal::Kind::Value, std::move(m)};
    r.column = column;
    r.row = row;
    r.what = what;
    return r;
}

// The refusal of the series at `i` of the call's span, placed there.
std::optional<Refusal> of_series(std::optional<Refusal> r, std::size_t i) {
    if (r && r->row != Refusal::kNone) r->symbol = i;
    return r;
}

Refusal missing_column(std::string_view symbol, std::string_view column) {
    std::string m(symbol);
    m += ": column '";
    m += column;
    m += "' is missing";
    return Refusal{Refusal::Kind::Type, std::move(m)};
}

std::optional<Refusal> check_finite(std::string_view symbol, std::string_view column, const double* v, std::size_t n) {
    if (finite_copy(v, n)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return at_row(symbol, column, i, not_finite(v[i]));
    }
    return std::nullopt;
}

// Flags (0 or 1) in rows [begin, end) of an item column.
std::optional<Refusal> check_flags(std::string_view symbol, std::string_view column, const uint8_t* v,
                                   std::size_t begin, std::size_t end, const char* what) {
    if (v == nullptr) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        const uint8_t flag = v[i];
        if (flag > 1) return at_row(symbol, column, i, what + std::string(", not ") + std::to_string(flag));
    }
    return std::nullopt;
}

// Offsets that never decrease, start at or after row 0 and end within the
// item columns.
std::optional<Refusal> check_offsets(std::string_view symbol, std::string_view column, const ListOffsets& list,
                                     std::size_t steps) {
    if (list.offsets == nullptr) return missing_column(symbol, column);
    const int64_t* o = list.offsets;
    const int64_t first = o[0];
    if (first < 0) return at_row(symbol, column, 0, "offset " + std::to_string(first) + " is negative");
    int64_t prev = first;
    for (std::size_t t = 0; t < steps; ++t) {
        const int64_t cur = o[t + 1];
        if (cur < prev)
            return at_row(symbol, column, t + 1,
                          "offset " + std::to_string(cur) + " is below the one before it (" + std::to_string(prev) +
                              ")");
        if (static_cast<uint64_t>(cur) > list.items)
            return at_row(symbol, column, t + 1,
                          "offset " + std::to_string(cur) + " runs past the " + std::to_string(list.items) +
                              " rows of its item columns");
        prev = cur;
    }
    return std::nullopt;
}

// An offset as an item row, within [low, items].
std::size_t clamped(int64_t offset, std::size_t low, std::size_t items) {
    if (offset < 0 || static_cast<uint64_t>(offset) < low) return low;
    return std::min<std::size_t>(static_cast<uint64_t>(offset), items);
}

// Walks a list's steps in order. The offsets were checked, but the caller's
// arrays may be written while they are read: each step's rows are bounded
// anew, from the previous step's end to the item count, so no read leaves
// the item columns whatever the offsets come to hold.
class ListCursor {
public:
    ListCursor() = default;
    explicit ListCursor(const ListOffsets& list) : list_(&list), end_(clamped(list.offsets[0], 0, list.items)) {}

    // Item rows [first, second) of step t, the step after the previous one.
    std::pair<std::size_t, std::size_t> next(std::size_t t) {
        const std::size_t b = end_;
        end_ = clamped(list_->offsets[t + 1], b, list_->items);
        return {b, end_};
    }

private:
    const ListOffsets* list_ = nullptr;
    std::size_t end_ = 0;
};

// All item rows of steps [0, steps), bounded as the cursor bounds them.
std::pair<std::size_t, std::size_t> item_rows(const ListOffsets& list, std::size_t steps) {
    const std::size_t b = clamped(list.offsets[0], 0, list.items);
    return {b, clamped(list.offsets[steps], b, list.items)};
}

void gather_levels(std::vector<Level>& out, const LevelColumns& c, std::pair<std::size_t, std::size_t> rows) {
    out.resize(rows.second - rows.first);
    for (std::size_t r = rows.first; r < rows.second; ++r) out[r - rows.first] = Level{c.price[r], c.size[r]};
}

void gather_section(CrossSection& out, const SectionColumns& c, std::pair<std::size_t, std::size_t> rows,
                    std::size_t t) {
    out.members.resize(rows.second - rows.first);
    for (std::size_t r = rows.first; r < rows.second; ++r) {
        CrossSectionMember& m = out.members[r - rows.first];
        m.change = c.change[r];
        m.volume = c.volume[r];
        m.new_high = c.new_high != nullptr && c.new_high[r] != 0;
        m.new_low = c.new_low != nullptr && c.new_low[r] != 0;
    }
    out.timestamp = c.timestamp != nullptr ? c.timestamp[t] : 0;
}

DerivativesTick tick_at(const DerivColumns& c, std::size_t t) {
    DerivativesTick d;
    double* f[DerivColumns::kFigures] = {&d.funding_rate,      &d.mark_price,       &d.index_price,
                                         &d.futures_price,     &d.open_interest,    &d.long_size,
                                         &d.short_size,        &d.taker_buy_volume, &d.taker_sell_volume,
                                         &d.long_liquidation, &d.short_liquidation};
    for (std::size_t k = 0; k < DerivColumns::kFigures; ++k) *f[k] = c.figures[k][t];
    d.timestamp = c.timestamp != nullptr ? c.timestamp[t] : 0;
    return d;
}

Candle candle_at(const SeriesColumns& s, std::size_t t) {
    return Candle{s.time[t], s.open[t], s.high[t], s.low[t], s.close[t], s.volume != nullptr ? s.volume[t] : 0.0};
}

// The columns beside the close that a configuration's features read, and so
// the ones checked finite: a column none of them reads is never refused, nor
// loaded. A type reading the close alone (its declared facts) reads none of
// them; any other reads the whole bar, the volume and the reference as
// given; a price feature reads its own field. The close is always read.
struct ReadPrices {
    bool open = false, high = false, low = false, volume = false, reference = false;

    explicit ReadPrices(std::span<const Feature> features) {
        for (const Feature& f : features) {
            if (f.is_price()) {
                open = open || f.price_field == PriceField::Open;
                high = high || f.price_field == PriceField::High;
                low = low || f.price_field == PriceField::Low;
                volume = volume || f.price_field == PriceField::Volume;
                continue;
            }
            const zorvik::RegisteredType* type = zorvik::find_type(f.name);
            if (type == nullptr || type->facts->reads != zorvik::Reads::Close)
                open = high = low = volume = reference = true;
        }
    }

    // The columns checked finite, in the order the checks take them (a
    // column not read, or not given, as nullptr).
    std::array<std::pair<const char*, const double*>, 6> of(const SeriesColumns& s) const {
        return {{{"open", open ? s.open : nullptr},
                 {"high", high ? s.high : nullptr},
                 {"low", low ? s.low : nullptr},
                 {"close", s.close},
                 {"volume", volume ? s.volume : nullptr},
                 {"reference", reference ? s.reference : nullptr}}};
    }

    // The read ones of the prices that a state reading the close alone reads
    // from no slot.
    std::array<const double*, 4> others(const SeriesColumns& s) const {
        return {open ? s.open : nullptr, high ? s.high : nullptr, low ? s.low : nullptr, volume ? s.volume : nullptr};
    }
    bool any_other() const { return open || high || low || volume; }
};

// The first value from step `from` on that is not finite, in the order the
// whole checks take the columns read: the refusal of a stepping that found
// one.
Refusal first_not_finite(const SeriesColumns& s, const ReadPrices& read, std::size_t from) {
    for (const auto& [name, col] : read.of(s)) {
        if (col == nullptr) continue;
        for (std::size_t i = from; i < s.steps; ++i)
            if (!std::isfinite(col[i])) return at_row(s.symbol, name, i, not_finite(col[i]));
    }
    return Refusal{Refusal::Kind::Value, std::string(s.symbol) + ": the columns changed while they were read"};
}

// The refusal of the first row whose time is before the row before it's,
// if there is one: the first of the checks where a call checks time order.
std::optional<Refusal> time_back(const SeriesColumns& s) {
    if (s.time == nullptr || s.steps < 2) return std::nullopt;
    const int64_t k = first_drop(s.time, 1, s.steps);
    if (k < 0) return std::nullopt;
    const auto row = static_cast<std::size_t>(k);
    return at_row(s.symbol, "time", row,
                  "time " + std::to_string(s.time[row]) + " is before the row before it (" +
                      std::to_string(s.time[row - 1]) + ")");
}

// Whether check_symbol checks that the prices, the volume and the reference
// are finite, or leaves that to the stepping (BlockInputs), which reads them
// anyway.
enum class Prices : bool { Checked, Unchecked };

// A symbol's columns, for check_series: a problem names the symbol, the column
// and the row (the item row for trades, the step for the other records).
struct ColumnSeries {
    using Error = Refusal;
    static constexpr SeriesCheck kChecks[] = {
        {SeriesCheck::What::Layout, SeriesInput::Candles},    {SeriesCheck::What::Prices, SeriesInput::Candles},
        {SeriesCheck::What::Layout, SeriesInput::Derivs},     {SeriesCheck::What::Records, SeriesInput::Derivs},
        {SeriesCheck::What::Layout, SeriesInput::Trades},     {SeriesCheck::What::Records, SeriesInput::Trades},
        {SeriesCheck::What::Layout, SeriesInput::Books},      {SeriesCheck::What::Records, SeriesInput::Books},
        {SeriesCheck::What::Layout, SeriesInput::Sections},   {SeriesCheck::What::Records, SeriesInput::Sections},
    };

    const SeriesColumns& s;
    const ReadPrices& read;
    Prices checked;

    FeedPresence presence() const {
        return FeedPresence{s.reference != nullptr, s.derivs.has_value(), s.books.has_value(), s.trades.has_value(),
                            s.sections.has_value()};
    }

    std::optional<Error> layout(SeriesInput part) const {
        const std::string_view sym = s.symbol;
        const std::size_t n = s.steps;
        switch (part) {
            case SeriesInput::Candles: {
                if (s.time == nullptr) return missing_column(sym, "time");
                for (const auto& [name, col] : prices_of(s))
                    if (col == nullptr) return missing_column(sym, name);
                return std::nullopt;
            }
            case SeriesInput::Reference: return std::nullopt;
            case SeriesInput::Derivs:
                for (std::size_t k = 0; k < DerivColumns::kFigures; ++k)
                    if (s.derivs->figures[k] == nullptr)
                        return missing_column(sym, std::string("derivs.") + DerivColumns::kNames[k]);
                return std::nullopt;
            case SeriesInput::Trades: {
                const TradeColumns& c = *s.trades;
                if (auto r = check_offsets(sym, "trades.offsets", c.list, n)) return r;
                if (c.price == nullptr) return missing_column(sym, "trades.price");
                if (c.size == nullptr) return missing_column(sym, "trades.size");
                if (c.side == nullptr) return missing_column(sym, "trades.side");
                const auto [b, e] = item_rows(c.list, n);
                return check_flags(sym, "trades.side", c.side, b, e, "side must be 0 (buy) or 1 (sell)");
            }
            case SeriesInput::Books: {
                const BookColumns& c = *s.books;
                if (auto r = check_offsets(sym, "books.bids.offsets", c.bids.list, n)) return r;
                if (auto r = check_offsets(sym, "books.asks.offsets", c.asks.list, n)) return r;
                if (c.bids.price == nullptr) return missing_column(sym, "books.bids.price");
                if (c.bids.size == nullptr) return missing_column(sym, "books.bids.size");
                if (c.asks.price == nullptr) return missing_column(sym, "books.asks.price");
                if (c.asks.size == nullptr) return missing_column(sym, "books.asks.size");
                return std::nullopt;
            }
            case SeriesInput::Sections: {
                const SectionColumns& c = *s.sections;
                if (auto r = check_offsets(sym, "sections.offsets", c.list, n)) return r;
                if (c.change == nullptr) return missing_column(sym, "sections.change");
                if (c.volume == nullptr) return missing_column(sym, "sections.volume");
                const auto [b, e] = item_rows(c.list, n);
                if (auto r = check_flags(sym, "sections.new_high", c.new_high, b, e, "a flag must be 0 or 1")) return r;
                return check_flags(sym, "sections.new_low", c.new_low, b, e, "a flag must be 0 or 1");
            }
        }
        return std::nullopt;
    }

    std::optional<Error> prices() const {
        if (checked == Prices::Unchecked) return std::nullopt;
        for (const auto& [name, col] : read.of(s))
            if (col != nullptr)
                if (auto r = check_finite(s.symbol, name, col, s.steps)) return r;
        return std::nullopt;
    }

    // Each record as the stepping gathers it (a trade's side and time are
    // not its check's).
    template <class Visit>
    std::optional<Error> each_record(SeriesInput part, Visit visit) const {
        const std::size_t n = s.steps;
        switch (part) {
            case SeriesInput::Derivs:
                for (std::size_t t = 0; t < n; ++t)
                    if (auto e = visit(tick_at(*s.derivs, t), t)) return e;
                return std::nullopt;
            case SeriesInput::Trades: {
                const TradeColumns& c = *s.trades;
                const auto [b, e] = item_rows(c.list, n);
                for (std::size_t r = b; r < e; ++r)
                    if (auto bad = visit(TradePrint{c.price[r], c.size[r], Side::Buy, 0}, r)) return bad;
                return std::nullopt;
            }
            case SeriesInput::Books: {
                const BookColumns& c = *s.books;
                OrderBook book;
                ListCursor bids(c.bids.list), asks(c.asks.list);
                for (std::size_t t = 0; t < n; ++t) {
                    gather_levels(book.bids, c.bids, bids.next(t));
                    gather_levels(book.asks, c.asks, asks.next(t));
                    if (auto e = visit(book, t)) return e;
                }
                return std::nullopt;
            }
            case SeriesInput::Sections: {
                const SectionColumns& c = *s.sections;
                CrossSection section;
                ListCursor members(c.list);
                for (std::size_t t = 0; t < n; ++t) {
                    gather_section(section, c, members.next(t), t);
                    if (auto e = visit(section, t)) return e;
                }
                return std::nullopt;
            }
            case SeriesInput::Candles:
            case SeriesInput::Reference: return std::nullopt;
        }
        return std::nullopt;
    }

    Error malformed(SeriesInput part, std::size_t at, const zorvik::IndicatorError& e) const {
        const char* column = part == SeriesInput::Derivs   ? "derivs"
                             : part == SeriesInput::Trades ? "trades"
                             : part == SeriesInput::Books  ? "books"
                                                          : "sections";
        return at_row(s.symbol, column, at, zorvik::SpecError::invalid_input_data(e).text());
    }

    Error missing_feed(MissingFeed m) const {
        std::string text(s.symbol);
        text += ": ";
        text += RevevoError::missing_feed(std::move(m.indicator), m.word).text();
        return Refusal{Refusal::Kind::Value, std::move(text)};
    }

    static std::array<std::pair<const char*, const double*>, 4> prices_of(const SeriesColumns& s) {
        return {{{"open", s.open}, {"high", s.high}, {"low", s.low}, {"close", s.close}}};
    }
};

// A configuration's features, their feeds' kinds and the prices they read,
// looked up once per call.
struct Features {
    std::span<const Feature> features;
    std::vector<FeedKind> kinds;
    ReadPrices read;

    explicit Features(std::span<const Feature> f) : features(f), kinds(feature_feed_kinds(f)), read(f) {}
};

std::optional<Refusal> check_symbol(const Features& f, const SeriesColumns& s, Prices prices = Prices::Checked) {
    return check_series(ColumnSeries{s, f.read, prices}, f.features, f.kinds);
}

// The series of a span, as a source.
class SpanSource final : public SeriesSource {
public:
    explicit SpanSource(std::span<const SeriesColumns> series) : series_(series) {}
    std::size_t size() const override { return series_.size(); }
    std::size_t steps(std::size_t i) const override { return series_[i].steps; }
    const SeriesColumns& get(std::size_t i, SeriesColumns&) const override { return series_[i]; }
    std::string_view name(std::size_t i) const override { return series_[i].symbol; }

private:
    std::span<const SeriesColumns> series_;
};

// Which of the bar's columns a symbol has, one bit each and a bit for them
// all, or 0 for a symbol with a side feed.
uint32_t bars_present(const SeriesColumns& s) {
    if (s.derivs || s.trades || s.books || s.sections) return 0;
    uint32_t bits = 1;
    const void* columns[] = {s.time, s.open, s.high, s.low, s.close, s.volume, s.reference};
    for (std::size_t k = 0; k < std::size(columns); ++k)
        if (columns[k] != nullptr) bits |= uint32_t{2} << k;
    return bits;
}

// A price column; nullptr for an absent volume (read as 0).
const double* price_column(const SeriesColumns& s, PriceField f) {
    switch (f) {
        case PriceField::Open: return s.open;
        case PriceField::High: return s.high;
        case PriceField::Low: return s.low;
        case PriceField::Close: return s.close;
        case PriceField::Volume: return s.volume;
    }
    return s.close;
}

// Where the stepping of a state reading the close alone checks the other
// prices: here, before its first block, or aside, on another thread.
enum class Others : bool { Here, Aside };

// One block's steps as the indicators read them, built once for all slots.
// The storage is made for a whole block once per symbol (and kept for the
// next symbol of a run): each step's input points at its candle, book and
// cross-section for the symbol's steps, and a block only writes the records
// themselves. The closes are copied into a column of their own, so
// that the types reading the close alone read it in place of the candle;
// the types reading the candle read it from the columns in place (an absent
// volume from a column of zeros). The candles are then built only where some
// slot reads a step's input (and the last one, for the state). The list
// cursors carry on from where the previous block stopped.
//
// The prices, the volume and the reference that the features read are
// checked finite here, as the block reads them, in place of a pass of their own before the stepping: a
// block holding a value that is not finite is refused before any slot steps
// it (refusal() then names the first one).
class BlockInputs {
public:
    explicit BlockInputs(const ReadPrices& read) : read_(read) {}

    // Aims the storage at a symbol's columns, from its first step. The
    // storage is kept from one symbol to the next: it grows to the largest
    // block and is only set anew for the steps a block of this one holds.
    //
    // The inputs are set once for the symbols of one shape (the feeds they
    // bring): a block writes every part of them that changes from step to
    // step. They are set anew for a symbol of another shape, and from the
    // start once the storage they point at has moved.
    void start(const SeriesColumns& s, const SymbolState& state, Others others, bool order) {
        s_ = &s;
        order_ = order && s.time != nullptr;
        close_only_ = state.reads_close_only();
        candle_only_ = state.reads_candle_only();
        stepping_ = state.slot_count() != 0;
        others_ = others;
        refused_at_ = 0;
        bars_ = zorvik::CandleColumns{};
        ahead_at_ = kNoAhead;
        ahead_ = Ahead::None;
        if (state.slot_count() == 1 && s.reference == nullptr && !s.derivs && !s.trades && !s.books && !s.sections) {
            const std::array<const double*, 4> read = read_.others(s);
            if (close_only_ && read == std::array<const double*, 4>{})
                ahead_ = Ahead::Closes;
            else if (!close_only_ && candle_only_ && read[0] == s.open && read[1] == s.high && read[2] == s.low &&
                     read[3] == s.volume && s.open != nullptr && s.high != nullptr && s.low != nullptr)
                ahead_ = Ahead::Bars;
        }
        const std::size_t n = std::min(kBlockSteps, s.steps);
        const Shape shape{s.reference != nullptr, s.derivs.has_value(), s.trades.has_value(), s.books.has_value(),
                          s.sections.has_value()};
        if (!(shape == shape_)) {
            shape_ = shape;
            set_ = 0;
        }
        // Inputs made by the resize are value-initialised already: only the
        // ones kept from before are reset below.
        const std::size_t made = inputs_.size();
        if (candles_.size() < n) reserve(n);
        if (s.books && books_.size() < n) {
            books_.resize(n);
            set_ = 0;
        }
        if (s.sections && sections_.size() < n) {
            sections_.resize(n);
            set_ = 0;
        }
        if (s.trades && trade_ends_.size() < n) trade_ends_.resize(n);
        for (std::size_t i = set_; i < n; ++i) {
            zorvik::StepInput& in = inputs_[i];
            if (i < made) in = zorvik::StepInput{};
            in.candle = &candles_[i];
            if (s.reference != nullptr) in.reference = 0.0;
            if (s.derivs) in.deriv = DerivativesTick{};
            if (s.books) in.orderbook = &books_[i];
            if (s.sections) in.cross_section = &sections_[i];
        }
        set_ = std::max(set_, n);
        if (s.trades) trades_cursor_ = ListCursor(s.trades->list);
        if (s.books) {
            bids_cursor_ = ListCursor(s.books->bids.list);
            asks_cursor_ = ListCursor(s.books->asks.list);
        }
        if (s.sections) sections_cursor_ = ListCursor(s.sections->list);
    }

    // The storage of blocks of up to n steps with no list feeds, made now.
    void reserve(std::size_t n) {
        if (candles_.size() >= n) return;
        candles_.resize(n);
        closes_.resize(n);
        ahead_closes_.resize(n);
        zeros_.resize(n);
        inputs_.resize(n);
        set_ = 0;
    }

    // Steps [t0, t0 + n), n at most a block; nothing when a price, the
    // volume or the reference of the block is not finite.
    std::optional<zorvik::RunSteps> build(std::size_t t0, std::size_t n) {
        if (ahead_at_ == t0 && checks_.n == n && checks_.ran && checks_.passed) {
            // Checked, and its closes copied, in the loop of the block
            // before's steps.
            std::swap(closes_, ahead_closes_);
            checked(t0, n);
        } else if (!prices(t0, n)) {
            refused_at_ = t0;
            return std::nullopt;
        }
        if (s_->reference != nullptr) {
            // Copied for the steps either way; checked where a feature reads it.
            double sum = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double x = s_->reference[t0 + i];
                *inputs_[i].reference = x;
                sum += x - x;
            }
            if (read_.reference && sum != 0.0) {
                refused_at_ = t0;
                return std::nullopt;
            }
        }
        if (s_->derivs)
            for (std::size_t i = 0; i < n; ++i) *inputs_[i].deriv = tick_at(*s_->derivs, t0 + i);
        if (s_->trades) gather_trades(t0, n);
        if (s_->books)
            for (std::size_t i = 0; i < n; ++i) {
                gather_levels(books_[i].bids, s_->books->bids, bids_cursor_.next(t0 + i));
                gather_levels(books_[i].asks, s_->books->asks, asks_cursor_.next(t0 + i));
            }
        if (s_->sections)
            for (std::size_t i = 0; i < n; ++i)
                gather_section(sections_[i], *s_->sections, sections_cursor_.next(t0 + i), t0 + i);
        zorvik::RunSteps steps{std::span<const zorvik::StepInput>(inputs_.data(), n), candles_.data(),
                               closes_.data(), bars_};
        steps.ahead = aim_ahead(t0 + n);
        return steps;
    }

    // The refusal of the block build() refused: the first row whose time
    // goes back (where the order is checked), else the first value from that
    // block on that is not finite, in the order the whole checks take the
    // columns. (compute() gives the whole checks' refusal in its place.)
    Refusal refusal() const {
        if (order_)
            if (auto back = time_back(*s_)) return *std::move(back);
        return first_not_finite(*s_, read_, refused_at_);
    }

private:
    // The closes copied, the other prices and the volume checked, all in one
    // pass over the block's columns, and the candles' columns aimed at the
    // block (the close the copy's); the candles built only where some slot
    // reads a step's input, else the last alone. A configuration reading
    // the close alone has the other prices its features read (a price
    // feature's field) checked here too, unless that check runs aside, on
    // another thread; the columns no feature reads are not loaded. Where
    // the call checks time order, the block's times are compared with the
    // row before each (the block's first with the last of the block before)
    // in the same pass as its prices (the column's first block before it):
    // either refuses the block, and refusal() tells which comes first.
    bool prices(std::size_t t0, std::size_t n) {
        const int64_t* time = s_->time;
        const double *open = s_->open, *high = s_->high, *low = s_->low, *close = s_->close, *volume = s_->volume;
        const bool others = !close_only_ || others_ == Others::Here;
        // The block's times where they are compared with the row before
        // each (the column's first row has none: its block's are compared
        // here).
        const int64_t* ordered = nullptr;
        if (order_) {
            if (t0 == 0 && first_drop(time, 1, n) >= 0) return false;
            if (t0 != 0) ordered = time + t0;
        }
        const std::array<const double*, 4> read = read_.others(*s_);
        if (!close_only_ && read[0] == open && read[1] == high && read[2] == low && read[3] == volume &&
            open != nullptr && high != nullptr && low != nullptr) {
            // Whole bars: checked finite and against the bar's checks in one
            // pass over their columns.
            bars_ = zorvik::CandleColumns{time + t0, open + t0, high + t0, low + t0, closes_.data(),
                                          volume != nullptr ? volume + t0 : zeros_.data(), 1, false};
            bool valid = false;
            if (!finite_bars(close + t0, bars_, n, closes_.data(), valid, ordered)) return false;
            bars_.valid = valid;
            return candles_from_bars(n);
        }
        const double* rest[4];
        for (std::size_t k = 0; k < 4; ++k) rest[k] = read[k] != nullptr ? read[k] + t0 : nullptr;
        // Without a slot, nothing reads the closes' copy: none is made.
        if (!finite_block(close + t0, others ? std::span<const double* const>(rest) : std::span<const double* const>(),
                          n, stepping_ || !close_only_ ? closes_.data() : nullptr, ordered))
            return false;
        if (close_only_) {
            candles_[n - 1] = candle_at(*s_, t0 + n - 1);
            return true;
        }
        bars_ = zorvik::CandleColumns{time + t0, open + t0, high + t0, low + t0, closes_.data(),
                                      volume != nullptr ? volume + t0 : zeros_.data(), 1, false};
        bars_.valid = valid_bars(bars_, n);
        return candles_from_bars(n);
    }

    // A block whose values the block before's steps checked, its closes
    // copied to closes_: aimed at as prices() aims at a block it passes.
    void checked(std::size_t t0, std::size_t n) {
        if (ahead_ == Ahead::Closes) {
            candles_[n - 1] = candle_at(*s_, t0 + n - 1);
            return;
        }
        bars_ = zorvik::CandleColumns{s_->time != nullptr ? s_->time + t0 : nullptr, s_->open + t0, s_->high + t0,
                                      s_->low + t0, closes_.data(),
                                      s_->volume != nullptr ? s_->volume + t0 : zeros_.data(), 1, true};
        candles_from_bars(n);
    }

    // The checks of the block from step t0 on, for the steps of the block
    // before it to make (zorvik::BlockAhead): where the state is one slot
    // reading the closes alone or whole bars, and no feed besides; a block
    // no longer than the one before (the last alone is shorter), and its
    // times compared where the order is checked (else a column of zeros,
    // always in order).
    zorvik::BlockAhead* aim_ahead(std::size_t t0) {
        ahead_at_ = kNoAhead;
        if (ahead_ == Ahead::None || t0 >= s_->steps) return nullptr;
        const std::size_t n = std::min(kBlockSteps, s_->steps - t0);
        static constexpr int64_t kInOrder[kBlockSteps + 1] = {};
        zorvik::BlockAhead& a = checks_;
        a = zorvik::BlockAhead{};
        a.rows.time = order_ ? s_->time + t0 : kInOrder + 1;
        a.rows.close = s_->close + t0;
        a.copy = ahead_closes_.data();
        if (ahead_ == Ahead::Bars) {
            a.rows.open = s_->open + t0;
            a.rows.high = s_->high + t0;
            a.rows.low = s_->low + t0;
            a.rows.volume = s_->volume != nullptr ? s_->volume + t0 : zeros_.data();
        }
        a.n = n;
        ahead_at_ = t0;
        return &a;
    }

    // The candles of the block's checked bars: the last alone unless some
    // slot reads a step's input.
    bool candles_from_bars(std::size_t n) {
        if (candle_only_) {
            candles_[n - 1] = bars_.at(n - 1);
            return true;
        }
        for (std::size_t i = 0; i < n; ++i) candles_[i] = bars_.at(i);
        return true;
    }

    // The block's prints in one list, each step's a span of it.
    void gather_trades(std::size_t t0, std::size_t n) {
        const TradeColumns& c = *s_->trades;
        trades_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const auto [b, e] = trades_cursor_.next(t0 + i);
            for (std::size_t r = b; r < e; ++r)
                trades_.push_back(TradePrint{c.price[r], c.size[r], c.side[r] == 0 ? Side::Buy : Side::Sell,
                                             c.timestamp != nullptr ? c.timestamp[r] : 0});
            trade_ends_[i] = trades_.size();
        }
        std::size_t b = 0;
        for (std::size_t i = 0; i < n; ++i) {
            inputs_[i].trades = std::span<const TradePrint>(trades_.data() + b, trade_ends_[i] - b);
            b = trade_ends_[i];
        }
    }

    // The feeds a symbol brings.
    struct Shape {
        bool reference = false, derivs = false, trades = false, books = false, sections = false;
        bool operator==(const Shape&) const = default;
    };

    const ReadPrices read_;
    const SeriesColumns* s_ = nullptr;
    bool order_ = false;  // whether a time before the row before it's is refused
    bool close_only_ = true;
    bool candle_only_ = true;
    bool stepping_ = true;  // whether the state has a slot
    Others others_ = Others::Here;
    Shape shape_;
    std::size_t set_ = 0;  // the inputs set for symbols of shape_
    std::vector<Candle> candles_;
    std::vector<double> closes_;
    std::vector<double> ahead_closes_;  // the next block's closes, copied by the checks ahead
    std::vector<double> zeros_;  // the volume of a symbol without the column
    std::vector<zorvik::StepInput> inputs_;
    zorvik::CandleColumns bars_;
    std::vector<OrderBook> books_;
    std::vector<CrossSection> sections_;
    std::vector<TradePrint> trades_;
    std::vector<std::size_t> trade_ends_;
    ListCursor trades_cursor_, bids_cursor_, asks_cursor_, sections_cursor_;
    std::size_t refused_at_ = 0;
    // Whether the blocks' steps check the next block (aim_ahead), of which
    // kind; the checks aimed at the block from step ahead_at_.
    enum class Ahead { None, Closes, Bars };
    static constexpr std::size_t kNoAhead = static_cast<std::size_t>(-1);
    Ahead ahead_ = Ahead::None;
    std::size_t ahead_at_ = kNoAhead;
    zorvik::BlockAhead checks_;
};

// Where each feature's column of a row comes from: a slot writes the first
// feature reading each of its values; a repeated feature copies that column,
// a field the type does not have is NaN, a price is read from its column.
struct RowLayout {
    std::vector<std::vector<std::size_t>> slot_outputs;  // per slot, declared position -> column
    std::vector<std::size_t> slot_value;                 // per slot, its value's column
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (column, column copied)
    std::vector<std::size_t> nans;
    std::vector<std::pair<std::size_t, PriceField>> prices;

    RowLayout(const VectorPlan& plan, const SymbolState& state)
        : slot_outputs(state.slot_count()), slot_value(state.slot_count(), zorvik::RunColumns::kNone) {
        for (std::size_t j = 0; j < plan.entries.size(); ++j) {
            const VectorPlan::Entry& e = plan.entries[j];
            if (e.price) {
                prices.emplace_back(j, e.price_field);
                continue;
            }
            if (e.slot >= state.slot_count() || e.output == VectorPlan::kNoOutput) {
                nans.push_back(j);
                continue;
            }
            std::size_t* at = nullptr;
            if (e.output == VectorPlan::kSlotValue) {
                at = &slot_value[e.slot];
            } else {
                std::vector<std::size_t>& outs = slot_outputs[e.slot];
                if (outs.size() <= e.output) outs.resize(e.output + 1, zorvik::RunColumns::kNone);
                at = &outs[e.output];
            }
            if (*at == zorvik::RunColumns::kNone) *at = j;
            else copies.emplace_back(j, *at);
        }
    }
};

// Where a block's values are written: a column per feature, value j of step
// i at base[j * col_step + i], or at own[j][i] where each column is an array
// of its own (the caller's, of the values column by column). The slots fill
// their columns in turn, and the columns then go to the rows once, row by
// row: a slot writing its own column keeps to a few cache lines where its
// place in each row would touch every line of the block's rows. A single
// feature's column is its rows.
struct BlockView {
    double* base = nullptr;
    std::size_t col_step = 0;
    double* const* own = nullptr;

    double& at(std::size_t i, std::size_t j) const { return own != nullptr ? own[j][i] : base[j * col_step + i]; }

    // Each slot's columns as its runs write them.
    void aim(const RowLayout& layout, std::span<zorvik::RunColumns> cols,
             std::vector<std::vector<std::size_t>>& outputs) const {
        auto scaled = [&](std::size_t j) {
            return j == zorvik::RunColumns::kNone || own != nullptr ? j : j * col_step;
        };
        for (std::size_t k = 0; k < cols.size(); ++k) {
            zorvik::RunColumns& c = cols[k];
            c.rows = base;
            c.stride = 1;
            c.columns = own;
            c.value = scaled(layout.slot_value[k]);
            outputs[k].resize(layout.slot_outputs[k].size());
            for (std::size_t p = 0; p < outputs[k].size(); ++p) outputs[k][p] = scaled(layout.slot_outputs[k][p]);
            c.outputs = outputs[k];
        }
    }

    // The columns of steps [t0, t0 + n) that the slots do not write.
    void fill(const RowLayout& layout, const SeriesColumns& s, std::size_t t0, std::size_t n) const {
        // A column's steps lie side by side: each is one copy or fill.
        for (const auto& [j, field] : layout.prices) {
            const double* col = price_column(s, field);
            if (col != nullptr) std::copy_n(col + t0, n, &at(0, j));
            else std::fill_n(&at(0, j), n, 0.0);
        }
        for (std::size_t j : layout.nans) std::fill_n(&at(0, j), n, kNaN);
        for (const auto& [j, from] : layout.copies) std::copy_n(&at(0, from), n, &at(0, j));
    }
};

// Where step_blocks puts a block's values and what it writes after each
// block: the slots fill the block's columns (or the rows in place), then the
// rows and the flags are written in one pass over the block.
class RowSink {
public:
    RowSink(const RowLayout& layout, std::size_t dim, std::size_t slots, std::size_t warmup)
        : layout_(layout),
          dim_(dim),
          warmup_(warmup),
          prices_only_(slots == 0 && layout.nans.empty()),
          cols_(slots),
          col_outputs_(slots) {}

    // Aims the sink at a symbol's outputs; the block's columns are kept from
    // one symbol to the next.
    void start(const SeriesColumns& s, HistoryOut& out) {
        s_ = &s;
        out_ = &out;
        per_row_ = out.rows != nullptr || out.ready != nullptr || out.columns != nullptr;
        // A single feature's column is its rows: the slots write them in
        // place. (dim is 1 there, so the column step is never taken.)
        in_place_ = out.rows != nullptr && dim_ == 1;
        // The values column by column, and no rows: the slots write the
        // caller's columns themselves.
        by_column_ = out.rows == nullptr && out.columns != nullptr;
        if (by_column_ && own_.size() < dim_) own_.resize(dim_);
        block_ = std::min(kBlockSteps, s.steps);
        // A column's step a cache line past the block: at a step of 4 KiB,
        // the values of one row would share a cache set, more of them than
        // the set holds.
        pitch_ = block_ + 8;
        if (per_row_ && !in_place_ && !by_column_ && columns_.size() < pitch_ * dim_) columns_.resize(pitch_ * dim_);
        if (out.ready != nullptr && dim_ != 1 && !prices_only_ && sums_.size() < block_) sums_.resize(block_);
    }

    std::span<zorvik::RunColumns> aim(std::size_t t0, std::size_t) {
        if (!per_row_) return {};
        if (by_column_) {
            // The slots keep the array of the columns' places, made anew
            // for each block.
            for (std::size_t j = 0; j < dim_; ++j) own_[j] = out_->columns[j] + t0;
            view_ = BlockView{nullptr, 0, own_.data()};
        } else {
            view_ = in_place_ ? BlockView{out_->rows + t0, block_} : BlockView{columns_.data(), pitch_};
        }
        if (t0 == 0 || in_place_) view_.aim(layout_, cols_, col_outputs_);
        return cols_;
    }

    // The rows, and whether "vector" would answer ready after each step
    // by the ready rule of symbol_state.h: not before the state has warmed
    // up (cold_steps); from then on, where a column is finite that is so
    // where every value of the row is: the single column, else the sums of
    // x - x over each row (zero only when every x is finite), added column
    // by column. A row of prices alone (no slot, no NaN column) holds
    // columns the block's checks found finite: ready once warm.
    void done(std::size_t t0, std::size_t n) {
        if (!per_row_) return;
        view_.fill(layout_, *s_, t0, n);
        if (!in_place_ && out_->rows != nullptr) {
            double* rows = out_->rows + t0 * dim_;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < dim_; ++j) rows[i * dim_ + j] = view_.at(i, j);
        }
        if (out_->columns != nullptr && !by_column_)
            for (std::size_t j = 0; j < dim_; ++j) std::copy_n(&view_.at(0, j), n, out_->columns[j] + t0);
        if (out_->ready == nullptr) return;
        if (prices_only_) {
            const std::size_t cold = cold_steps(t0, n, warmup_);
            std::fill(out_->ready + t0, out_->ready + t0 + cold, uint8_t{0});
            std::fill(out_->ready + t0 + cold, out_->ready + t0 + n, uint8_t{1});
            return;
        }
        const double* finite = dim_ == 1 ? &view_.at(0, 0) : sums_.data();
        if (dim_ != 1) {
            std::fill(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
            for (std::size_t j = 0; j < dim_; ++j) {
                const double* col = &view_.at(0, j);
                for (std::size_t i = 0; i < n; ++i) sums_[i] += col[i] - col[i];
            }
        }
        uint8_t* ready = out_->ready + t0;
        const std::size_t cold = cold_steps(t0, n, warmup_);
        std::fill(ready, ready + cold, uint8_t{0});
        finite_flags(finite + cold, n - cold, ready + cold);
    }

private:
    const RowLayout& layout_;
    const std::size_t dim_;
    const std::size_t warmup_;
    const bool prices_only_;
    const SeriesColumns* s_ = nullptr;
    HistoryOut* out_ = nullptr;
    bool per_row_ = false;
    bool in_place_ = false;
    bool by_column_ = false;
    std::vector<double*> own_;  // by_column_: the block's first row of each column
    std::size_t block_ = 0;
    std::size_t pitch_ = 0;
    std::vector<double> columns_;
    std::vector<double> sums_;  // per step of a block: the sum of x - x over its row
    std::vector<zorvik::RunColumns> cols_;
    std::vector<std::vector<std::size_t>> col_outputs_;
    BlockView view_;
};

// Steps symbols one after another, each from a fresh state (a copy of the
// one state made for the call), a block of steps at a time, writing each
// step's row and flag where asked. The layout of a row and the storage of a
// block are made once for a run of symbols: a symbol of a few rows costs its
// rows, not the making of its own.
class SymbolRunner {
public:
    SymbolRunner(const VectorPlan& plan, const SymbolState& fresh, const ReadPrices& read)
        : plan_(plan),
          fresh_(fresh),
          layout_(plan, fresh),
          sink_(layout_, plan.entries.size(), fresh.slot_count(), fresh.warmup()),
          inputs_(read) {}

    void run(const SeriesColumns& s, HistoryOut& out, std::optional<Refusal>& refused, Others others,
             bool order = false) {
        // Copied from a fresh state of the runner's own, whose slot keys no
        // other thread's copies share: a copy of the call's fresh state would
        // count its references to the keys in one place for every thread,
        // and many symbols of a few steps would wait on it in turn.
        if (!own_fresh_) own_fresh_.emplace(fresh_.clone_apart());
        if (!out.keep_state) {
            // A state not kept is the runner's own, made fresh again for
            // each symbol in the storage of the one before.
            if (!work_) {
                work_.emplace(own_fresh_->clone());
            } else {
                try {
                    work_->assign(*own_fresh_);
                } catch (...) {  // half copied: made again from a clone next time
                    work_.reset();
                    throw;
                }
            }
            run(s, out, *work_, refused, others, order);
            return;
        }
        SymbolState state = own_fresh_->clone();
        run(s, out, state, refused, others, order);
        if (!refused) out.state = std::make_unique<SymbolState>(std::move(state));
    }

    // The same, stepping `state` (of the same features) in place; with
    // `order`, a row whose time is before the row before it's is refused.
    void run(const SeriesColumns& s, HistoryOut& out, SymbolState& state, std::optional<Refusal>& refused,
             Others others, bool order = false) {
        sink_.start(s, out);
        inputs_.start(s, state, others, order);
        if (!step_blocks(state, inputs_, s.steps, sink_)) {
            refused = inputs_.refusal();
            return;
        }
        // The last row, from the state as "vector" reads it.
        const std::size_t dim = plan_.entries.size();
        std::span<double> last_row;
        if (out.last != nullptr) {
            last_row = std::span<double>(out.last, dim);
        } else {
            if (last_.size() < dim) last_.resize(dim);
            last_row = std::span<double>(last_.data(), dim);
        }
        out.warmup = state.warmup();
        out.last_ready = read_vector(state, plan_, last_row);
    }

    // Makes the storage for symbols of up to `steps` steps (a block at most)
    // with no list feeds, and the scratch columns for names of up to
    // `name` bytes, so that stepping them allocates nothing.
    void reserve(std::size_t steps, std::size_t name) {
        inputs_.reserve(std::min(kBlockSteps, steps));
        scratch.symbol.reserve(name);
        if (last_.size() < plan_.entries.size()) last_.resize(plan_.entries.size());
    }

    SeriesColumns scratch;  // the columns of the symbol being stepped

private:
    const VectorPlan& plan_;
    const SymbolState& fresh_;
    std::optional<SymbolState> own_fresh_;
    std::optional<SymbolState> work_;  // the state of symbols whose state is not kept
    const RowLayout layout_;
    RowSink sink_;
    BlockInputs inputs_;
    std::vector<double> last_;
};

// The fewest steps in a call for which the check of the other prices runs
// aside: below it, handing it to a worker costs more than it saves.
constexpr std::size_t kOthersAsideSteps = std::size_t{1} << 16;

// Runs of consecutive symbols, each stepped on one thread with one
// SymbolRunner: [starts[r], starts[r + 1]). A run ends once it holds
// kRunRows rows, or count / kRunsAtLeast symbols, so that many short series
// share their set-up while long ones, and a few symbols of a heavy
// configuration, still spread over the pool.
std::vector<std::size_t> symbol_runs(const SeriesSource& series) {
    constexpr std::size_t kRunRows = 16384;
    constexpr std::size_t kRunsAtLeast = 64;
    const std::size_t most = std::max<std::size_t>(1, series.size() / kRunsAtLeast);
    std::vector<std::size_t> starts{0};
    std::size_t rows = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        rows += series.steps(i);
        if (rows >= kRunRows || i + 1 - starts.back() >= most) {
            starts.push_back(i + 1);
            rows = 0;
        }
    }
    if (starts.back() != series.size()) starts.push_back(series.size());
    return starts;
}

}  // namespace

std::string not_finite(double x) {
    std::string m = std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf");
    m += " is not a finite number";
    return m;
}

std::vector<std::string> feature_keys(std::span<const Feature> features) {
    std::vector<std::string> keys;
    keys.reserve(features.size());
    for (const Feature& f : features) keys.push_back(feature_key(f));
    return keys;
}

std::vector<std::string> volume_keys(std::span<const Feature> features) {
    std::vector<std::string> keys;
    for (const Feature& f : features) {
        const zorvik::RegisteredType* type = f.is_price() ? nullptr : zorvik::find_type(f.name);
        const bool reads = f.is_price() ? f.price_field == PriceField::Volume
                                        : type != nullptr && type->facts->reads_volume;
        if (reads) keys.push_back(feature_key(f));
    }
    return keys;
}

std::optional<Refusal> check(std::span<const Feature> features, std::span<const SeriesColumns> series,
                             Spread spread) {
    return check(features, SpanSource(series), spread);
}

std::optional<Refusal> check(std::span<const Feature> features, const SeriesSource& series, Spread spread) {
    const Features f(features);
    return first_failure(
        series.size(),
        [&](std::size_t i) {
            SeriesColumns scratch;
            return of_series(check_symbol(f, series.get(i, scratch)), i);
        },
        spread);
}

std::optional<Refusal> first_stale(const SeriesColumns& s, std::size_t i, LastBar last) {
    if (s.time == nullptr) return std::nullopt;
    bool has = last.has;
    int64_t before = last.time;
    for (std::size_t t = 0; t < s.steps; ++t) {
        if (has && s.time[t] <= before) return stale_bar(s.symbol, i, t, s.time[t], before);
        before = s.time[t];
        has = true;
    }
    return std::nullopt;
}

std::optional<Refusal> check(std::span<const Feature> features, const SeriesSource& series,
                             std::span<const LastBar> last, Spread spread) {
    if (last.size() != series.size()) return Refusal{Refusal::Kind::Value, "one last bar per symbol is needed"};
    const Features f(features);
    return first_failure(
        series.size(),
        [&](std::size_t i) -> std::optional<Refusal> {
            SeriesColumns scratch;
            const SeriesColumns& s = series.get(i, scratch);
            if (auto bad = check_symbol(f, s)) return of_series(std::move(bad), i);
            return first_stale(s, i, last[i]);
        },
        spread);
}

std::optional<Refusal> compute(std::span<const Feature> features, std::span<const SeriesColumns> series,
                               std::span<HistoryOut> outs, Spread spread, bool check_order) {
    return compute(features, SpanSource(series), outs, spread, check_order);
}

namespace {

// The first symbol's refusal of a time that goes back (with `check_order`),
// then check()'s: the whole checks of compute(), in their order.
std::optional<Refusal> whole_checks(std::span<const Feature> features, const SeriesSource& series, Spread spread,
                                    bool check_order) {
    if (check_order) {
        auto back = first_failure(
            series.size(),
            [&](std::size_t i) {
                SeriesColumns scratch;
                return of_series(time_back(series.get(i, scratch)), i);
            },
            spread);
        if (back) return back;
    }
    return check(features, series, spread);
}

// The records of a span, held by its caller.
class SpanSink final : public OutputSink {
public:
    explicit SpanSink(std::span<HistoryOut> outs) : outs_(outs) {}
    std::size_t size() const override { return outs_.size(); }
    HistoryOut& at(std::size_t i, Scratch&) const override { return outs_[i]; }
    void done(std::size_t, HistoryOut&) const override {}

private:
    std::span<HistoryOut> outs_;
};

}  // namespace

std::optional<Refusal> compute(std::span<const Feature> features, const SeriesSource& series,
                               std::span<HistoryOut> outs, Spread spread, bool check_order) {
    return compute(features, series, SpanSink(outs), spread, check_order);
}

std::optional<Refusal> compute(std::span<const Feature> features, const SeriesSource& series,
                               const OutputSink& outs, Spread spread, bool check_order) {
    if (outs.size() != series.size()) return Refusal{Refusal::Kind::Value, "one output per symbol is needed"};
    // Each symbol is checked but for its prices, which its stepping checks as
    // it reads them. Any refusal then gives way to the first of the whole
    // checks, so that the refusal is the one check() gives, as if every check
    // had run before any step.
    auto fresh = SymbolState::create(features);
    if (!fresh) {
        // Every symbol's state would be refused: the first symbol's, unless
        // some check refuses first.
        if (auto r = whole_checks(features, series, spread, check_order)) return r;
        if (series.size() == 0) return std::nullopt;
        SeriesColumns scratch;
        std::string m(series.get(0, scratch).symbol);
        m += ": ";
        m += fresh.error().text();
        return Refusal{Refusal::Kind::Value, std::move(m)};
    }
    const Features f(features);
    const VectorPlan plan = VectorPlan::from_features(features);
    const std::vector<std::size_t> runs = symbol_runs(series);
    const std::size_t run_count = runs.size() - 1;
    // A state reading the close alone reads the other prices only for the
    // check of those a price feature reads (most configurations read none),
    // a pass over whole columns that memory bounds: where the pool
    // has threads to spare, it runs beside the stepping rather than before
    // it, as items of their own after the runs.
    const auto long_enough = [&] {
        std::size_t steps = 0;
        for (std::size_t i = 0; i < series.size() && steps < kOthersAsideSteps; ++i) steps += series.steps(i);
        return steps >= kOthersAsideSteps;
    };
    const Others others =
        spread == Spread::Pool && fresh->reads_close_only() && f.read.any_other() && run_count < pool_threads() &&
                long_enough()
            ? Others::Aside
            : Others::Here;
    auto failed = first_failure(
        others == Others::Aside ? 2 * run_count : run_count,
        [&](std::size_t r) -> std::optional<Refusal> {
            SeriesColumns scratch;
            if (r >= run_count) {
                for (std::size_t i = runs[r - run_count]; i < runs[r - run_count + 1]; ++i) {
                    const SeriesColumns& s = series.prices(i, scratch);
                    if (!finite_columns(f.read.others(s), s.steps)) return of_series(first_not_finite(s, f.read, 0), i);
                }
                return std::nullopt;
            }
            SymbolRunner runner(plan, fresh.value(), f.read);
            OutputSink::Scratch aimed;
            std::optional<Refusal> refused;
            // Without side feeds, and its prices left to the stepping, a
            // symbol's checks read which columns it has alone: a symbol with
            // the columns of the one before it, which passed, passes.
            uint32_t passed = 0;
            for (std::size_t i = runs[r]; i < runs[r + 1]; ++i) {
                const SeriesColumns& s = series.get(i, scratch);
                const uint32_t columns = bars_present(s);
                if (columns == 0 || columns != passed) refused = check_symbol(f, s, Prices::Unchecked);
                passed = refused ? 0 : columns;
                if (!refused) {
                    HistoryOut& o = outs.at(i, aimed);
                    runner.run(s, o, refused, others, check_order);
                    if (!refused) outs.done(i, o);
                }
                if (refused) return of_series(std::move(refused), i);
            }
            return refused;
        },
        spread);
    if (!failed) return std::nullopt;
    if (auto r = whole_checks(features, series, spread, check_order)) return r;
    return failed;
}

struct SeriesRunner::Parts {
    std::vector<Feature> features;
    Features f;
    VectorPlan plan;
    SymbolState fresh;
    SymbolRunner runner;

    Parts(std::span<const Feature> given, SymbolState state)
        : features(given.begin(), given.end()),
          f(features),
          plan(VectorPlan::from_features(features)),
          fresh(std::move(state)),
          runner(plan, fresh, f.read) {}
};

SeriesRunner::SeriesRunner(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
SeriesRunner::~SeriesRunner() = default;

std::unique_ptr<SeriesRunner> SeriesRunner::make(std::span<const Feature> features) {
    auto fresh = SymbolState::create(features);
    if (!fresh) return nullptr;
    return std::unique_ptr<SeriesRunner>(new SeriesRunner(std::make_unique<Parts>(features, std::move(fresh).value())));
}

// The loop of compute() over a single symbol.
std::optional<Refusal> SeriesRunner::run(const SeriesColumns& s, HistoryOut& out, bool check_order) {
    Parts& p = *parts_;
    std::optional<Refusal> refused = check_symbol(p.f, s, Prices::Unchecked);
    if (!refused) p.runner.run(s, out, refused, Others::Here, check_order);
    if (!refused) return std::nullopt;
    if (auto r = whole_checks(p.features, SpanSource(std::span(&s, 1)), Spread::CallingThread, check_order))
        return r;
    return of_series(std::move(refused), 0);
}

namespace {

// Where a stepped state stands, for the caller.
void note_position(const SymbolState& state, HistoryOut& out) {
    out.steps = state.steps();
    out.time = state.last_candle() ? state.last_candle()->time : 0;
}

}  // namespace

Refusal stale_bar(std::string_view symbol, std::size_t index, std::size_t row, int64_t time, int64_t last) {
    std::string what = "time " + std::to_string(time) + " is not after the symbol's last time " +
                       std::to_string(last) + " (a bar stepped already? stale=\"skip\" drops such bars)";
    std::string message = std::string(symbol) + ": column 'time', row " + std::to_string(row) + ": " + what;
    return Refusal{Refusal::Kind::Value, std::move(message), index, "time", row, std::move(what)};
}

// A live stream's call. Every symbol is checked (and its stale bars, when
// asked) before any is stepped. Then the states whose stepping could fail
// halfway (more than a block, list feeds, a step that allocates, a window
// owing its growth), and those made for the call, are stepped: the former as
// copies. Only once all of them have been is any other state stepped, in
// place, by runners whose storage was made beforehand: that stepping
// allocates nothing, so cannot fail. Each pass goes over runs of consecutive
// symbols, a run on one thread.
std::optional<Refusal> advance(std::span<const Feature> features, const SeriesSource& series,
                               std::span<SymbolState* const> states, std::span<const uint8_t> fresh,
                               std::span<HistoryOut> outs, Spread spread, bool refuse_stale, bool columns_checked,
                               std::span<const SymbolState* const> bases) {
    const std::size_t n = series.size();
    if (outs.size() != n || states.size() != n || fresh.size() != n || (!bases.empty() && bases.size() != n))
        return Refusal{Refusal::Kind::Value, "one state and one output per symbol are needed"};
    // The state symbol i stands at before the call: its base, when it has one.
    const auto before = [&](std::size_t i) -> const SymbolState& { return bases.empty() ? *states[i] : *bases[i]; };
    if (n == 0) return std::nullopt;
    const Features f(features);
    const VectorPlan plan = VectorPlan::from_features(features);
    const bool owing = zorvik::windows_owing_growth() != 0;
    // Whether a step allocates comes from the types, the same for every state
    // of the features: asked of one, not of each (a trip to memory apiece).
    const bool allocates = states[0]->step_allocates();
    // Runs of at most n / 64 consecutive entries of a list of symbols.
    const auto runs_of = [](std::size_t count) {
        constexpr std::size_t kRunsAtLeast = 64;
        const std::size_t most = std::max<std::size_t>(1, count / kRunsAtLeast);
        std::vector<std::size_t> starts;
        for (std::size_t k = 0; k < count; k += most) starts.push_back(k);
        starts.push_back(count);
        return starts;
    };
    // The checks, and how each symbol is to be stepped.
    std::vector<uint8_t> copied_flag(n, 0);
    const std::vector<std::size_t> all_runs = runs_of(n);
    auto refused = first_failure(
        all_runs.size() - 1,
        [&](std::size_t r) -> std::optional<Refusal> {
            SeriesColumns scratch;
            for (std::size_t i = all_runs[r]; i < all_runs[r + 1]; ++i) {
                if (columns_checked) {
                    // Columns checked, and no list feed: only the stale rows
                    // are looked for, in the time column.
                    const std::size_t steps = series.steps(i);
                    copied_flag[i] = steps != 0 && (fresh[i] || owing || allocates || steps > 1);
                    if (!refuse_stale || steps == 0) continue;
                }
                const SeriesColumns& s = columns_checked ? series.prices(i, scratch) : series.get(i, scratch);
                if (!columns_checked)
                    if (auto bad = check_symbol(f, s)) return of_series(std::move(bad), i);
                if (refuse_stale) {
                    const auto& held = before(i).last_candle();
                    if (auto bad = first_stale(s, i, LastBar{held ? held->time : 0, held.has_value()})) return bad;
                }
                if (!columns_checked)
                    copied_flag[i] = s.steps != 0 && (fresh[i] || owing || allocates || s.steps > 1 || s.trades ||
                                                      s.books || s.sections);
            }
            return std::nullopt;
        },
        spread);
    if (refused) return refused;
    std::vector<std::size_t> copied, in_place;
    std::size_t longest = 0, name = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t steps = series.steps(i);
        if (steps == 0) continue;
        if (copied_flag[i]) {
            copied.push_back(i);
        } else {
            in_place.push_back(i);
            longest = std::max(longest, steps);
            name = std::max(name, series.name(i).size());
        }
    }
    const SymbolState& like = *states[0];
    // The copies, and the states made for the call, in place.
    const std::vector<std::size_t> copy_runs = runs_of(copied.size());
    auto failed = first_failure(
        copy_runs.size() - 1,
        [&](std::size_t r) -> std::optional<Refusal> {
            SymbolRunner runner(plan, like, f.read);
            std::optional<Refusal> refused;
            for (std::size_t k = copy_runs[r]; k < copy_runs[r + 1]; ++k) {
                const std::size_t i = copied[k];
                const SeriesColumns& s = series.get(i, runner.scratch);
                if (!bases.empty()) {
                    // A scratch state: stepped in place, whatever becomes of it.
                    states[i]->assign(*bases[i]);
                    runner.run(s, outs[i], *states[i], refused, Others::Here);
                    if (!refused) note_position(*states[i], outs[i]);
                } else if (fresh[i]) {
                    runner.run(s, outs[i], *states[i], refused, Others::Here);
                    if (!refused) note_position(*states[i], outs[i]);
                } else {
                    SymbolState copy = states[i]->clone();
                    runner.run(s, outs[i], copy, refused, Others::Here);
                    if (!refused) {
                        note_position(copy, outs[i]);
                        outs[i].state = std::make_unique<SymbolState>(std::move(copy));
                    }
                }
                if (refused) return of_series(std::move(refused), i);
            }
            return std::nullopt;
        },
        spread);
    if (failed) return failed;  // not reached: the checks passed
    // The others in place, by runners made (and their storage) beforehand.
    const std::vector<std::size_t> place_runs = runs_of(in_place.size());
    std::vector<SymbolRunner> runners;
    runners.reserve(place_runs.size() - 1);
    for (std::size_t r = 0; r + 1 < place_runs.size(); ++r) {
        runners.emplace_back(plan, like, f.read);
        runners.back().reserve(longest, name);
    }
    return first_failure(
        runners.size(),
        [&](std::size_t r) -> std::optional<Refusal> {
            SymbolRunner& runner = runners[r];
            std::optional<Refusal> refused;
            const std::size_t end = place_runs[r + 1];
            for (std::size_t k = place_runs[r]; k < end; ++k) {
                // The states some symbols ahead asked for meanwhile, each
                // stage further ahead than the next: the states lie apart in
                // memory, each a chain of objects. (Four symbols apart,
                // steps of 10,000 states of ten features took 15-20 % less
                // time on one thread than with none, 8 % less than one apart.)
                constexpr std::size_t kApart = 4;
                for (int stage = 0; stage < 3; ++stage) {
                    const std::size_t ahead = k + static_cast<std::size_t>(3 - stage) * kApart;
                    if (ahead >= end) continue;
                    states[in_place[ahead]]->prefetch(stage);
                    if (!bases.empty()) bases[in_place[ahead]]->prefetch(stage);
                }
                const std::size_t i = in_place[k];
                if (!bases.empty()) states[i]->assign(*bases[i]);
                runner.run(series.get(i, runner.scratch), outs[i], *states[i], refused, Others::Here);
                if (refused) return of_series(std::move(refused), i);
                note_position(*states[i], outs[i]);
            }
            return std::nullopt;
        },
        spread);
}

}  // namespace revevo::history
