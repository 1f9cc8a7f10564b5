// Every parameter's documented range is the one the constructor checks.
//
// The limits in each parameter's `meaning` (the text docs/indicators.md
// shows) are read as conditions on the parameter values: "1 to MAX_PERIOD",
// "> 0", "at least 2", "below slow", "in (0, 1]", "strictly between 0 and 1",
// "even", "3 * lag + 2 or more", "period times bins at most MAX_PERIOD",
// "alpha + beta < 1", and "refused when PHRASE" for a refusal that is no bound
// on the value alone (the refusal's text holds PHRASE). Starting from the
// type's contract row (tests/contract/), each parameter in turn takes a set of
// probe values and the values on both sides of every documented bound between
// them; the build must succeed exactly where the documented conditions hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Arithmetic over the parameters by name: numbers, names, MAX_PERIOD,
// + - * / ^, parentheses, "times" for *, and a number written before a name
// or a parenthesis multiplying it ("2 lag").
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
        auto v = product();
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
// empty lhs standing for the parameter the text describes.
struct Condition {
    std::size_t param;
    std::string lhs, rel, rhs;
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
            {" <= ", "<="}, {" >= ", ">="}, {" < ", "<"}, {" > ", ">"}};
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
    for (const Condition& c : d.conditions) {
        double l = c.lhs.empty() ? v[c.param] : *Expr(c.lhs, f, v).value();
        if (c.rel == "even") {
            if (std::fmod(l, 2.0) != 0.0) return false;
            continue;
        }
        double r = *Expr(c.rhs, f, v).value();
        bool ok = c.rel == ">=" ? l >= r : c.rel == ">" ? l > r : c.rel == "<=" ? l <= r : l < r;
        if (!ok) return false;
    }
    return true;
}

// Doubles in their numeric order as integers, for bisecting between two.
int64_t ordered(double x) {
    int64_t i = std::bit_cast<int64_t>(x);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}
double from_ordered(int64_t i) {
    return std::bit_cast<double>(i < 0 ? std::numeric_limits<int64_t>::min() - i : i);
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
                double in = base[i], out = p;
                if (integral) {
                    // (above 2^53 the neighbours are the adjacent doubles)
                    for (double mid; (mid = std::trunc(in + (out - in) / 2)) != in && mid != out;)
                        (admits(with(mid)) ? in : out) = mid;
                } else {
                    int64_t a = ordered(in), b = ordered(out);
                    while (a < b ? b - 1 > a : a - 1 > b) {
                        int64_t mid = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
                        (admits(with(from_ordered(mid))) ? a : b) = mid;
                    }
                    in = from_ordered(a);
                    out = from_ordered(b);
                }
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

}  // namespace
}  // namespace zorvik
