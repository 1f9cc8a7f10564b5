/*
 * Words two hints about a spec's indicators from what the type registry holds. For a type name, it
 * ranks registered names and aliases by edit distance and offers the nearest. For a registered
 * type, it looks for an output field the type does not have and lists those it has. The two
 * functions do not depend on each other, and neither changes the spec.
 */
#include "revevo/spec_hints.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

#include "zorvik/factory.h"

namespace revevo {
namespace {

// The longest type name, in bytes (ZORVIK_TYPE holds every name to 26).
constexpr std::size_t kLongestName = 26;

// The cast comes first because std::tolower is undefined for a negative char, which a byte above
// 0x7f can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The edit distance of a and b, case ignored, with a swap of two neighbours
// one edit.
std::size_t distance(std::string_view a, std::string_view b) {
    const std::size_t n = b.size();
    // Three rows suffice: while row i is filled, prev is row i - 1 and before is row i - 2, which
    // only the swap needs.
    std::vector<std::size_t> before(n + 1), prev(n + 1), cur(n + 1);
    for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            // Against "Rsi", "Ris" costs 1 by this step, not the 2 of two replacements.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        std::swap(before, prev);
        std::swap(prev, cur);
    }
    return prev[n];
}

}  // namespace

std::string type_suggestion(std::string_view name) {
    struct Near {
        std::size_t d;
        std::string_view name;
    };
    // Up to a quarter of the name's letters (at least one, at most three) may
    // differ; a name longer than every registered one by more is near none.
    const std::size_t limit = std::clamp<std::size_t>(name.size() / 4, 1, 3);
    // The distance is at least the difference in length, so such a name could match nothing and
    // the table work is spared.
    if (name.size() > kLongestName + limit) return {};
    std::vector<Near> near;
    auto consider = [&](std::string_view candidate) {
        const std::size_t d = distance(name, candidate);
        if (d <= limit) near.push_back({d, candidate});
    };
    for (const auto& t : zorvik::registered_types()) consider(t.name);
    for (const auto& a : zorvik::aliases()) consider(a.alias);
    if (near.empty()) return {};
    std::sort(near.begin(), near.end(), [](const Near& x, const Near& y) {
        return x.d != y.d ? x.d < y.d : x.name < y.name;
    });
    const std::size_t best = near.front().d;
    std::string out = "; did you mean ";
    std::size_t shown = 0;
    for (const Near& n : near) {
        // The list is sorted by distance, so the first worse one ends it; equal ones come in name
        // order, three at most.
        if (n.d != best || shown == 3) break;
        if (shown > 0) out += " or ";
        out += n.name;
        ++shown;
    }
    out += "? (type names are case-sensitive)";
    return out;
}

std::optional<std::string> unknown_output(const RevevoSpec& spec) {
    for (const Feature& f : spec.features) {
        if (f.is_price() || !f.field) continue;
        const zorvik::RegisteredType* t = zorvik::find_type(f.name);
        if (t == nullptr) continue;
        const zorvik::Facts& facts = *t->facts;
        const std::size_t n = facts.output_count();
        bool known = false;
        // Case counts here: "Upper" does not match an output "upper".
        for (std::size_t i = 0; i < n; ++i) known = known || *f.field == facts.outputs[i];
        if (known) continue;
        std::string text = "bad spec: feature " + feature_key(f) + ": \"" + *f.field + "\" is not an output of " +
                           f.name;
        if (n == 0) return text + ", which has none (leave \"field\" out)";
        text += "; its outputs are ";
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) text += ", ";
            text += '"';
            text += facts.outputs[i];
            text += '"';
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace revevo
