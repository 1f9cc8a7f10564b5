#include "revevo/analyses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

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

std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states) {
    return normalize_rows(gather_rows(states, plan), spec.normalize);
}

std::vector<SymbolRow> analysis_rows(const RevevoSpec& spec, const StateMap& states) {
    return analysis_rows(spec, VectorPlan::from_features(spec.features), states);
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
    return nearest_neighbors(spec, VectorPlan::from_features(spec.features), states, symbol, k);
}

zorvik::Result<std::vector<Neighbor>, RevevoError> nearest_neighbors(const RevevoSpec& spec, const VectorPlan& plan,
                                                                     const StateMap& states, std::string_view symbol,
                                                                     uint64_t k) {
    const std::vector<SymbolRow> rows = analysis_rows(spec, plan, states);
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
    return anomaly_scores(spec, VectorPlan::from_features(spec.features), states);
}

std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states) {
    const std::vector<SymbolRow> rows = analysis_rows(spec, plan, states);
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

// row_distance from a row to a centroid, over a packed copy of the rows (one
// block of n * m values instead of n separate vectors). Under the cosine
// metric each vector's squared norm is the same sum every time it is taken,
// so it is taken once per row and once per centroid: the same operations in
// the same order, hence the same bits. Rows of unequal length (normalised
// rows never are) are left unpacked and go through row_distance alone.
class RowDistances {
public:
    struct Norm {
        double sq = 0.0;
        double root = 0.0;
    };

    RowDistances(const std::vector<SymbolRow>& rows, Metric metric)
        : rows_(rows), metric_(metric), m_(rows.empty() ? 0 : rows[0].values.size()) {
        packed_ = std::all_of(rows.begin(), rows.end(), [&](const SymbolRow& r) { return r.values.size() == m_; });
        if (!packed_) return;
        values_.reserve(rows.size() * m_);
        for (const SymbolRow& r : rows) values_.insert(values_.end(), r.values.begin(), r.values.end());
        if (metric_ != Metric::Cosine) return;
        norms_.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) norms_.push_back(norm(row(i)));
    }

    std::span<const double> row(std::size_t i) const {
        if (!packed_) return rows_[i].values;
        return {values_.data() + i * m_, m_};
    }
    Norm norm(std::span<const double> v) const {
        Norm n;
        if (metric_ != Metric::Cosine) return n;
        for (double x : v) n.sq += x * x;
        n.root = std::sqrt(n.sq);
        return n;
    }
    Norm row_norm(std::size_t i) const { return packed_ && metric_ == Metric::Cosine ? norms_[i] : Norm{}; }

    double operator()(std::size_t i, std::span<const double> c, const Norm& c_norm) const {
        const std::span<const double> a = row(i);
        if (!packed_ || metric_ != Metric::Cosine || c.size() != m_) return row_distance(metric_, a, c);
        if (m_ == 0) return 1.0;
        double dot = 0.0;
        for (std::size_t k = 0; k < m_; ++k) dot += a[k] * c[k];
        const Norm& a_norm = norms_[i];
        if (a_norm.sq == 0.0 || c_norm.sq == 0.0) return 1.0;
        return 1.0 - dot / (a_norm.root * c_norm.root);
    }

private:
    const std::vector<SymbolRow>& rows_;
    Metric metric_;
    std::size_t m_;
    bool packed_ = false;
    std::vector<double> values_;  // row i at [i * m, (i + 1) * m)
    std::vector<Norm> norms_;     // cosine only
};

}  // namespace

// k-means++ seeding. Each row keeps its distance to the nearest centroid
// chosen so far, so every new centroid costs one distance per row.
//
// When every weight is zero the next centroid is the first row equal to no
// chosen centroid. Rows are marked as centroids are chosen (each centroid
// compared with every row once, and only once a zero total makes it needed)
// and a cursor walks past the marked ones: the first unmarked row only moves
// forward, so picking it costs nothing per further centroid.
std::vector<std::vector<double>> seed_centroids(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed,
                                                std::size_t k_eff) {
    const std::size_t n = rows.size();
    std::vector<std::vector<double>> centroids;
    centroids.reserve(k_eff);
    centroids.push_back(rows[0].values);
    if (k_eff <= 1) return centroids;
    const RowDistances distance(rows, metric);
    std::size_t latest_row = 0;  // the row the latest centroid copies
    SplitMix64 rng{seed};
    std::vector<double> nearest(n, kInf);
    std::vector<double> weights(n, 0.0);
    std::vector<char> equals_centroid;  // per row, filled on the first zero total
    std::size_t marked_centroids = 0;   // centroids already compared with every row
    std::size_t first_unmarked = 0;
    while (centroids.size() < k_eff) {
        const std::span<const double> latest = distance.row(latest_row);
        const RowDistances::Norm latest_norm = distance.row_norm(latest_row);
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = distance(i, latest, latest_norm);
            if (d < nearest[i]) nearest[i] = d;
            weights[i] = nearest[i] * nearest[i];
            total += weights[i];
        }
        std::size_t chosen;
        if (!(total > 0.0)) {
            if (equals_centroid.empty()) equals_centroid.assign(n, 0);
            for (; marked_centroids < centroids.size(); ++marked_centroids) {
                const std::vector<double>& c = centroids[marked_centroids];
                for (std::size_t i = first_unmarked; i < n; ++i) {
                    if (!equals_centroid[i] && rows[i].values == c) equals_centroid[i] = 1;
                }
            }
            while (first_unmarked < n && equals_centroid[first_unmarked]) ++first_unmarked;
            chosen = first_unmarked < n ? first_unmarked : 0;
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
        latest_row = chosen;
    }
    return centroids;
}

