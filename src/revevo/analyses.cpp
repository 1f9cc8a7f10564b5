#include "revevo/analyses.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "revevo/pool.h"

// The k-d tree's search has a form for processors with AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_ANALYSES_AVX2 1
#else
#define ZV_ANALYSES_AVX2 0
#endif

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

std::vector<Neighbor> neighbor_distances(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric,
                                         bool rounded) {
    std::vector<Neighbor> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == query) continue;
        const double d = row_distance(metric, rows[query].values, rows[i].values);
        out.push_back(Neighbor{rows[i].symbol, rounded ? round_to_1e8(d) : d});
    }
    return out;
}

std::vector<Neighbor> nearest_rows(const std::vector<SymbolRow>& rows, std::size_t query, Metric metric, uint64_t k,
                                   bool rounded) {
    // Ordered by the rounded distances in either form, so that the unrounded
    // list comes in the order of the rounded one.
    struct Keyed {
        double key;
        Neighbor neighbor;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (Neighbor& n : neighbor_distances(rows, query, metric, false)) {
        const double key = round_to_1e8(n.distance);
        if (rounded) n.distance = key;
        keyed.push_back(Keyed{key, std::move(n)});
    }
    // Ascending distance; a NaN distance sorts after every number; ties (and
    // two NaNs) by symbol. This is a strict weak ordering.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const bool an = std::isnan(a.key), bn = std::isnan(b.key);
        if (an != bn) return bn;
        if (!an && a.key != b.key) return a.key < b.key;
        return a.neighbor.symbol < b.neighbor.symbol;
    });
    const std::size_t count = k < keyed.size() ? static_cast<std::size_t>(k) : keyed.size();
    std::vector<Neighbor> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::move(keyed[i].neighbor));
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
    return nearest_rows(rows, static_cast<std::size_t>(it - rows.begin()), spec.metric, k, true);
}

namespace {

// The least of v[0, len) that is below +inf (+inf if none is), taking a NaN
// for no value; which of two zeros is unspecified. Four running minima make
// four independent chains.
[[gnu::always_inline]] inline double least_of(const double* v, std::size_t len) {
    double l0 = kInf, l1 = kInf, l2 = kInf, l3 = kInf;
    std::size_t j = 0;
    for (; j + 4 <= len; j += 4) {
        l0 = v[j] < l0 ? v[j] : l0;
        l1 = v[j + 1] < l1 ? v[j + 1] : l1;
        l2 = v[j + 2] < l2 ? v[j + 2] : l2;
        l3 = v[j + 3] < l3 ? v[j + 3] : l3;
    }
    for (; j < len; ++j) l0 = v[j] < l0 ? v[j] : l0;
    l0 = l1 < l0 ? l1 : l0;
    l2 = l3 < l2 ? l3 : l2;
    return l2 < l0 ? l2 : l0;
}

// Distances from one vector to a run of the vectors of a set, each taken as
// row_distance takes it: the same operations in the same order, hence the
// same bits. Equally long vectors are stored by feature (feature c of vector
// j at columns_[c * count + j]), so that a run is one pass over consecutive
// memory per feature, which the compiler vectorises; under the cosine metric
// each vector's squared norm and norm are taken once, not at every distance.
// Vectors of differing lengths (normalised rows never are) go through
// row_distance.
class VectorSet {
public:
    struct Norm {
        double sq = 0.0;
        double root = 0.0;
    };
    static constexpr std::size_t kRun = 256;  // vectors per run: the caller's buffer

    explicit VectorSet(Metric metric) : metric_(metric) {}

