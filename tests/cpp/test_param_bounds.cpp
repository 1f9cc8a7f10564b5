// Every parameter's documented range is the one the constructor checks.
//
// The limits in each parameter's `meaning` (the text docs/indicators.md
// shows) are read as conditions on the parameter values: "1 to MAX_PERIOD",
// "> 0", "at least 2", "below slow", "in (0, 1]", "strictly between 0 and 1",
// "even", "3 * lag + 2 or more", "period times bins at most MAX_PERIOD",
// "alpha + beta < 1", "cos(4 pi a / b) >= 0 or cos(4 pi a / b) = -1", and
// "refused when PHRASE" for a refusal that is no bound on the value alone (the
// refusal's text holds PHRASE). Starting from the type's contract row
// (tests/contract/), each parameter in turn takes a set of probe values and
// the values on both sides of every documented bound between them; the build
// must succeed exactly where the documented conditions hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/period.h"

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace zorvik {
namespace {

// The parameters of each contract row: the numbers after the type name, up to
// the first flag.
std::map<std::string, std::vector<double>> row_params() {
    std::map<std::string, std::vector<double>> rows;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZV_SOURCE_DIR) / "tests" / "contract")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line, name, w;
        while (std::getline(in, line)) {
            std::istringstream words(line.substr(0, line.find('#')));
            if (!(words >> name)) continue;
            std::vector<double>& p = rows[name];
            while (words >> w && w[0] != '!') p.push_back(std::stod(w));
        }
    }
    return rows;
}

// Arithmetic over the parameters by name: numbers, names, MAX_PERIOD, pi,
// + - * / ^, a leading minus, cos(...), parentheses, "times" for *, and a
// number written before a name or a parenthesis multiplying it ("2 lag").
class Expr {
public:
    Expr(std::string_view text, const Facts& facts, const std::vector<double>& values)
        : s_(text), facts_(facts), values_(values) {}

    // The value, or nothing when the text is not an expression of this kind.
    std::optional<double> value() {
        auto v = sum();
        skip();
        if (!v || pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void skip() {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }
    bool eat(std::string_view op) {
        skip();
        if (s_.substr(pos_, op.size()) != op) return false;
        // a word operator must end at a word boundary
        if (std::isalpha(static_cast<unsigned char>(op[0])) && pos_ + op.size() < s_.size() &&
            (std::isalnum(static_cast<unsigned char>(s_[pos_ + op.size()])) || s_[pos_ + op.size()] == '_'))
            return false;
        pos_ += op.size();
        return true;
    }
    std::optional<double> sum() {
        std::optional<double> v;
        if (eat("-")) {
            if ((v = product())) *v = -*v;
        } else {
            v = product();
        }
        while (v) {
            if (eat("+")) {
                auto r = product();
                if (!r) return std::nullopt;
                *v += *r;
            } else if (eat("-")) {
                auto r = product();
                if (!r) return std::nullopt;
                *v -= *r;
            } else {
                break;
            }
        }
        return v;
    }
    std::optional<double> product() {
        auto v = power();
        while (v) {
            std::size_t at = pos_;
            if (eat("*") || eat("times")) {
                auto r = power();
                if (!r) return std::nullopt;
                *v *= *r;
            } else if (eat("/")) {
                auto r = power();
                if (!r) return std::nullopt;
                *v /= *r;
            } else if (auto r = power()) {  // "2 lag", "2 (x + 1)"
                *v *= *r;
            } else {
                pos_ = at;
                break;
            }
        }
        return v;
    }
    std::optional<double> power() {
        auto v = atom();
        if (v && eat("^")) {
            auto e = atom();
            if (!e) return std::nullopt;
            return std::pow(*v, *e);
        }
        return v;
    }
    std::optional<double> atom() {
        skip();
        std::size_t at = pos_;
        if (eat("(")) {
            auto v = sum();
            if (v && eat(")")) return v;
            pos_ = at;
            return std::nullopt;
        }
        std::size_t end = pos_;
        if (end < s_.size() && std::isdigit(static_cast<unsigned char>(s_[end]))) {
            while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '.')) ++end;
            double v = std::stod(std::string(s_.substr(pos_, end - pos_)));
            pos_ = end;
            return v;
        }
        while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) ++end;
        std::string_view word = s_.substr(pos_, end - pos_);
        if (word.empty()) return std::nullopt;
        if (word == "MAX_PERIOD") {
            pos_ = end;
            return static_cast<double>(MAX_PERIOD);
        }
        if (word == "pi") {
            pos_ = end;
            return 3.141592653589793;
        }
        if (word == "cos") {
            pos_ = end;
            skip();
            if (pos_ < s_.size() && s_[pos_] == '(')
                if (auto v = atom()) return std::cos(*v);
            pos_ = at;
            return std::nullopt;
        }
        for (std::size_t i = 0; i < facts_.param_count(); ++i)
            if (word == facts_.params[i].name) {
                pos_ = end;
                return values_[i];
            }
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    const Facts& facts_;
    const std::vector<double>& values_;
};

