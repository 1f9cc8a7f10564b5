// Nearest neighbours, k-means clusters and anomaly scores over the
// normalised feature vectors of the ready symbols.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/error.h"
#include "revevo/spec.h"
#include "revevo/symbol_state.h"
#include "revevo/vectors.h"
#include "zorvik/result.h"

namespace revevo {

struct Neighbor {
    std::string symbol;
    double distance;  // reported form (rounded), unless asked otherwise
};

struct AnomalyScore {
    std::string symbol;
    double score;     // reported form (rounded), unless asked otherwise
};

struct Cluster {
    std::vector<double> centroid;      // reported form (rounded), unless asked otherwise
    std::vector<std::string> members;  // ascending symbol order
};

// The normalised rows the three analyses start from.
std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const StateMap& states);
std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states);

// Distances from rows[query] to every other row, in row order, rounded
// unless `rounded` is false.
std::vector<Neighbor> neighbor_distances(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric,
                                         bool rounded = true);

// The analyses over rows already rescaled, as the commands take them (and
// the array face, which brings rows of its own): with `rounded`, every
// reported number is rounded to 1e-8 (the commands' form); without, the
// numbers are as computed. Either way the lists are ordered by the rounded
// numbers, so that both forms come in one order.
//
// The k nearest rows to rows[query], nearest first: a NaN distance after
// every number, ties by symbol.
std::vector<Neighbor> nearest_rows(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric, uint64_t k,
                                   bool rounded);
// Every row's distance to its nearest other row (0.0 when none is finite),
// highest first, ties by symbol.
std::vector<AnomalyScore> anomaly_rows(const std::vector<SymbolRow>& rows, Metric metric, bool rounded);

// The three analyses; the forms with a plan read the vectors through the
// configuration's resolved plan, the others resolve one from the configuration.
zorvik::Result<std::vector<Neighbor>, RevevoError> nearest_neighbors(const RevevoSpec& spec, const StateMap& states,
                                                                     std::string_view symbol, uint64_t k);
zorvik::Result<std::vector<Neighbor>, RevevoError> nearest_neighbors(const RevevoSpec& spec, const VectorPlan& plan,
                                                                     const StateMap& states, std::string_view symbol,
                                                                     uint64_t k);

std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const StateMap& states);
std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states);

std::vector<Cluster> kmeans_clusters(const RevevoSpec& spec, const StateMap& states, uint64_t k);
std::vector<Cluster> kmeans_clusters(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states, uint64_t k);

// k-means over the given rows, centroids rounded unless `rounded` is false.
// Under "euclid" (rows equally long and finite), a row whose distance
// bounds show its centroid unchanged is not compared again; the result is
// the one comparing every row with every centroid gives.
std::vector<Cluster> kmeans_rows(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, uint64_t k,
                                 bool rounded = true);

// Per row, the least distance to another row (+inf if there is none), as
// the anomaly scores take them before rounding (exposed for tests). Which
// of two zeros is unspecified; a NaN distance is never the least. Under
// "euclid", rows that are equally long and finite are searched through a
// k-d tree, with the same result as comparing every pair.
std::vector<double> least_distances(const std::vector<SymbolRow>& rows, Metric metric);
// The same over n rows of m values each, row i at values[i * m, (i + 1) * m).
std::vector<double> least_distances(const double* values, std::size_t n, std::size_t m, Metric metric);

// The order of anomaly_rows: the rows' indices, highest score first, ties
// by rank (rank[i] being row i's place in symbol order, all different; an
// empty rank is the rows' own order). `least` as least_distances gives it.
std::vector<std::size_t> anomaly_order(const std::vector<double>& least, const std::vector<std::size_t>& rank);
// A row's score from its least distance: 0.0 when it is not finite, and
// rounded to 1e-8 with `rounded`.
inline double anomaly_score(double least, bool rounded) {
    return !std::isfinite(least) ? 0.0 : rounded ? round_to_1e8(least) : least;
}

// The k-means++ seeding of kmeans_rows: k_eff (at least 1, at most the row
// count) initial centroids, copies of rows (exposed for tests).
std::vector<std::vector<double>> seed_centroids(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed,
                                                std::size_t k_eff);

// The SplitMix64 generator of the cluster seeding.
struct SplitMix64 {
    uint64_t state;
    uint64_t next();
    double next_unit();  // uniform in [0, 1)
};

}  // namespace revevo