    // The set becomes `count` vectors, vector j being get(j); the views must
    // stay valid while the set is used.
    template <class Get>
    void assign(std::size_t count, Get get) {
        count_ = count;
        m_ = count == 0 ? 0 : get(0).size();
        views_.clear();
        packed_ = true;
        for (std::size_t j = 0; j < count; ++j) {
            views_.push_back(get(j));
            packed_ = packed_ && views_.back().size() == m_;
        }
        if (!packed_) return;
        columns_.resize(count * m_);
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t c = 0; c < m_; ++c) columns_[c * count + j] = views_[j][c];
        }
        if (metric_ != Metric::Cosine) return;
        sq_.resize(count);
        root_.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            const Norm n = norm(views_[j]);
            sq_[j] = n.sq;
            root_[j] = n.root;
        }
    }

    Norm norm(std::span<const double> v) const {
        Norm n;
        if (metric_ != Metric::Cosine) return n;
        for (double x : v) n.sq += x * x;
        n.root = std::sqrt(n.sq);
        return n;
    }

    // out[j - begin] = row_distance(metric, a, vector j) for j in [begin, end),
    // end - begin at most kRun; a_norm is norm(a).
    void distances(std::span<const double> a, const Norm& a_norm, std::size_t begin, std::size_t end,
                   double* out) const {
        const std::size_t len = end - begin;
        if (!packed_ || a.size() != m_) {
            for (std::size_t j = 0; j < len; ++j) out[j] = row_distance(metric_, a, views_[begin + j]);
            return;
        }
        double* __restrict o = out;
        for (std::size_t j = 0; j < len; ++j) o[j] = 0.0;
        if (metric_ == Metric::Cosine) {
            for (std::size_t c = 0; c < m_; ++c) {
                const double x = a[c];
                const double* __restrict col = columns_.data() + c * count_ + begin;
                for (std::size_t j = 0; j < len; ++j) o[j] += x * col[j];
            }
            if (a_norm.sq == 0.0) {
                for (std::size_t j = 0; j < len; ++j) o[j] = 1.0;
                return;
            }
            // Every quotient is taken, then the zero norms' replaced: two
            // loops without a branch, which the compiler vectorises.
            const double* __restrict root = root_.data() + begin;
            for (std::size_t j = 0; j < len; ++j) o[j] = 1.0 - o[j] / (a_norm.root * root[j]);
            const double* __restrict sq = sq_.data() + begin;
            for (std::size_t j = 0; j < len; ++j) o[j] = sq[j] == 0.0 ? 1.0 : o[j];
            return;
        }
        for (std::size_t c = 0; c < m_; ++c) {
            const double x = a[c];
            const double* __restrict col = columns_.data() + c * count_ + begin;
            for (std::size_t j = 0; j < len; ++j) {
                const double d = x - col[j];  // (a - b)^2 == (b - a)^2 exactly
                o[j] += d * d;
            }
        }
        for (std::size_t j = 0; j < len; ++j) o[j] = std::sqrt(o[j]);
    }

    // The first vector at the least distance from a; a NaN distance is never
    // the least, and with no distance below +inf it is the first. `run` holds
    // kRun values.
    std::size_t nearest(std::span<const double> a, double* run) const {
        const Norm a_norm = norm(a);
        double best = kInf;
        std::size_t index = 0;
        for (std::size_t begin = 0; begin < count_; begin += kRun) {
            const std::size_t end = std::min(count_, begin + kRun);
            distances(a, a_norm, begin, end, run);
            const double least = least_of(run, end - begin);
            if (least < best) {
                std::size_t j = 0;
                while (!(run[j] == least)) ++j;
                best = run[j];
                index = begin + j;
            }
            // A Euclidean distance is never below +0.0: no later vector can
            // be strictly nearer.
            if (best == 0.0 && metric_ == Metric::Euclid) break;
        }
        return index;
    }

    // As nearest, for distances that are all numbers; also sets `least` to
    // that vector's distance and `second` to the least distance to the
    // others (+inf if there are none).
    std::size_t nearest_two(std::span<const double> a, double* run, double& least, double& second) const {
        const Norm a_norm = norm(a);
        least = kInf;
        second = kInf;
        std::size_t index = 0;
        for (std::size_t begin = 0; begin < count_; begin += kRun) {
            const std::size_t end = std::min(count_, begin + kRun);
            distances(a, a_norm, begin, end, run);
            for (std::size_t j = 0; j < end - begin; ++j) {
                if (run[j] < least) {
                    second = least;
                    least = run[j];
                    index = begin + j;
                } else if (run[j] < second) {
                    second = run[j];
                }
            }
        }
        return index;
    }

    // The least distance from vector i to the others (+inf if there are
    // none); which of two zeros is unspecified. `run` holds kRun values.
    double least_distance_to_others(std::size_t i, double* run) const {
        const std::span<const double> a = views_[i];
        const Norm a_norm = norm(a);
        double least = kInf;
        for (std::size_t begin = 0; begin < count_; begin += kRun) {
            const std::size_t end = std::min(count_, begin + kRun);
            distances(a, a_norm, begin, end, run);
            if (i >= begin && i < end) run[i - begin] = kInf;
            const double l = least_of(run, end - begin);
            least = l < least ? l : least;
        }
        return least;
    }

private:
    Metric metric_;
    std::size_t count_ = 0;
    std::size_t m_ = 0;
    bool packed_ = true;
    std::vector<double> columns_;
    std::vector<double> sq_, root_;  // cosine only
    std::vector<std::span<const double>> views_;  // every vector, as given
};

