// Feature vectors of the symbols, their normalisation across symbols, the
// distance of two vectors and the rounding of reported numbers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "revevo/spec.h"
#include "revevo/symbol_state.h"

namespace revevo {

// The features resolved once per configuration: where each value is read. An
// indicator feature reads its slot (the states build one slot per distinct
// indicator key, in the order the features first use it) by index, and its
// field by the output's declared position.
struct VectorPlan {
    static constexpr std::size_t kSlotValue = static_cast<std::size_t>(-1);  // no field: the slot's value
    static constexpr std::size_t kNoOutput = static_cast<std::size_t>(-2);   // a field the type does not have

    struct Entry {
        bool price = false;
        PriceField price_field = PriceField::Close;
        std::size_t slot = 0;             // indicator features
        std::size_t output = kSlotValue;  // declared position of the field
    };
    std::vector<Entry> entries;

    static VectorPlan from_features(std::span<const Feature> features);
};

// What one feature reads from the state: its price in the last candle, or its
// slot's value or output; nothing where there is none yet.
std::optional<double> entry_value(const SymbolState& state, const VectorPlan::Entry& e);

// The symbol's values, one per feature (NaN where there is none), written to
// `out`; returns whether the vector is ready (vector_ready: the state warmed
// up and every value there and finite).
bool read_vector(const SymbolState& state, const VectorPlan& plan, std::span<double> out);

// The symbol's feature vector: present only when it is ready (read_vector).
std::optional<std::vector<double>> symbol_vector(const SymbolState& state, const VectorPlan& plan);

struct SymbolRow {
    std::string symbol;
    std::vector<double> values;
};

// One row per symbol with a vector, in ascending byte order of the names.
std::vector<SymbolRow> gather_rows(const StateMap& states, const VectorPlan& plan);

// Rescales every column across the rows; the input is left unchanged.
std::vector<SymbolRow> normalize_rows(const std::vector<SymbolRow>& rows, Normalization how);
// The same in place, over n rows of m values each (row i at
// values[i * m, (i + 1) * m)), with the same results.
void normalize_matrix(double* values, std::size_t n, std::size_t m, Normalization how);

// Distance over the common prefix of the two vectors.
double row_distance(Metric metric, std::span<const double> a, std::span<const double> b);

// round(x / 1e-8) * 1e-8, halves away from zero; zero of either sign is +0.0;
// non-finite values stay non-finite.
double round_to_1e8(double x);

}  // namespace revevo