// One documented condition: `lhs rel rhs` over the parameter values, an
// empty lhs standing for the parameter the text describes; or, when `any`
// holds alternatives, that one of them holds.
struct Condition {
    std::size_t param;
    std::string lhs, rel, rhs;
    std::vector<Condition> any = {};
};

// A parameter's documented conditions, and the phrases of the refusals it
// announces.
struct Documented {
    std::vector<Condition> conditions;
    std::vector<std::string> refusals;
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// The meaning cut at ", " and "; " outside brackets.
std::vector<std::string> segments(std::string_view meaning) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (std::size_t i = 0; i < meaning.size(); ++i) {
        char c = meaning[i];
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        if (depth == 0 && (c == ',' || c == ';') && i + 1 < meaning.size() && meaning[i + 1] == ' ') {
            out.push_back(trim(cur));
            cur.clear();
            ++i;
            continue;
        }
        cur += c;
    }
    out.push_back(trim(cur));
    return out;
}

// The segment without the parenthesised remarks that are no expression
// ("(0 allowed)", "(oldest)").
std::string without_remarks(const std::string& seg, const Facts& facts, const std::vector<double>& values) {
    std::string out;
    for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] == '(') {
            int depth = 0;
            std::size_t j = i;
            for (; j < seg.size(); ++j) {
                if (seg[j] == '(') ++depth;
                if (seg[j] == ')' && --depth == 0) break;
            }
            if (j < seg.size() && !Expr(std::string_view(seg).substr(i, j - i + 1), facts, values).value()) {
                i = j;
                continue;
            }
        }
        out += seg[i];
    }
    return trim(out);
}

class Reader {
public:
    Reader(const Facts& f, const std::vector<double>& v) : facts_(f), values_(v) {}

    bool expr(const std::string& s) const { return Expr(s, facts_, values_).value().has_value(); }