// f(i, run) for every row i in [0, n), where each row costs `per_row`
// distances: runs of rows are spread over the pool, each item worth about
// 2^16 distances; `run` is the item's buffer of VectorSet::kRun values.
template <class F>
void rows_on_pool(std::size_t n, std::size_t per_row, const F& f) {
    const std::size_t per_item = std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(per_row, 1));
    parallel_for_each_index((n + per_item - 1) / per_item, [&](std::size_t item) {
        double run[VectorSet::kRun];
        const std::size_t end = std::min(n, (item + 1) * per_item);
        for (std::size_t i = item * per_item; i < end; ++i) f(i, run);
    });
}

// The rows by equality as vectors compare them (lengths, then elements by
// ==): a row holding a NaN equals no row, itself included. One sort puts
// equal rows side by side; marking every row equal to a given row then
// costs the size of its class, once per class.
class EqualRows {
public:
    explicit EqualRows(const std::vector<SymbolRow>& rows)
        : order_(rows.size()), class_of_(rows.size(), kNone), marked_(rows.size(), 0) {
        // -0.0 == +0.0: both become the bits of +0.0.
        auto bits = [](double x) { return x == 0.0 ? uint64_t{0} : std::bit_cast<uint64_t>(x); };
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            const std::vector<double>& va = rows[a].values;
            const std::vector<double>& vb = rows[b].values;
            if (va.size() != vb.size()) return va.size() < vb.size();
            for (std::size_t c = 0; c < va.size(); ++c) {
                if (bits(va[c]) != bits(vb[c])) return bits(va[c]) < bits(vb[c]);
            }
            return a < b;
        });
        for (std::size_t p = 0; p < order_.size(); ++p) {
            const std::vector<double>& v = rows[order_[p]].values;
            if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) continue;
            const bool same = p > 0 && class_of_[order_[p - 1]] != kNone && rows[order_[p - 1]].values == v;
            class_of_[order_[p]] = same ? class_of_[order_[p - 1]] : p;
        }
    }

    void mark_equal_to(std::size_t row) {
        const std::size_t start = class_of_[row];
        if (start == kNone || marked_[order_[start]]) return;
        for (std::size_t p = start; p < order_.size() && class_of_[order_[p]] == start; ++p) marked_[order_[p]] = 1;
    }
    bool marked(std::size_t row) const { return marked_[row] != 0; }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> order_;     // row indices, equal rows adjacent
    std::vector<std::size_t> class_of_;  // per row: where its class starts in order_
    std::vector<char> marked_;
};

// --- the pruned euclidean paths ------------------------------------------------
//
// Under "euclid" a distance is the square root of a sum of squares, and
// bounds taken from the triangle inequality or from a box around some rows
// can rule rows out without their distances. A bound is a real number, the
// distances are rounded ones, so every bound is widened by a margin far
// above the rounding of the sums (a relative one, and an absolute one for
// squares that vanish below the least double): a row is ruled out only
// where its computed distance, taken as it is taken everywhere else, could
// not equal or beat the one it is measured against. Rows that are not all
// equally long, not all finite or so large that a sum could overflow take the
// plain paths.

// No value above this in magnitude: a sum of squares of differences cannot
// overflow for any feature count.
constexpr double kBoundedValue = 1e100;
// Below any sum of squares' absolute rounding (m * 2^-1074), and below its
// square root's.
constexpr double kTinySum = 1e-290;
constexpr double kTinyDistance = 1e-140;

// The relative margin for a sum of m squares and its square root.
double relative_margin(std::size_t m) {
    return 1e-9 + 8.0 * static_cast<double>(m + 16) * std::numeric_limits<double>::epsilon();
}

// Whether n rows of m values (row i at x[i * m, (i + 1) * m)) can be searched
// with pruning: some values, none of them NaN, infinite or too large.
bool euclid_prunable(const double* x, std::size_t n, std::size_t m, Metric metric) {
    if (metric != Metric::Euclid || n == 0 || m == 0) return false;
    for (std::size_t i = 0; i < n * m; ++i) {
        if (!(std::fabs(x[i]) <= kBoundedValue)) return false;  // NaN too
    }
    return true;
}

bool euclid_prunable(const std::vector<SymbolRow>& rows, Metric metric) {
    if (metric != Metric::Euclid || rows.empty() || rows[0].values.empty()) return false;
    const std::size_t m = rows[0].values.size();
    for (const SymbolRow& r : rows) {
        if (r.values.size() != m || !euclid_prunable(r.values.data(), 1, m, metric)) return false;
    }
    return true;
}