std::vector<Cluster> kmeans_rows(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, uint64_t k) {
    std::vector<Cluster> out;
    const std::size_t n = rows.size();
    if (n == 0) return out;
    const std::size_t m = rows[0].values.size();
    const std::size_t k_eff = k == 0 ? 1 : static_cast<std::size_t>(std::min<uint64_t>(k, n));
    std::vector<std::vector<double>> centroids = seed_centroids(rows, metric, seed, k_eff);
    const std::size_t kc = centroids.size();
    const RowDistances distance(rows, metric);

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> assign(n, kNone);
    std::vector<RowDistances::Norm> centroid_norms(kc);
    std::vector<double> packed(kc * m);  // the centroids of this pass, as the rows are packed
    // Per centroid: the member sums (m each) and the member count. Rows are
    // added in row order, so every sum is taken in the same order as a
    // separate pass per centroid would take it.
    std::vector<double> sums(kc * m);
    std::vector<std::size_t> counts(kc);
    for (std::size_t iter = 0; iter < kMaxIterations; ++iter) {
        bool all_packed = true;  // every centroid m long (normalised rows always are)
        for (std::size_t j = 0; j < kc; ++j) {
            centroid_norms[j] = distance.norm(centroids[j]);
            if (centroids[j].size() == m) {
                std::copy(centroids[j].begin(), centroids[j].end(), packed.begin() + j * m);
            } else {
                all_packed = false;
            }
        }
        auto centroid = [&](std::size_t j) -> std::span<const double> {
            if (!all_packed && centroids[j].size() != m) return centroids[j];
            return {packed.data() + j * m, m};
        };
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            double best = kInf;
            std::size_t index = 0;
            for (std::size_t j = 0; j < kc; ++j) {
                const double d = distance(i, centroid(j), centroid_norms[j]);
                if (d < best) {
                    best = d;
                    index = j;
                    // A Euclidean distance is never below +0.0: no later
                    // centroid can be strictly nearer.
                    if (best == 0.0 && metric == Metric::Euclid) break;
                }
            }
            if (index != assign[i]) {
                assign[i] = index;
                changed = true;
            }
        }
        if (!changed) break;
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            double* sum = sums.data() + assign[i] * m;  // no element to bind when m is 0
            const std::size_t len = std::min(rows[i].values.size(), m);
            for (std::size_t c = 0; c < len; ++c) sum[c] += rows[i].values[c];
            ++counts[assign[i]];
        }
        for (std::size_t j = 0; j < kc; ++j) {
            if (counts[j] == 0) continue;
            const double cnt = static_cast<double>(counts[j]);
            const std::size_t len = std::min(m, centroids[j].size());
            for (std::size_t c = 0; c < len; ++c) centroids[j][c] = sums[j * m + c] / cnt;
        }
    }

    std::vector<Cluster> by_centroid(kc);
    for (std::size_t i = 0; i < n; ++i) by_centroid[assign[i]].members.push_back(rows[i].symbol);
    for (std::size_t j = 0; j < kc; ++j) {
        Cluster& cl = by_centroid[j];
        if (cl.members.empty()) continue;
        cl.centroid.reserve(centroids[j].size());
        for (double x : centroids[j]) cl.centroid.push_back(round_to_1e8(x));
        out.push_back(std::move(cl));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Cluster& a, const Cluster& b) { return a.members.front() < b.members.front(); });
    return out;
}

std::vector<Cluster> kmeans_clusters(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states, uint64_t k) {
    return kmeans_rows(analysis_rows(spec, plan, states), spec.metric, spec.seed, k);
}

std::vector<Cluster> kmeans_clusters(const RevevoSpec& spec, const StateMap& states, uint64_t k) {
    return kmeans_clusters(spec, VectorPlan::from_features(spec.features), states, k);
}

}  // namespace revevo