    // Reads one segment into `out`; false when it states no condition.
    bool clause(std::size_t param, const std::string& seg, std::vector<Condition>& out) const {
        static const std::pair<const char*, const char*> kPrefix[] = {
            {">= ", ">="}, {"> ", ">"}, {"<= ", "<="}, {"< ", "<"}, {"at least ", ">="},
            {"at most ", "<="}, {"up to ", "<="}, {"above ", ">"}, {"below ", "<"}};
        static const std::pair<const char*, const char*> kInfix[] = {
            {" at most ", "<="}, {" at least ", ">="}, {" below ", "<"}, {" above ", ">"},
            {" <= ", "<="}, {" >= ", ">="}, {" < ", "<"}, {" > ", ">"}, {" = ", "=="}};
        if (seg == "even") return out.push_back({param, "", "even", ""}), true;
        if (seg == "any i32" || seg == "any u32") return true;
        if (starts_with(seg, "strictly between ")) {
            std::string rest = seg.substr(17);
            std::size_t a = rest.find(" and ");
            if (a != std::string::npos && expr(rest.substr(0, a)) && expr(rest.substr(a + 5))) {
                out.push_back({param, "", ">", rest.substr(0, a)});
                out.push_back({param, "", "<", rest.substr(a + 5)});
                return true;
            }
        }
        if (starts_with(seg, "in ") && seg.size() > 5 && (seg[3] == '(' || seg[3] == '[') &&
            (seg.back() == ')' || seg.back() == ']')) {
            std::string inner = seg.substr(4, seg.size() - 5);
            std::size_t c = inner.find(", ");
            if (c != std::string::npos && expr(inner.substr(0, c)) && expr(inner.substr(c + 2))) {
                out.push_back({param, "", seg[3] == '(' ? ">" : ">=", inner.substr(0, c)});
                out.push_back({param, "", seg.back() == ')' ? "<" : "<=", inner.substr(c + 2)});
                return true;
            }
        }
        if (std::size_t to = seg.find(" to "); to != std::string::npos) {
            std::string lo = seg.substr(0, to), hi = seg.substr(to + 4);
            if (expr(lo) && expr(hi)) {
                out.push_back({param, "", ">=", lo});
                out.push_back({param, "", "<=", hi});
                return true;
            }
        }
        if (seg.size() > 8 && seg.compare(seg.size() - 8, 8, " or more") == 0 && expr(seg.substr(0, seg.size() - 8)))
            return out.push_back({param, "", ">=", seg.substr(0, seg.size() - 8)}), true;
        for (auto [word, rel] : kPrefix)
            if (starts_with(seg, word) && expr(seg.substr(std::string_view(word).size())))
                return out.push_back({param, "", rel, seg.substr(std::string_view(word).size())}), true;
        for (auto [word, rel] : kInfix)
            if (std::size_t at = seg.find(word); at != std::string::npos) {
                std::string l = seg.substr(0, at), r = seg.substr(at + std::string_view(word).size());
                if (expr(l) && expr(r)) return out.push_back({param, l, rel, r}), true;
            }
        if (std::size_t o = seg.find(" or "); o != std::string::npos) {
            Condition either{param, "", "", ""};
            if (clause(param, seg.substr(0, o), either.any) && clause(param, seg.substr(o + 4), either.any))
                return out.push_back(std::move(either)), true;
        }
        if (std::size_t a = seg.find(" and "); a != std::string::npos) {
            std::vector<Condition> both;
            if (clause(param, seg.substr(0, a), both) && clause(param, seg.substr(a + 5), both)) {
                out.insert(out.end(), both.begin(), both.end());
                return true;
            }
        }
        return false;
    }

    Documented read() const {
        Documented d;
        for (std::size_t i = 0; i < facts_.param_count(); ++i)
            for (const std::string& raw : segments(facts_.params[i].meaning)) {
                if (starts_with(raw, "refused when ")) {
                    d.refusals.push_back(without_remarks(raw.substr(13), facts_, values_));
                    continue;
                }
                if (!clause(i, raw, d.conditions)) clause(i, without_remarks(raw, facts_, values_), d.conditions);
            }
        return d;
    }

private:
    const Facts& facts_;
    const std::vector<double>& values_;
};

bool holds(const Facts& f, const Condition& c, const std::vector<double>& v) {
    if (!c.any.empty())
        return std::any_of(c.any.begin(), c.any.end(), [&](const Condition& a) { return holds(f, a, v); });
    double l = c.lhs.empty() ? v[c.param] : *Expr(c.lhs, f, v).value();
    if (c.rel == "even") return std::fmod(l, 2.0) == 0.0;
    double r = *Expr(c.rhs, f, v).value();
    if (c.rel == "==") return l == r;
    return c.rel == ">=" ? l >= r : c.rel == ">" ? l > r : c.rel == "<=" ? l <= r : l < r;
}