// A k-d tree over n rows of m values, row-major: each node splits its rows
// at the median of its widest coordinate, and keeps the box its rows span.
// Nodes are numbered in preorder (a node's left child follows it), and the
// sizes of the two halves depend on the node's size alone, so every node's
// number is known before it is built, and nodes apart from each other are
// built in parallel. Each leaf's rows are stored together in tree order, by
// feature (feature c of the leaf's j-th row at leaf_values_[begin * m + c *
// len + j]), so that a leaf's sums are one pass over consecutive memory per
// feature, which the compiler vectorises.
class KdTree {
public:
    static constexpr std::size_t kLeaf = 32;

    KdTree(const double* x, std::size_t n, std::size_t m)
        : n_(n), m_(m), box_m_((m + 3) / 4 * 4), order_(n), margin_(1.0 - relative_margin(m)) {
        for (std::size_t i = 0; i < n_; ++i) order_[i] = i;
        nodes_.resize(node_count(n_));
        boxes_.resize(nodes_.size() * 2 * box_m_);
        struct Pending {
            std::size_t node, begin, end;
        };
        std::vector<Pending> depth{{0, 0, n_}}, deeper;
        leaf_values_.resize(n_ * m_);
        // The nodes of one depth in parallel, until there are enough of them
        // to keep the pool busy; then each builds its whole subtree.
        const std::size_t enough = 4 * pool_threads();
        while (!depth.empty() && depth.size() < enough) {
            deeper.assign(2 * depth.size(), Pending{0, 0, 0});
            parallel_for_each_index(depth.size(), [&](std::size_t i) {
                const Pending p = depth[i];
                const std::size_t mid = build(x, p.node, p.begin, p.end);
                if (mid == p.begin) return;
                deeper[2 * i] = Pending{p.node + 1, p.begin, mid};
                deeper[2 * i + 1] = Pending{p.node + 1 + node_count(mid - p.begin), mid, p.end};
            });
            depth.clear();
            for (const Pending& p : deeper) {
                if (p.end > p.begin) depth.push_back(p);
            }
        }
        parallel_for_each_index(depth.size(), [&](std::size_t i) {
            build_subtree(x, depth[i].node, depth[i].begin, depth[i].end);
        });
        std::sort(leaves_.begin(), leaves_.end());
    }

    std::size_t leaf_count() const { return leaves_.size(); }

    // Sets least[row] to the least distance from each row of the i-th leaf
    // (in tree order) to the other rows, as row_distance takes it (+inf if
    // there is none). Where the processor has AVX2, the same operations in
    // the same order run four to a register instead of two: the same bits.
    void leaf_least(std::size_t i, double* least) const {
#if ZV_ANALYSES_AVX2
        if (__builtin_cpu_supports("avx2")) return leaf_least_avx2(i, least);
#endif
        search(i, least);
    }

private:
#if ZV_ANALYSES_AVX2
    [[gnu::target("avx2")]] void leaf_least_avx2(std::size_t i, double* least) const { search(i, least); }
#endif

    // leaf_least's search, compiled into each of its forms.
    [[gnu::always_inline]] inline void search(std::size_t i, double* least) const {
        const Node& leaf = nodes_[leaves_[i]];
        const std::size_t len = leaf.end - leaf.begin;
        double query[kMaxQueryFeatures];
        std::vector<double> spilled;  // the query's values when they do not fit
        double* q = query;
        if (box_m_ > kMaxQueryFeatures) {
            spilled.resize(box_m_);
            q = spilled.data();
        }
        std::vector<std::pair<std::size_t, double>> stack;  // node, its box's sum
        stack.reserve(64);
        const double* block = leaf_values_.data() + leaf.begin * m_;
        for (std::size_t c = m_; c < box_m_; ++c) q[c] = 0.0;
        for (std::size_t j = 0; j < len; ++j) {
            for (std::size_t c = 0; c < m_; ++c) q[c] = block[c * len + j];
            // Its own leaf first: the best found there prunes the rest.
            double run[kLeaf];
            leaf_sums(leaf, q, run);
            run[j] = kInf;
            double best = least_of(run, len);
            stack.clear();
            stack.emplace_back(0, 0.0);
            while (!stack.empty() && best != 0.0) {  // a sum of squares is never below +0.0
                const auto [index, bound] = stack.back();
                stack.pop_back();
                if (ruled_out(bound, best)) continue;
                const Node& node = nodes_[index];
                if (node.right == 0) {
                    if (&node == &leaf) continue;
                    leaf_sums(node, q, run);
                    const double l = least_of(run, node.end - node.begin);
                    best = l < best ? l : best;
                    continue;
                }
                const double left = box_sum(index + 1, q), right = box_sum(node.right, q);
                const bool left_first = left <= right;
                const std::size_t near = left_first ? index + 1 : node.right;
                const std::size_t far = left_first ? node.right : index + 1;
                const double near_bound = left_first ? left : right, far_bound = left_first ? right : left;
                if (!ruled_out(far_bound, best)) stack.emplace_back(far, far_bound);
                if (!ruled_out(near_bound, best)) stack.emplace_back(near, near_bound);
            }
            // The square root rounds monotonically: the root of the least
            // sum is the least of the roots.
            least[order_[leaf.begin + j]] = std::sqrt(best);
        }
    }

