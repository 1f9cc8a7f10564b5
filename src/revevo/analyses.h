// Nearest neighbours, k-means clusters and anomaly scores over the
// normalised feature vectors of the ready symbols.
#pragma once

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
    double distance;  // reported form
};

struct AnomalyScore {
    std::string symbol;
    double score;  // reported form
};

struct Cluster {
    std::vector<double> centroid;      // reported form
    std::vector<std::string> members;  // ascending symbol order
};

// The normalised rows the three analyses start from.
std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const StateMap& states);
std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states);

// Distances from rows[query] to every other row, in row order, rounded.
std::vector<Neighbor> neighbor_distances(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric);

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

// k-means over the given rows (exposed for tests).
std::vector<Cluster> kmeans_rows(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, uint64_t k);

// Per row, the least distance to another row (+inf if there is none), as
// the anomaly scores take them before rounding (exposed for tests). Which
// of two zeros is unspecified; a NaN distance is never the least.
std::vector<double> least_distances(const std::vector<SymbolRow>& rows, Metric metric);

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