// Whether the documented conditions, and the reader of each position, admit
// these values. The reader's range is not applied at position `own`, whose
// text states its own lower bound (which must then be the reader's or above).
bool admitted(const Facts& f, const Documented& d, const std::vector<double>& v, std::size_t own) {
    for (std::size_t i = 0; i < f.param_count(); ++i) {
        double x = v[i];
        if (i == own) continue;
        bool integral = x == std::trunc(x);
        switch (f.params[i].kind) {
            case ParamKind::Int: if (!(x >= 1.0 && integral)) return false; break;
            case ParamKind::I32: if (!(integral && x >= -2147483648.0 && x <= 2147483647.0)) return false; break;
            case ParamKind::U32: if (!(integral && x >= 0.0 && x <= 4294967295.0)) return false; break;
            case ParamKind::Float: if (!std::isfinite(x)) return false; break;
        }
    }
    return std::all_of(d.conditions.begin(), d.conditions.end(), [&](const Condition& c) { return holds(f, c, v); });
}

// Doubles in their numeric order as integers, for bisecting between two.
int64_t ordered(double x) {
    int64_t i = std::bit_cast<int64_t>(x);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}
double from_ordered(int64_t i) {
    return std::bit_cast<double>(i < 0 ? std::numeric_limits<int64_t>::min() - i : i);
}

// The two neighbours, the first admitted and the second not, that a documented
// bound between `in` (admitted) and `out` (not) falls between.
template <class Admits>
std::pair<double, double> bound_between(double in, double out, bool integral, Admits admits) {
    if (integral) {
        // (above 2^53 the neighbours are the adjacent doubles)
        for (double mid; (mid = std::trunc(in + (out - in) / 2)) != in && mid != out;) (admits(mid) ? in : out) = mid;
        return {in, out};
    }
    int64_t a = ordered(in), b = ordered(out);
    while (a < b ? b - 1 > a : a - 1 > b) {
        int64_t mid = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
        (admits(from_ordered(mid)) ? a : b) = mid;
    }
    return {from_ordered(a), from_ordered(b)};
}

std::vector<double> probe_values(ParamKind k) {
    const double max = static_cast<double>(MAX_PERIOD);
    switch (k) {
        case ParamKind::Int: return {-1, 0, 1, 2, 3, 4, 5, 8, max, max + 1, 2097152, 2097153, 1e12, 1e20};
        case ParamKind::I32: return {-2147483649.0, -2147483648.0, -1, 0, 1, 2147483647.0, 2147483648.0};
        case ParamKind::U32: return {0, 1, 2, 4, 5, 4294967295.0, 4294967296.0};
        case ParamKind::Float: return {-1e300, -2, -1, -0.5, 0, 1e-300, 0.25, 0.5, 1, 1.5, 2, 3, 100, 1e300};
    }
    return {};
}

std::string show(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(17);
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
    return o.str();
}