    // Queries of up to this many features keep their values on the stack.
    static constexpr std::size_t kMaxQueryFeatures = 64;

    struct Node {
        std::size_t begin = 0, end = 0;  // places in tree order
        std::size_t right = 0;           // the right child; 0 for a leaf (the left one is the next node)
    };

    // The nodes of a tree over `size` rows.
    static std::size_t node_count(std::size_t size) {
        if (size <= kLeaf) return 1;
        return 1 + node_count(size / 2) + node_count(size - size / 2);
    }

    // Whether every row under a box whose computed sum of squared gaps is
    // `bound` has a computed sum above `best`: the computed sums differ from
    // the real ones by far less than the margins.
    [[gnu::always_inline]] inline bool ruled_out(double bound, double best) const { return bound * margin_ - kTinySum > best; }

    // The sum of squared gaps from the query (its values padded with
    // zeros as the boxes are) to the node's box, four features to a vector.
    // A bound needs no fixed order of its additions, and takes each gap as
    // half of (d + |d|) over the two differences d from the box's sides,
    // exactly: at most one of them is above zero, and halving and doubling
    // are exact for values this small.
    [[gnu::always_inline]] inline double box_sum(std::size_t node, const double* query) const {
        using Four = double __attribute__((vector_size(32)));
        using FourBits = uint64_t __attribute__((vector_size(32)));
        const double* lo = boxes_.data() + node * 2 * box_m_;
        const double* hi = lo + box_m_;
        const FourBits magnitude = {~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1};
        Four twice_sq = {0.0, 0.0, 0.0, 0.0};  // the squares of twice the gaps
        for (std::size_t c = 0; c < box_m_; c += 4) {
            Four l, h, x;
            std::memcpy(&l, lo + c, sizeof l);
            std::memcpy(&h, hi + c, sizeof h);
            std::memcpy(&x, query + c, sizeof x);
            const Four below = l - x, above = x - h;
            // A cast between vectors of one size keeps the bits.
            const Four below_abs = (Four)((FourBits)below & magnitude);
            const Four above_abs = (Four)((FourBits)above & magnitude);
            const Four twice = (below + below_abs) + (above + above_abs);
            twice_sq += twice * twice;
        }
        return 0.25 * ((twice_sq[0] + twice_sq[1]) + (twice_sq[2] + twice_sq[3]));
    }

    // out[j] = the sum of squares from the query to the leaf's j-th row.
    // Eight rows at a time keep their sums in registers over the features,
    // four to a vector; each sum still adds its squares in feature order.
    [[gnu::always_inline]] inline void leaf_sums(const Node& leaf, const double* query, double* out) const {
        using Four = double __attribute__((vector_size(32)));
        const std::size_t len = leaf.end - leaf.begin;
        const double* block = leaf_values_.data() + leaf.begin * m_;
        std::size_t j = 0;
        for (; j + 8 <= len; j += 8) {
            Four s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0;
            const double* col = block + j;
            for (std::size_t c = 0; c < m_; ++c, col += len) {
                const double x = query[c];
                const Four xs = {x, x, x, x};
                Four a, b;
                std::memcpy(&a, col, sizeof a);
                std::memcpy(&b, col + 4, sizeof b);
                const Four d0 = xs - a, d1 = xs - b;  // (a - b)^2 == (b - a)^2 exactly
                s0 += d0 * d0;
                s1 += d1 * d1;
            }
            std::memcpy(out + j, &s0, sizeof s0);
            std::memcpy(out + j + 4, &s1, sizeof s1);
        }
        for (; j < len; ++j) {
            double sum = 0.0;
            const double* col = block + j;
            for (std::size_t c = 0; c < m_; ++c, col += len) {
                const double d = query[c] - col[0];
                sum += d * d;
            }
            out[j] = sum;
        }
    }

    // Builds node `index` over places [begin, end) and the nodes under it.
    void build_subtree(const double* x, std::size_t index, std::size_t begin, std::size_t end) {
        const std::size_t mid = build(x, index, begin, end);
        if (mid == begin) return;
        build_subtree(x, index + 1, begin, mid);
        build_subtree(x, index + 1 + node_count(mid - begin), mid, end);
    }

