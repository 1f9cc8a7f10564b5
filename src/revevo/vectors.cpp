/*
 * Turns the states of many symbols into comparable rows of numbers. A plan is built once from the
 * configured features; it is then read against each state to give one value per feature, and the
 * states that are ready become rows. The rows are rescaled column by column, which needs them all
 * at hand, and two rows can then be measured against each other. Nothing is kept between calls,
 * but plan and states must come from the same feature list, since slots are matched by index
 * alone.
 */
#include "revevo/vectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvik/factory.h"

namespace revevo {

// A slot number is the position of a key's first use, and a price feature takes none: indicator
// keys A, B, a price, then A again give slots 0, 1, none, 0. Entries stay in feature order, so
// entry j is column j of every row.
VectorPlan VectorPlan::from_features(std::span<const Feature> features) {
    VectorPlan plan;
    plan.entries.reserve(features.size());
    std::vector<std::string> slot_keys;
    for (const Feature& f : features) {
        Entry e;
        if (f.is_price()) {
            e.price = true;
            e.price_field = f.price_field;
            plan.entries.push_back(e);
            continue;
        }
        std::string key = indicator_key(f);
        auto at = std::find(slot_keys.begin(), slot_keys.end(), key);
        // For a new key this is the current size, the index the push_back below gives it. It is
        // taken first because growing the vector can invalidate the iterator.
        e.slot = static_cast<std::size_t>(at - slot_keys.begin());
        if (at == slot_keys.end()) slot_keys.push_back(std::move(key));
        if (f.field) {
            // Stays so when the type is not found or none of its outputs has the field's name, so
            // that an unknown field is never read as the slot's own value.
            e.output = kNoOutput;
            if (const zorvik::RegisteredType* t = zorvik::find_type(f.name)) {
                for (std::size_t k = 0; k < t->facts->output_count(); ++k)
                    if (*f.field == t->facts->outputs[k]) e.output = k;
            }
        }
        plan.entries.push_back(e);
    }
    return plan;
}

namespace {

double candle_field(const Candle& c, PriceField f) {
    switch (f) {
        case PriceField::Open: return c.open;
        case PriceField::High: return c.high;
        case PriceField::Low: return c.low;
        case PriceField::Close: return c.close;
        case PriceField::Volume: return c.volume;
    }
    // Reached only by a value outside the enumerators.
    return c.close;
}

}  // namespace

std::optional<double> entry_value(const SymbolState& state, const VectorPlan::Entry& e) {
    if (e.price) {
        if (!state.last_candle()) return std::nullopt;
        return candle_field(*state.last_candle(), e.price_field);
    }
    return e.output == VectorPlan::kSlotValue ? state.slot_value(e.slot) : state.slot_output(e.slot, e.output);
}

// `out` needs room for one value per entry; its size is not checked. The loop does not stop at a
// missing value, so `out` is filled even when the result is false.
bool read_vector(const SymbolState& state, const VectorPlan& plan, std::span<double> out) {
    bool finite = true;
    // The plan held in locals: an indicator's outputs(), a virtual call,
    // would otherwise have it read anew for every entry.
    const VectorPlan::Entry* entries = plan.entries.data();
    const std::size_t count = plan.entries.size();
    for (std::size_t j = 0; j < count; ++j) {
        const std::optional<double> v = entry_value(state, entries[j]);
        // The NaN also turns `finite` false, so a missing value and a non-finite one make the
        // vector unready alike.
        const double x = v ? *v : std::numeric_limits<double>::quiet_NaN();
        out[j] = x;
        finite = finite && std::isfinite(x);
    }
    return vector_ready(state.steps(), state.warmup(), finite);
}

std::optional<std::vector<double>> symbol_vector(const SymbolState& state, const VectorPlan& plan) {
    if (!state.ready()) return std::nullopt;  // not ready whatever the values
    std::vector<double> out(plan.entries.size());
    if (!read_vector(state, plan, out)) return std::nullopt;
    return out;
}

// Symbols that are not ready are left out, so a row's index is not the symbol's position in
// `states`; the name in the row identifies it.
std::vector<SymbolRow> gather_rows(const StateMap& states, const VectorPlan& plan) {
    std::vector<SymbolRow> rows;
    for (const auto& [name, state] : states) {
        if (auto v = symbol_vector(state, plan)) rows.push_back(SymbolRow{name, std::move(*v)});
    }
    return rows;
}

// ZScore divides by n, not n - 1: a column 1, 3 has mean 2 and deviation 1 and becomes -1, 1. Any
// other choice maps the column's minimum to 0 and its maximum to 1: 2, 4, 6 becomes 0, 0.5, 1.
void normalize_matrix(double* values, std::size_t n, std::size_t m, Normalization how) {
    if (n == 0 || m == 0) return;
    if (n == 1) {
        std::fill(values, values + m, 0.0);
        return;
    }
    // Each column's sums run over the rows in order; all columns are taken
    // in the same passes over the rows, which are stored together.
    const double count = static_cast<double>(n);
    std::vector<double> first(values, values + m), a(m), b(m);
    std::vector<unsigned char> scaled(m, 0), constant(m, 1);
    auto row = [&](std::size_t r) { return values + r * m; };
    if (how == Normalization::ZScore) {
        // A column of one value repeated stays 0.0: its mean, a rounded sum
        // divided by n, can miss the value in its last bits (three 0.1 give
        // 0.10000000000000002), and that residue would otherwise read as a
        // full standard deviation.
        std::vector<double>& sum = a;  // then the mean
        std::vector<double>& sq = b;   // then the standard deviation
        for (std::size_t r = 0; r < n; ++r) {
            const double* v = row(r);
            for (std::size_t c = 0; c < m; ++c) {
                sum[c] += v[c];
                constant[c] = constant[c] && v[c] == first[c];
            }
        }
        for (std::size_t c = 0; c < m; ++c) sum[c] = sum[c] / count;
        for (std::size_t r = 0; r < n; ++r) {
            const double* v = row(r);
            for (std::size_t c = 0; c < m; ++c) {
                const double d = v[c] - sum[c];
                sq[c] += d * d;
            }
        }
        for (std::size_t c = 0; c < m; ++c) {
            const double variance = sq[c] / count;
            // The variance is tested too, because squares can underflow: 0 and 1e-200 differ, yet
            // their squared deviations are 0, and the division below would be by zero.
            scaled[c] = !constant[c] && variance != 0.0;
            sq[c] = std::sqrt(variance);
        }
        for (std::size_t r = 0; r < n; ++r) {
            double* v = row(r);
            for (std::size_t c = 0; c < m; ++c) v[c] = scaled[c] ? (v[c] - sum[c]) / sq[c] : 0.0;
        }
        return;
    }
    std::vector<double>& lo = a;
    std::vector<double>& hi = b;  // then the range
    lo = first;
    hi = first;
    for (std::size_t r = 1; r < n; ++r) {
        const double* v = row(r);
        for (std::size_t c = 0; c < m; ++c) {
            if (v[c] < lo[c]) lo[c] = v[c];
            if (v[c] > hi[c]) hi[c] = v[c];
        }
    }
    // No `constant` flag is needed here: a repeated value leaves lo and hi equal, so the range is
    // exactly 0.
    for (std::size_t c = 0; c < m; ++c) {
        hi[c] = hi[c] - lo[c];
        scaled[c] = hi[c] != 0.0;
    }
    for (std::size_t r = 0; r < n; ++r) {
        double* v = row(r);
        for (std::size_t c = 0; c < m; ++c) v[c] = scaled[c] ? (v[c] - lo[c]) / hi[c] : 0.0;
    }
}

std::vector<SymbolRow> normalize_rows(const std::vector<SymbolRow>& rows, Normalization how) {
    const std::size_t n = rows.size();
    std::vector<SymbolRow> out;
    out.reserve(n);
    if (n == 0) return out;
    // Every row holds m values (one per configured feature); a shorter row
    // would be a broken invariant, so its missing cells read as 0.0.
    const std::size_t m = rows[0].values.size();
    std::vector<double> values(n * m, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        // A row longer than the first is cut to m values, which keeps it from running into the
        // next row's cells.
        const std::size_t len = std::min(m, rows[r].values.size());
        std::copy(rows[r].values.begin(), rows[r].values.begin() + static_cast<std::ptrdiff_t>(len),
                  values.begin() + static_cast<std::ptrdiff_t>(r * m));
    }
    normalize_matrix(values.data(), n, m, how);
    for (std::size_t r = 0; r < n; ++r) {
        const auto at = values.begin() + static_cast<std::ptrdiff_t>(r * m);
        out.push_back(SymbolRow{rows[r].symbol, std::vector<double>(at, at + static_cast<std::ptrdiff_t>(m))});
    }
    return out;
}

// Cosine gives 0 for the same direction, 1 for a right angle and 2 for opposite ones, up to
// rounding; a vector of zeros has no direction and counts as 1. Any other metric is the
// straight-line distance: (0, 0) to (3, 4) is 5.
double row_distance(Metric metric, std::span<const double> a, std::span<const double> b) {
    const std::size_t len = std::min(a.size(), b.size());
    if (metric == Metric::Cosine) {
        if (len == 0) return 1.0;
        double dot = 0.0, na = 0.0, nb = 0.0;
        for (std::size_t i = 0; i < len; ++i) {
            dot += a[i] * b[i];
            na += a[i] * a[i];
            nb += b[i] * b[i];
        }
        if (na == 0.0 || nb == 0.0) return 1.0;
        // The roots are taken apart because na * nb can overflow where they do not: 1e200 times
        // 1e200 is infinite, while the product of the roots is 1e200.
        return 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
    }
    if (len == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

double round_to_1e8(double x) {
    constexpr double kStep = 1e-8;
    const double r = std::round(x / kStep) * kStep;
    // Also true of -0.0, which a small negative gives: -3e-9 rounds to -0.0 steps and is returned
    // as +0.0.
    if (r == 0.0) return 0.0;
    return r;
}

}  // namespace revevo