// The reading of the texts, on the forms the types use.
TEST(ParamBounds, TextsReadAsConditions) {
    struct Case {
        const char* a;  // meaning of parameter "a" (int unless float_a)
        const char* b;  // meaning of parameter "b" (int)
        bool float_a;
        std::vector<double> values;
        bool admitted;
    };
    const Case cases[] = {
        {"closes in the window, 1 to MAX_PERIOD", "", false, {16777216}, true},
        {"closes in the window, 1 to MAX_PERIOD", "", false, {16777217}, false},
        {"closes in the window, even, 2 to MAX_PERIOD", "", false, {5}, false},
        {"fast period, 1 to MAX_PERIOD, below b", "slow period", false, {4, 5}, true},
        {"fast period, 1 to MAX_PERIOD, below b", "slow period", false, {5, 5}, false},
        {"bars, a times b at most MAX_PERIOD", "bins, >= 1", false, {8388608, 2}, true},
        {"bars, a times b at most MAX_PERIOD", "bins, >= 1", false, {8388609, 2}, false},
        {"pairs, 2 * b + 4 or more; a times (b + 1)^2 at most MAX_PERIOD", "lags, at least 1", false, {6, 1}, true},
        {"pairs, 2 * b + 4 or more; a times (b + 1)^2 at most MAX_PERIOD", "lags, at least 1", false, {5, 1}, false},
        {"share, in (0, 1]", "", true, {1}, true},
        {"share, in (0, 1]", "", true, {0}, false},
        {"level, strictly between 0 and 1", "", true, {1}, false},
        {"width, > 0 (1095 for 8 hours)", "", true, {-1}, false},
        {"centre, 0 (oldest) to 1 (newest)", "", true, {1.5}, false},
        {"closes, 1 to MAX_PERIOD; a close <= 0 gives no value", "", false, {3}, true},
        {"weight, >= 0, a + b < 1", "", true, {0.5, 1}, false},
        {"width, cos(4 pi a / b) >= 0 or cos(4 pi a / b) = -1 (unstable otherwise)", "period", true, {0.5, 2}, true},
        {"width, cos(4 pi a / b) >= 0 or cos(4 pi a / b) = -1 (unstable otherwise)", "period", true, {0.45, 2}, false},
        {"width, cos(4 pi a / b) >= 0 or cos(4 pi a / b) = -1 (unstable otherwise)", "period", true, {0.2, 2}, true},
    };
    for (const Case& c : cases) {
        Facts f{};
        f.params[0] = {c.float_a ? ParamKind::Float : ParamKind::Int, "a", c.a};
        if (*c.b) f.params[1] = {ParamKind::Int, "b", c.b};
        if (c.values.size() > f.param_count()) f.params[1] = {ParamKind::Int, "b", "any"};
        const Documented d = Reader(f, c.values).read();
        EXPECT_EQ(admitted(f, d, c.values, kMaxParams), c.admitted) << c.a << " / " << c.b << ": " << show(c.values);
    }
    // A lower bound below the reader's admits the value: the probe then finds
    // the reader's refusal.
    Facts f{};
    f.params[0] = {ParamKind::Int, "lags", "lagged differences, >= 0 (0 allowed)"};
    EXPECT_TRUE(admitted(f, Reader(f, {0}).read(), {0}, 0));
    f.params[0] = {ParamKind::Float, "sigma", "width, > 0; refused when every weight is zero (sigma far above period)"};
    EXPECT_EQ(Reader(f, {1}).read().refusals, std::vector<std::string>{"every weight is zero"});
}

TEST(ParamBounds, EveryDocumentedBoundIsTheConstructors) {
    const auto rows = row_params();
    std::vector<std::string> faults;
    std::size_t probes = 0;
    for (const RegisteredType& t : registered_types()) {
        const Facts& f = *t.facts;
        const std::size_t n = f.param_count();
        auto row = rows.find(std::string(t.name));
        if (n == 0 || row == rows.end() || row->second.size() < n) continue;
        const std::vector<double> base(row->second.begin(), row->second.begin() + static_cast<std::ptrdiff_t>(n));
        const Documented doc = Reader(f, base).read();
        auto admits = [&](const std::vector<double>& v, std::size_t own = kMaxParams) {
            return admitted(f, doc, v, own);
        };
        if (!admits(base)) {
            faults.push_back(std::string(t.name) + "(" + show(base) + "): the contract row is outside the documented range");
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            auto with = [&](double x) {
                std::vector<double> v = base;
                v[i] = x;
                return v;
            };
            const bool integral = f.params[i].kind != ParamKind::Float;
            const bool own_lower_bound = std::any_of(doc.conditions.begin(), doc.conditions.end(), [&](const Condition& c) {
                return c.param == i && c.lhs.empty() && (c.rel == ">" || c.rel == ">=");
            });
            std::vector<double> values;
            for (double p : probe_values(f.params[i].kind)) {
                values.push_back(p);
                if (admits(with(p))) continue;
                // the documented bound between the row's value and p: both sides
                auto [in, out] = bound_between(base[i], p, integral, [&](double x) { return admits(with(x)); });
                values.push_back(in);
                values.push_back(out);
            }
            for (double x : values) {
                const std::vector<double> v = with(x);
                const bool want = admits(v, own_lower_bound ? i : kMaxParams) && std::isfinite(x);
                auto r = build_indicator(t.name, v);
                ++probes;
                if (r.ok() == want) continue;
                std::string text = r.ok() ? "" : r.error().text();
                bool announced = std::any_of(doc.refusals.begin(), doc.refusals.end(),
                                             [&](const std::string& p) { return text.find(p) != std::string::npos; });
                if (!r.ok() && announced) continue;
                faults.push_back(std::string(t.name) + "(" + show(v) + ") #" + std::to_string(i) + " `" +
                                 f.params[i].name + "` (\"" + f.params[i].meaning + "\"): " +
                                 (r.ok() ? "accepted, though the text excludes it" : "refused: " + text));
            }
        }
    }
    std::ostringstream all;
    for (const std::string& s : faults) all << "\n  " << s;
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << probes << " probes disagree:" << all.str();
    EXPECT_GT(probes, 5000u);
}