    // Sets the box of node `index` over places [begin, end) and, unless it
    // is a leaf, splits them; returns where its right half starts (begin
    // for a leaf, whose values it stores).
    std::size_t build(const double* x, std::size_t index, std::size_t begin, std::size_t end) {
        nodes_[index] = Node{begin, end, 0};
        double* lo = boxes_.data() + index * 2 * box_m_;  // features past m_ stay 0.0
        double* hi = lo + box_m_;
        const double* first = x + order_[begin] * m_;
        for (std::size_t c = 0; c < m_; ++c) lo[c] = hi[c] = first[c];
        for (std::size_t p = begin + 1; p < end; ++p) {
            const double* v = x + order_[p] * m_;
            for (std::size_t c = 0; c < m_; ++c) {
                lo[c] = v[c] < lo[c] ? v[c] : lo[c];
                hi[c] = v[c] > hi[c] ? v[c] : hi[c];
            }
        }
        if (end - begin <= kLeaf) {
            const std::size_t len = end - begin;
            double* block = leaf_values_.data() + begin * m_;
            for (std::size_t j = 0; j < len; ++j) {
                const double* row = x + order_[begin + j] * m_;
                for (std::size_t c = 0; c < m_; ++c) block[c * len + j] = row[c];
            }
            std::lock_guard<std::mutex> lock(leaves_mutex_);
            leaves_.push_back(index);
            return begin;
        }
        std::size_t axis = 0;
        double widest = -1.0;
        for (std::size_t c = 0; c < m_; ++c) {
            if (hi[c] - lo[c] > widest) {
                widest = hi[c] - lo[c];
                axis = c;
            }
        }
        const std::size_t mid = begin + (end - begin) / 2;
        std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                         order_.begin() + static_cast<std::ptrdiff_t>(mid),
                         order_.begin() + static_cast<std::ptrdiff_t>(end), [&](std::size_t a, std::size_t b) {
                             const double va = x[a * m_ + axis], vb = x[b * m_ + axis];
                             return va != vb ? va < vb : a < b;
                         });
        nodes_[index].right = index + 1 + node_count(mid - begin);
        return mid;
    }

    std::size_t n_, m_;
    std::size_t box_m_;  // m_ rounded up to a multiple of four
    std::vector<std::size_t> order_;  // place -> row
    double margin_;
    std::vector<Node> nodes_;
    std::vector<double> boxes_;  // per node, its box_m_ lows then its box_m_ highs
    std::vector<std::size_t> leaves_;
    std::mutex leaves_mutex_;
    std::vector<double> leaf_values_;
};

// A distance widened to a bound on the real distance it stands for, or
// narrowed to one: the margins cover the rounding of the distance and of
// the sums and differences of distances the bounds are made of.
struct DistanceMargin {
    double relative;
    double up(double x) const { return std::isfinite(x) ? x + std::fabs(x) * relative + kTinyDistance : x; }
    double down(double x) const { return std::isfinite(x) ? x - std::fabs(x) * relative - kTinyDistance : x; }
};

}  // namespace

std::vector<double> least_distances(const double* values, std::size_t n, std::size_t m, Metric metric) {
    std::vector<double> least(n);
    if (euclid_prunable(values, n, m, metric)) {
        const KdTree tree(values, n, m);
        const std::size_t leaves = tree.leaf_count(), per_item = 4;
        parallel_for_each_index((leaves + per_item - 1) / per_item, [&](std::size_t item) {
            const std::size_t end = std::min(leaves, (item + 1) * per_item);
            for (std::size_t i = item * per_item; i < end; ++i) tree.leaf_least(i, least.data());
        });
        return least;
    }
    VectorSet set(metric);
    set.assign(n, [&](std::size_t i) { return std::span<const double>(values + i * m, m); });
    rows_on_pool(n, n, [&](std::size_t i, double* run) { least[i] = set.least_distance_to_others(i, run); });
    return least;
}

std::vector<double> least_distances(const std::vector<SymbolRow>& rows, Metric metric) {
    const std::size_t n = rows.size();
    const std::size_t m = n == 0 ? 0 : rows[0].values.size();
    if (std::all_of(rows.begin(), rows.end(), [&](const SymbolRow& r) { return r.values.size() == m; })) {
        std::vector<double> values(n * m);
        for (std::size_t i = 0; i < n; ++i) std::copy(rows[i].values.begin(), rows[i].values.end(), values.begin() + i * m);
        return least_distances(values.data(), n, m, metric);
    }
    std::vector<double> least(n);
    VectorSet set(metric);
    set.assign(n, [&](std::size_t i) { return std::span<const double>(rows[i].values); });
    rows_on_pool(n, n, [&](std::size_t i, double* run) { least[i] = set.least_distance_to_others(i, run); });
    return least;
}

