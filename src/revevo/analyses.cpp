#include "revevo/analyses.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace revevo {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxIterations = 100;
}  // namespace

uint64_t SplitMix64::next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double SplitMix64::next_unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const StateMap& states) {
    return normalize_rows(gather_rows(states, VectorPlan::from_features(spec.features)), spec.normalize);
}

std::vector<Neighbor> neighbor_distances(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric) {
    std::vector<Neighbor> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == query) continue;
        out.push_back(Neighbor{rows[i].symbol, round_to_1e8(row_distance(metric, rows[query].values, rows[i].values))});
    }
    return out;
}

zorvik::Result<std::vector<Neighbor>, RevevoError> nearest_neighbors(const RevevoSpec& spec, const StateMap& states,
                                                                     std::string_view symbol, uint64_t k) {
    const std::vector<SymbolRow> rows = analysis_rows(spec, states);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const SymbolRow& r) { return r.symbol == symbol; });
    if (it == rows.end()) return zorvik::Err<RevevoError>{RevevoError::unknown_symbol(std::string(symbol))};
    std::vector<Neighbor> out = neighbor_distances(rows, static_cast<std::size_t>(it - rows.begin()), spec.metric);
    // Ascending distance; a NaN distance sorts after every number; ties (and
    // two NaNs) by symbol. This is a strict weak ordering.
    std::stable_sort(out.begin(), out.end(), [](const Neighbor& a, const Neighbor& b) {
        const bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
        if (an != bn) return bn;
        if (!an && a.distance != b.distance) return a.distance < b.distance;
        return a.symbol < b.symbol;
    });
    if (k < out.size()) out.resize(static_cast<std::size_t>(k));
    return out;
}

std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const StateMap& states) {
    const std::vector<SymbolRow> rows = analysis_rows(spec, states);
    std::vector<AnomalyScore> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double m = kInf;
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (j == i) continue;
            const double d = row_distance(spec.metric, rows[i].values, rows[j].values);
            if (d < m) m = d;
        }
        out.push_back(AnomalyScore{rows[i].symbol, std::isfinite(m) ? round_to_1e8(m) : 0.0});
    }
    // Scores are never NaN: a finite minimum rounds to a number or overflows
    // to infinity.
    std::stable_sort(out.begin(), out.end(), [](const AnomalyScore& a, const AnomalyScore& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.symbol < b.symbol;
    });
    return out;
}

namespace {

// k-means++ seeding. Each row keeps its distance to the nearest centroid
// chosen so far, so every new centroid costs one distance per row.
std::vector<std::vector<double>> seed_centroids(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed,
                                                std::size_t k_eff) {
    const std::size_t n = rows.size();
    std::vector<std::vector<double>> centroids;
    centroids.reserve(k_eff);
    centroids.push_back(rows[0].values);
    if (k_eff <= 1) return centroids;
    SplitMix64 rng{seed};
    std::vector<double> nearest(n, kInf);
    std::vector<double> weights(n, 0.0);
    while (centroids.size() < k_eff) {
        const std::vector<double>& latest = centroids.back();
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = row_distance(metric, rows[i].values, latest);
            if (d < nearest[i]) nearest[i] = d;
            weights[i] = nearest[i] * nearest[i];
            total += weights[i];
        }
        std::size_t chosen;
        if (!(total > 0.0)) {
            chosen = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const bool taken = std::any_of(centroids.begin(), centroids.end(),
                                               [&](const std::vector<double>& c) { return c == rows[i].values; });
                if (!taken) {
                    chosen = i;
                    break;
                }
            }
        } else {
            const double target = rng.next_unit() * total;
            chosen = n - 1;
            double running = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                running += weights[i];
                if (running > target) {
                    chosen = i;
                    break;
                }
            }
        }
        centroids.push_back(rows[chosen].values);
    }
    return centroids;
}

}  // namespace

std::vector<Cluster> kmeans_rows(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, uint64_t k) {
    std::vector<Cluster> out;
    const std::size_t n = rows.size();
    if (n == 0) return out;
    const std::size_t m = rows[0].values.size();
    const std::size_t k_eff = k == 0 ? 1 : static_cast<std::size_t>(std::min<uint64_t>(k, n));
    std::vector<std::vector<double>> centroids = seed_centroids(rows, metric, seed, k_eff);

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> assign(n, kNone);
    std::vector<double> sum(m);
    for (std::size_t iter = 0; iter < kMaxIterations; ++iter) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            double best = kInf;
            std::size_t index = 0;
            for (std::size_t j = 0; j < centroids.size(); ++j) {
                const double d = row_distance(metric, rows[i].values, centroids[j]);
                if (d < best) {
                    best = d;
                    index = j;
                }
            }
            if (index != assign[i]) {
                assign[i] = index;
                changed = true;
            }
        }
        if (!changed) break;
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            std::fill(sum.begin(), sum.end(), 0.0);
            std::size_t count = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (assign[i] != j) continue;
                const std::size_t len = std::min(rows[i].values.size(), m);
                for (std::size_t c = 0; c < len; ++c) sum[c] += rows[i].values[c];
                ++count;
            }
            if (count == 0) continue;
            const double cnt = static_cast<double>(count);
            const std::size_t len = std::min(m, centroids[j].size());
            for (std::size_t c = 0; c < len; ++c) centroids[j][c] = sum[c] / cnt;
        }
    }

    for (std::size_t j = 0; j < centroids.size(); ++j) {
        Cluster cl;
        for (std::size_t i = 0; i < n; ++i) {
            if (assign[i] == j) cl.members.push_back(rows[i].symbol);
        }
        if (cl.members.empty()) continue;
        cl.centroid.reserve(centroids[j].size());
        for (double x : centroids[j]) cl.centroid.push_back(round_to_1e8(x));
        out.push_back(std::move(cl));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Cluster& a, const Cluster& b) { return a.members.front() < b.members.front(); });
    return out;
}

std::vector<Cluster> kmeans_clusters(const RevevoSpec& spec, const StateMap& states, uint64_t k) {
    return kmeans_rows(analysis_rows(spec, states), spec.metric, spec.seed, k);
}

}  // namespace revevo