// BandpassFilter's bandwidth limit turns with the period: below period 4 the
// bandwidths it takes come in several stretches and single points. For each
// period, every bandwidth k / 64 from 0 to 1 (a grid holding every multiple of
// period / 8 there) is built, and wherever the documented condition changes
// between neighbours it is bisected to its bound, which is built with the
// values either side.
TEST(ParamBounds, BandpassBandwidthAtEveryBound) {
    const RegisteredType* t = find_type("BandpassFilter");
    ASSERT_NE(t, nullptr);
    const Facts& f = *t->facts;
    const Documented doc = Reader(f, {20, 0.25}).read();
    ASSERT_TRUE(doc.refusals.empty()) << "the bandwidth's limit is a condition, not an announced refusal";
    const struct {
        double period;
        std::size_t bounds;
    } cases[] = {{1, 10}, {2, 6}, {3, 4}, {5, 2}, {8, 2}, {20, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("period " + std::to_string(static_cast<int>(c.period)));
        auto admits = [&](double bw) { return admitted(f, doc, {c.period, bw}, kMaxParams); };
        std::vector<double> values;
        std::size_t bounds = 0;
        for (int k = 0; k <= 64; ++k) {
            const double x = k / 64.0;
            values.push_back(x);
            const double prev = (k - 1) / 64.0;
            if (k == 0 || admits(prev) == admits(x)) continue;
            ++bounds;
            auto [in, out] = admits(prev) ? bound_between(prev, x, false, admits) : bound_between(x, prev, false, admits);
            for (double v : {in, out}) {
                values.push_back(v);
                values.push_back(std::nextafter(v, v == in ? 2 * in - out : 2 * out - in));
            }
        }
        EXPECT_EQ(bounds, c.bounds);
        for (double bw : values) {
            auto r = build_indicator("BandpassFilter", std::vector<double>{c.period, bw});
            EXPECT_EQ(r.ok(), admits(bw)) << std::setprecision(17) << "bandwidth " << bw << ": "
                                          << (r.ok() ? "accepted" : r.error().text());
        }
    }
}

// The condition is evaluated in double precision, as the page says: a
// cosine that rounds to -1.0 passes, one that rounds to just below 0 does not.
TEST(ParamBounds, BandpassConditionInDoublePrecision) {
    const struct {
        double period, bandwidth;
        bool accepted;
    } cases[] = {{1, 0.2500000005, true}, {2, 0.5000000011, true}, {4, 0.9999999999, true}, {1, 0.375, false}};
    for (const auto& c : cases) {
        auto r = build_indicator("BandpassFilter", std::vector<double>{c.period, c.bandwidth});
        EXPECT_EQ(r.ok(), c.accepted) << std::setprecision(17) << c.period << ", " << c.bandwidth;
    }
}

}  // namespace
}  // namespace zorvik