std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const StateMap& states) {
    return anomaly_scores(spec, VectorPlan::from_features(spec.features), states);
}

std::vector<std::size_t> anomaly_order(const std::vector<double>& least, const std::vector<std::size_t>& rank) {
    // Keys are never NaN: a finite minimum rounds to a number or overflows
    // to infinity. Ranks differ, so the order is total and one unstable
    // sort gives it.
    struct Keyed {
        double key;
        std::size_t rank, row;
    };
    const std::size_t n = least.size();
    std::vector<Keyed> keyed(n);
    for (std::size_t i = 0; i < n; ++i) keyed[i] = Keyed{anomaly_score(least[i], true), rank.empty() ? i : rank[i], i};
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key > b.key : a.rank < b.rank;
    });
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].row;
    return order;
}

std::vector<AnomalyScore> anomaly_rows(const std::vector<SymbolRow>& rows, Metric metric, bool rounded) {
    const std::size_t n = rows.size();
    const std::vector<double> least = least_distances(rows, metric);
    // Ties go by symbol: each row's rank in symbol order (its place among
    // equal symbols as given), or none when the symbols ascend already.
    std::vector<std::size_t> rank;
    const auto by_symbol = [&](std::size_t a, std::size_t b) { return rows[a].symbol < rows[b].symbol; };
    bool ascending = true;
    for (std::size_t i = 1; i < n && ascending; ++i) ascending = by_symbol(i - 1, i);
    if (!ascending) {
        std::vector<std::size_t> sorted(n);
        for (std::size_t i = 0; i < n; ++i) sorted[i] = i;
        std::stable_sort(sorted.begin(), sorted.end(), by_symbol);
        rank.resize(n);
        for (std::size_t r = 0; r < n; ++r) rank[sorted[r]] = r;
    }
    std::vector<AnomalyScore> out;
    out.reserve(n);
    for (std::size_t i : anomaly_order(least, rank)) {
        out.push_back(AnomalyScore{rows[i].symbol, anomaly_score(least[i], rounded)});
    }
    return out;
}

std::vector<AnomalyScore> anomaly_scores(const RevevoSpec& spec, const VectorPlan& plan, const StateMap& states) {
    return anomaly_rows(analysis_rows(spec, plan, states), spec.metric, true);
}

// k-means++ seeding. Each row keeps its distance to the nearest centroid
// chosen so far, so every new centroid costs one distance per row, taken in
// runs over the rows.
//
// When every weight is zero the next centroid is the first row equal to no
// chosen centroid. Once a zero total makes it needed, the rows equal to each
// centroid (a copy of a row) are marked, each class of equal rows once, and
// a cursor walks past the marked rows: the first unmarked row only moves
// forward, so picking it costs nothing per further centroid.
std::vector<std::vector<double>> seed_centroids(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed,
                                                std::size_t k_eff) {
    const std::size_t n = rows.size();
    std::vector<std::vector<double>> centroids;
    centroids.reserve(k_eff);
    centroids.push_back(rows[0].values);
    if (k_eff <= 1) return centroids;
    VectorSet set(metric);
    set.assign(n, [&](std::size_t i) { return std::span<const double>(rows[i].values); });
    SplitMix64 rng{seed};
    std::vector<double> nearest(n, kInf);
    std::vector<double> weights(n, 0.0);
    std::vector<double> run(VectorSet::kRun);
    std::vector<std::size_t> centroid_rows{0};  // the row each centroid copies
    centroid_rows.reserve(k_eff);
    std::optional<EqualRows> equal_rows;  // made on the first zero total
    std::size_t marked_centroids = 0;     // centroids whose equal rows are marked
    std::size_t first_unmarked = 0;
    while (centroids.size() < k_eff) {
        const std::span<const double> latest = centroids.back();
        const VectorSet::Norm latest_norm = set.norm(latest);
        // The total is +0.0 exactly when every weight is +0.0; only
        // otherwise is the sum taken, in row order.
        uint64_t weight_bits = 0;  // the bits of every weight, or-ed
        for (std::size_t begin = 0; begin < n; begin += VectorSet::kRun) {
            const std::size_t len = std::min(n - begin, VectorSet::kRun);
            set.distances(latest, latest_norm, begin, begin + len, run.data());
            const double* __restrict d = run.data();
            double* __restrict near = nearest.data() + begin;
            double* __restrict w = weights.data() + begin;
            for (std::size_t i = 0; i < len; ++i) {
                near[i] = d[i] < near[i] ? d[i] : near[i];
                w[i] = near[i] * near[i];
                weight_bits |= std::bit_cast<uint64_t>(w[i]);
            }
        }
        // A weight is a square: +0.0 (all bits clear), above it, or NaN.
        double total = 0.0;
        if (weight_bits != 0) {
            for (std::size_t i = 0; i < n; ++i) total += weights[i];
        }
        std::size_t chosen;
        if (!(total > 0.0)) {
            if (!equal_rows) equal_rows.emplace(rows);
            for (; marked_centroids < centroids.size(); ++marked_centroids) {
                equal_rows->mark_equal_to(centroid_rows[marked_centroids]);
            }
            while (first_unmarked < n && equal_rows->marked(first_unmarked)) ++first_unmarked;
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
        centroid_rows.push_back(chosen);
    }
    return centroids;
}

std::vector<Cluster> kmeans_rows(const std::vector<SymbolRow>& rows, Metric metric, uint64_t seed, uint64_t k,
                                 bool rounded) {
    std::vector<Cluster> out;
    const std::size_t n = rows.size();
    if (n == 0) return out;
    const std::size_t m = rows[0].values.size();
    const std::size_t k_eff = k == 0 ? 1 : static_cast<std::size_t>(std::min<uint64_t>(k, n));
    std::vector<std::vector<double>> centroids = seed_centroids(rows, metric, seed, k_eff);
    const std::size_t kc = centroids.size();
    VectorSet set(metric);

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> assign(n, kNone), next(n);
    // Per centroid: the member sums (m each) and the member count. Rows are
    // added in row order, so every sum is taken in the same order as a
    // separate pass per centroid would take it.
    std::vector<double> sums(kc * m);
    std::vector<std::size_t> counts(kc);
    // Under "euclid", each row keeps a bound above its distance to its
    // centroid and one below its distance to every other centroid. A
    // centroid's move widens them (the triangle inequality); while the two
    // stay apart by more than the rounding of the distances, the row's
    // centroid is the one the full comparison would pick, and its distances
    // are not taken.
    const bool pruned = euclid_prunable(rows, metric);
    const DistanceMargin margin{relative_margin(m)};
    std::vector<double> upper(pruned ? n : 0), lower(pruned ? n : 0), previous, moved(kc, 0.0);
    double most_moved = 0.0, second_moved = 0.0;
    std::size_t most_moving = 0;
    for (std::size_t iter = 0; iter < kMaxIterations; ++iter) {
        set.assign(kc, [&](std::size_t j) { return std::span<const double>(centroids[j]); });
        // Each row's centroid depends on that row alone.
        if (!pruned) {
            rows_on_pool(n, kc, [&](std::size_t i, double* run) { next[i] = set.nearest(rows[i].values, run); });
        } else {
            rows_on_pool(n, kc, [&](std::size_t i, double* run) {
                if (iter > 0) {
                    const std::size_t a = assign[i];
                    double up = margin.up(upper[i] + moved[a]);
                    const double down = margin.down(lower[i] - (a == most_moving ? second_moved : most_moved));
                    if (margin.up(up) >= margin.down(down)) {
                        up = margin.up(row_distance(metric, rows[i].values, centroids[a]));
                    }
                    if (margin.up(up) < margin.down(down)) {
                        next[i] = a;
                        upper[i] = up;
                        lower[i] = down;
                        return;
                    }
                }
                double least = 0.0, second = 0.0;
                next[i] = set.nearest_two(rows[i].values, run, least, second);
                upper[i] = margin.up(least);
                lower[i] = margin.down(second);
            });
        }
        const bool changed = next != assign;
        assign.swap(next);
        if (!changed) break;
        if (pruned) previous.assign(sums.size(), 0.0);
        for (std::size_t j = 0; pruned && j < kc; ++j) std::copy(centroids[j].begin(), centroids[j].end(), previous.begin() + j * m);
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
        if (!pruned) continue;
        most_moved = second_moved = 0.0;
        most_moving = 0;
        for (std::size_t j = 0; j < kc; ++j) {
            moved[j] = margin.up(row_distance(metric, std::span<const double>(previous).subspan(j * m, m), centroids[j]));
            if (moved[j] > most_moved) {
                second_moved = most_moved;
                most_moved = moved[j];
                most_moving = j;
            } else if (moved[j] > second_moved) {
                second_moved = moved[j];
            }
        }
    }

    std::vector<Cluster> by_centroid(kc);
    for (std::size_t i = 0; i < n; ++i) by_centroid[assign[i]].members.push_back(rows[i].symbol);
    for (std::size_t j = 0; j < kc; ++j) {
        Cluster& cl = by_centroid[j];
        if (cl.members.empty()) continue;
        cl.centroid.reserve(centroids[j].size());
        for (double x : centroids[j]) cl.centroid.push_back(rounded ? round_to_1e8(x) : x);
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
