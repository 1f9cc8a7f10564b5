// States saved and restored: every registered type continues bit for bit
// from a restored state, a damaged state is refused without harm, and a
// whole engine comes back from its snapshot answering every command as the
// original does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "revevo/engine.h"
#include "revevo/live.h"
#include "revevo/revevo.h"
#include "revevo/snapshot.h"
#include "series_call.h"
#include "tick_series.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {
namespace {

using Step = FullStep;

struct Seen {
    std::optional<double> value;
    std::vector<double> outputs;
};

Seen step(StreamingIndicator& ind, const Step& st) {
    Seen s;
    s.value = ind.update(step_input(st));
    for (const OutputPair& p : ind.outputs()) s.outputs.push_back(p.value);
    return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const Seen& a, const Seen& b) {
    if (a.value.has_value() != b.value.has_value() || a.outputs.size() != b.outputs.size()) return false;
    if (a.value && !same_bits(*a.value, *b.value)) return false;
    for (std::size_t i = 0; i < a.outputs.size(); ++i)
        if (!same_bits(a.outputs[i], b.outputs[i])) return false;
    return true;
}

std::string saved(const StreamingIndicator& ind) {
    std::string bytes;
    fields::Writer w(bytes);
    ind.save_state(w);
    return bytes;
}

IndicatorPtr restored(const contract::Row& row, const std::string& bytes, std::string* error = nullptr) {
    IndicatorPtr fresh = std::move(build_indicator(row.name, row.params)).value();
    fields::Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (!fresh->load_state(r) || r.remaining() != 0) {
        if (error != nullptr) *error = r.ok() ? "bytes left over" : r.error();
        return nullptr;
    }
    return fresh;
}

// Saved after step k of a series (at the first steps, around the warm-up and
// then every so often), restored into a fresh indicator and stepped on: every
// later value and output is the uninterrupted run's, bit for bit. The saved
// bytes of the restored indicator are the original's too.
void continues_identically(const std::vector<Step>& data, const char* what) {
    for (const RegisteredType& t : registered_types()) {
        auto it = contract::rows().find(std::string(t.name));
        if (it == contract::rows().end()) continue;
        const contract::Row& row = it->second;
        SCOPED_TRACE(std::string(what) + " " + row.where + " " + row.name);
        [&] {
            IndicatorPtr ind = std::move(build_indicator(row.name, row.params)).value();
            const std::size_t warmup = ind->warmup_period();
            std::vector<Seen> straight;
            std::vector<std::string> states;
            for (const Step& st : data) {
                straight.push_back(step(*ind, st));
                states.push_back(saved(*ind));
            }
            std::vector<std::size_t> points = {0, 1, 2, warmup - 1, warmup, warmup + 1};
            for (std::size_t k = 5; k < data.size(); k += 53) points.push_back(k);
            for (std::size_t k : points) {
                if (k + 1 >= data.size()) continue;
                std::string error;
                IndicatorPtr back = restored(row, states[k], &error);
                ASSERT_TRUE(back) << "restore after step " << k << ": " << error;
                ASSERT_EQ(saved(*back), states[k]) << "after step " << k;
                for (std::size_t i = k + 1; i < data.size(); ++i)
                    ASSERT_TRUE(same(step(*back, data[i]), straight[i]))
                        << "saved after step " << k << ", differs at step " << i;
            }
        }();
    }
}

TEST(State, EveryTypeContinuesBitForBitFromARestoredState) {
    continues_identically(contract_series<Step>(700), "contract series");
    continues_identically(tick_series<Step>(700), "tick series");
}

// Every prefix of a state (and the state with a byte too many) is refused
// with a reason; nothing crashes or reads out of bounds on the way.
TEST(State, TruncatedOrLongerStatesAreRefused) {
    const std::vector<Step> data = contract_series<Step>(300);
    for (const RegisteredType& t : registered_types()) {
        auto it = contract::rows().find(std::string(t.name));
        if (it == contract::rows().end()) continue;
        const contract::Row& row = it->second;
        SCOPED_TRACE(row.where + " " + row.name);
        IndicatorPtr ind = std::move(build_indicator(row.name, row.params)).value();
        for (const Step& st : data) ind->update(step_input(st));
        const std::string bytes = saved(*ind);
        const std::size_t stride = bytes.size() / 64 + 1;
        for (std::size_t n = 0; n < bytes.size(); n += stride) {
            std::string error;
            EXPECT_FALSE(restored(row, bytes.substr(0, n), &error)) << "prefix of " << n << " bytes";
            EXPECT_FALSE(error.empty());
        }
        EXPECT_FALSE(restored(row, bytes + '\0'));
    }
}

// States forged from saved ones: one declared field set to a value that no
// stepping reaches and that a later step could misuse (an extreme read from
// an empty window, a count past its window or period, a phase out of range,
// a day no bar time falls on). Each restore is refused by that field's check.
TEST(State, ForgedFieldsAreRefusedByTheirChecks) {
    const std::vector<Step> data = contract_series<Step>(60);
    constexpr uint64_t kTooMany = fields::kMostSteps + 1;
    constexpr auto kFarDay = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // `at`: the field's byte offset from the state's start (>= 0) or end
    // (< 0). A state is the type's fields, then the count of outputs shown
    // and a double per output; an integer takes 8 bytes, a flag 1.
    const struct {
        const char* name;
        std::vector<double> params;
        std::size_t steps;
        long at;
        int width;
        uint64_t value;
        const char* says;
    } cases[] = {
        {"TdSetup", {4, 9}, 60, -24, 8, kTooMany, "setup counts no run of bars makes"},  // buy, sell
        {"TdSequential", {4, 9, 2, 13}, 60, -40, 8, 3, "countdown counts or direction out of range"},  // direction
        {"TdDWave", {3}, 60, -16, 8, 3, "a wave count or swing kind out of range"},                   // last swing
        {"InitialBalance", {12}, 5, -49, 8, 13, "an opening count beyond its period"},  // count, high, low, complete
        {"ThreeLineBreak", {3}, 0, -17, 1, 1, "line closes unlike the start"},          // started, direction
        {"NewPriceLines", {2}, 0, -24, 8, 3, "runs of closes no series makes"},         // up run, down run
        {"TimeBasedStop", {20}, 5, -16, 8, 21, "a bar count beyond the holding period"},
        {"ModifiedMaStop", {10}, 0, -48, 8, 10, "a seed count unlike the average"},  // seed count, stop side
        {"ElderSafeZone", {10, 2.5}, 0, 24, 8, 1, "a count of penetrations unlike the window"},  // length, count, sum
        {"Vortex", {14}, 60, -32, 8, 15, "a count of true ranges unlike the window"},
        {"AverageDailyRange", {5, -1333}, 60, -32, 8, kFarDay, "a day no bar time falls on"},  // day, high, low
        {"BipowerVariation", {20}, 60, -34, 8, 20, "pair counts unlike the window"},  // since re-sum, pairs, returns
        {"BetterVolume", {20}, 0, -16, 8, 19, "a bar count unlike the windows"},
        {"Kvo", {34, 55}, 60, -16, 8, 2, "a trend other than -1, 0 or +1"},
        {"TurnOfMonth", {2, 3, 0}, 60, 1, 8, kFarDay, "a session day no bar time falls on"},  // after its flag
        {"SeasonalZScore", {0}, 60, -400, 8, kTooMany, "more returns of an hour than a series holds"},  // hour 23
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        contract::Row row;
        row.name = c.name;
        row.params = c.params;
        IndicatorPtr ind = std::move(build_indicator(row.name, row.params)).value();
        for (std::size_t i = 0; i < c.steps; ++i) ind->update(step_input(data[i]));
        std::string bytes = saved(*ind);
        ASSERT_TRUE(restored(row, bytes));
        const std::size_t at =
            c.at >= 0 ? static_cast<std::size_t>(c.at) : bytes.size() - static_cast<std::size_t>(-c.at);
        if (c.width == 1) {
            bytes[at] = static_cast<char>(c.value);
        } else {
            std::string v;
            fields::Writer(v).u64(c.value);
            bytes.replace(at, 8, v);
        }
        std::string error;
        EXPECT_FALSE(restored(row, bytes, &error));
        EXPECT_EQ(error, c.says);
    }

    // Both queues of window extremes took every value: highs that took one
    // beside lows that took none would answer the lowest from an empty queue.
    WindowExtremes taken(4), fresh(4);
    taken.push(1.0);
    std::string a, b;
    fields::Writer wa(a), wb(b);
    fields::Save sa(wa), sb(wb);
    sa(taken);
    sb(fresh);
    const std::string forged = a.substr(0, a.size() / 2) + b.substr(b.size() / 2);
    fields::Reader r(reinterpret_cast<const unsigned char*>(forged.data()), forged.size());
    WindowExtremes back(4);
    fields::Load load(r);
    load(back);
    EXPECT_STREQ(r.error(), "window extremes of unlike pushes");

    // A run of equal values as long as a window of 4 that holds one value
    // would call it flat, and a flat window's newest value is read.
    FlatWindow one(4);
    one.push(2.0);
    std::string c;
    fields::Writer wc(c);
    fields::Save sc(wc);
    sc(one);
    std::string run;
    fields::Writer(run).u64(4);
    c.replace(32, 8, run);  // after the length, the count, the value and the newest value
    fields::Reader rc(reinterpret_cast<const unsigned char*>(c.data()), c.size());
    FlatWindow flat(4);
    fields::Load lc(rc);
    lc(flat);
    EXPECT_STREQ(rc.error(), "a run of equal values longer than the window");
}

// Fields forged in a saved state (with a checksum that holds) that a later
// step would fault on, each found by tests/fuzz/fuzz_state.cpp: the restore
// refuses them, saying why. A field is named by where it lies from the end
// of the saved bytes (after it: the count of outputs shown and the outputs).
TEST(State, ForgedFieldsAStepWouldFaultOnAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* filled = "a bucket filled to its volume or beyond";
    const char* parameter = "a parameter differs from the configured one";
    const struct {
        const char* type;
        std::vector<double> params;
        std::size_t from_end;
        double forged;
        const char* says;
    } cases[] = {
        // A trade would close buckets without end.
        {"Vpin", {20, 4}, 16, 1e300, filled},
        {"Vpin", {20, 4}, 16, 20.0, filled},
        {"Vpin", {20, 4}, 16, -1.0, filled},
        {"Vpin", {20, 4}, 16, nan, filled},
        {"Vpin", {20, 4}, 48, 1e-300, parameter},
        // The count of worst returns averaged, from the confidence, out of
        // the range of a size.
        {"ConditionalValueAtRisk", {10, 0.95}, 16, -1e300, parameter},
        {"ConditionalValueAtRisk", {10, 0.95}, 16, nan, parameter},
        // The count of changes summed, from the base period.
        {"DynamicMomentumIndex", {14}, 16, -std::numeric_limits<double>::infinity(), parameter},
        {"DynamicMomentumIndex", {14}, 16, -1e300, parameter},
    };
    const std::vector<Step> data = contract_series<Step>(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " field at " + std::to_string(c.from_end) + " from the end");
        contract::Row row;
        row.name = c.type;
        row.params = c.params;
        IndicatorPtr ind = std::move(build_indicator(row.name, row.params)).value();
        for (const Step& st : data) ind->update(step_input(st));
        std::string bytes = saved(*ind);
        ASSERT_TRUE(restored(row, bytes));
        ASSERT_GE(bytes.size(), c.from_end);
        std::memcpy(bytes.data() + bytes.size() - c.from_end, &c.forged, sizeof c.forged);
        std::string error;
        EXPECT_FALSE(restored(row, bytes, &error));
        EXPECT_EQ(error, c.says);
    }
}

}  // namespace
}  // namespace zorvik

namespace revevo {
namespace {

const char* kSpec = R"({"features":[{"kind":"price","field":"close"},
  {"kind":"indicator","name":"Ema","params":[5]},
  {"kind":"indicator","name":"BollingerBands","params":[4,2],"field":"upper"},
  {"kind":"indicator","name":"Psar","params":[0.02,0.02,0.2]}],
  "symbols":["AAA","BBB","CCC"],"metric":"euclid","normalize":"min_max"})";

std::string bars(double p, int from, int n) {
    std::string s = "[";
    for (int t = from; t < from + n; ++t) {
        const double c = p + (t % 7) * 0.37 - (t % 3) * 0.21;
        s += (t > from ? "," : "") + std::string("[") + std::to_string(t) + "," + std::to_string(c - 0.1) + "," +
             std::to_string(c + 0.5) + "," + std::to_string(c - 0.6) + "," + std::to_string(c) + ",100]";
    }
    return s + "]";
}

std::unique_ptr<Revevo> built() {
    auto rv = std::move(Revevo::from_spec_text(kSpec)).value();
    rv->command(R"({"cmd":"build","data":{"AAA":)" + bars(100, 0, 40) + R"(,"BBB":)" + bars(50, 0, 30) +
                R"(,"CCC":)" + bars(20, 0, 3) + "}}");
    return rv;
}

std::vector<std::string> later_commands() {
    std::vector<std::string> c;
    for (int t = 40; t < 46; ++t)
        c.push_back(R"({"cmd":"feed","symbol":"AAA","candle":{"time":)" + std::to_string(t) +
                    R"(,"open":101,"high":103,"low":100,"close":)" + std::to_string(101 + t % 3) + "}}");
    for (const char* q : {R"({"cmd":"vector","symbol":"AAA"})", R"({"cmd":"vector","symbol":"CCC"})",
                          R"({"cmd":"similar","symbol":"AAA","k":2})", R"({"cmd":"cluster","k":2})",
                          R"({"cmd":"anomaly"})", R"({"cmd":"vector","symbol":"ZZZ"})"})
        c.push_back(q);
    return c;
}

TEST(Snapshot, RestoredEngineAnswersEveryLaterCommandAlike) {
    auto a = built();
    const std::string snap = save_snapshot(a->engine());
    auto loaded = load_snapshot(snap);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    Revevo b(std::move(loaded).value().engine);
    EXPECT_EQ(save_snapshot(b.engine()), snap);
    for (const std::string& c : later_commands()) EXPECT_EQ(a->command(c), b.command(c)) << c;
}

TEST(Snapshot, SourcePositionComesBackWithTheState) {
    auto a = built();
    using Kind = SourcePosition::Kind;
    const SourcePosition positions[] = {
        {},
        {Kind::Integer, 0, ""},
        {Kind::Integer, ~uint64_t{0}, ""},
        {Kind::Bytes, 0, ""},
        {Kind::Bytes, 0, std::string("offset\0\xff", 8)},
        {Kind::Bytes, 0, std::string(kMaxPositionBytes, 'x')},
    };
    for (const SourcePosition& at : positions) {
        const std::string snap = save_snapshot(a->engine(), at);
        auto loaded = load_snapshot(snap);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text;
        EXPECT_TRUE(loaded.value().position == at);
        Revevo b(std::move(loaded).value().engine);
        EXPECT_EQ(save_snapshot(b.engine(), at), snap);
    }
    const SourcePosition too_long{Kind::Bytes, 0, std::string(kMaxPositionBytes + 1, 'x')};
    EXPECT_THROW(save_snapshot(a->engine(), too_long), std::length_error);
}

TEST(Snapshot, DamagedSnapshotsAreRefusedSayingWhy) {
    auto a = built();
    const std::string snap = save_snapshot(a->engine());
    auto error_of = [](std::string bytes) {
        auto r = load_snapshot(bytes);
        return r.ok() ? std::string("loaded") : r.error().text;
    };
    std::string other_format = snap;
    other_format[8] = 3;
    std::string flipped = snap;
    flipped[snap.size() / 2] ^= 0x10;
    const struct {
        std::string bytes;
        const char* says;
    } cases[] = {
        {"", "not a snapshot"},
        {"ZVREVEVX" + snap.substr(8), "not a snapshot"},
        {other_format, "format version 3, this build reads versions 1 to 2"},
        {snap.substr(0, snap.size() - 1), "truncated"},
        {snap + "x", "bytes after the payload"},
        {flipped, "checksum mismatch"},
    };
    for (const auto& c : cases) {
        const std::string e = error_of(c.bytes);
        EXPECT_EQ(e.rfind("snapshot: ", 0), 0u) << e;
        EXPECT_NE(e.find(c.says), std::string::npos) << e;
    }
    // Every prefix is refused.
    for (std::size_t n = 0; n < snap.size(); n += 7) EXPECT_NE(error_of(snap.substr(0, n)), "loaded");
}

// A snapshot's header written again around its payload: another engine
// version text, or a payload edited (with its checksum made right again).
std::string resealed(const std::string& snap, std::string_view version, const std::function<void(std::string&)>& edit) {
    zorvik::fields::Reader head(reinterpret_cast<const unsigned char*>(snap.data()), snap.size());
    head.take(16);
    head.take(static_cast<std::size_t>(head.u64()));
    head.take(16);
    std::string payload = snap.substr(snap.size() - head.remaining());
    edit(payload);
    std::string out = snap.substr(0, 16);
    zorvik::fields::Writer w(out);
    w.u64(version.size());
    w.bytes(version.data(), version.size());
    w.u64(payload.size());
    w.u64(snapshot_checksum(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
    return out + payload;
}

// A snapshot loads in any build whose types lay their states out as the
// writer's did, whatever its engine version text; a type whose fingerprint
// or revision differs (or that this build lacks) is named in the refusal.
TEST(Snapshot, LoadsAcrossEngineVersionsUnlessATypeLayoutChanged) {
    auto a = built();
    const std::string snap = save_snapshot(a->engine());
    auto nothing = [](std::string&) {};
    auto loaded = load_snapshot(resealed(snap, "0.0.1-some-other-build", nothing));
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    Revevo b(std::move(loaded).value().engine);
    for (const std::string& c : later_commands()) EXPECT_EQ(a->command(c), b.command(c)) << c;

    // Byte `at` after a type's name in the layout list: 0 its fingerprint,
    // 8 its revision.
    auto changed = [&](const std::string& type, std::size_t at, uint8_t x) {
        return resealed(snap, kVersion, [&](std::string& payload) {
            const std::size_t name = payload.find(type);
            ASSERT_NE(name, std::string::npos);
            payload[name + type.size() + at] ^= static_cast<char>(x);
        });
    };
    const struct {
        std::string bytes;
        std::vector<std::string> types;
    } cases[] = {
        {changed("Psar", 0, 0x01), {"Psar"}},
        {changed("Psar", 8, 0x03), {"Psar"}},
        {resealed(changed("Psar", 0, 0x01), "0.0.1", [](std::string& p) { p[p.find("BollingerBands") + 15] ^= 1; }),
         {"BollingerBands", "Psar"}},
    };
    for (const auto& c : cases) {
        auto r = load_snapshot(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().changed_types, c.types) << r.error().text;
        EXPECT_EQ(r.error().text.rfind("snapshot: saved with another layout of types " + c.types[0], 0), 0u)
            << r.error().text;
    }
    // A type this build does not have (named so in the layouts and the
    // configuration) counts as changed; a layout list unlike the
    // configuration's types is a forgery.
    auto renamed = [&](const char* from, const char* to, bool everywhere) {
        return load_snapshot(resealed(snap, kVersion, [&](std::string& p) {
            for (std::size_t at = p.find(from); at != std::string::npos; at = everywhere ? p.find(from, at) : p.npos)
                p.replace(at, 4, to);
        }));
    };
    auto gone = renamed("Psar", "Psaz", true);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().changed_types, std::vector<std::string>{"Psaz"});
    auto other = renamed("Psar", "Kama", false);
    ASSERT_FALSE(other.ok());
    EXPECT_TRUE(other.error().changed_types.empty());
    EXPECT_EQ(other.error().text.rfind("snapshot: type layouts: ", 0), 0u) << other.error().text;
}

// A format 1 snapshot (no position, no layouts) loads exactly when its
// engine version text is this build's.
TEST(Snapshot, FormatOneLoadsInTheBuildThatWroteIt) {
    auto a = built();
    const std::string two = save_snapshot(a->engine());
    auto as_format_one = [&](std::string_view version) {
        std::string one = resealed(two, version, [](std::string& payload) {
            zorvik::fields::Reader r(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
            r.take(1);  // no position
            const std::size_t types = static_cast<std::size_t>(r.u64());
            for (std::size_t i = 0; i < types; ++i) r.take(static_cast<std::size_t>(r.u64()) + 16);
            payload.erase(0, payload.size() - r.remaining());
        });
        one[8] = 1;
        return one;
    };
    auto same = load_snapshot(as_format_one(kVersion));
    ASSERT_TRUE(same.ok()) << same.error().text;
    EXPECT_TRUE(same.value().position == SourcePosition{});
    EXPECT_EQ(save_snapshot(*same.value().engine), two);
    auto other = load_snapshot(as_format_one("0.0.1"));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().text, std::string("snapshot: saved by engine version 0.0.1, this is ") + kVersion);
}

TEST(Snapshot, CountsAndTextsNoStreamReachesAreRefused) {
    auto a = built();
    const std::string snap = save_snapshot(a->engine());
    // CCC's step count (3), just after its name.
    auto steps = [&](uint64_t n) {
        return load_snapshot(resealed(snap, kVersion, [&](std::string& p) {
            std::string v;
            zorvik::fields::Writer(v).u64(n);
            p.replace(p.rfind("CCC") + 3, 8, v);
        }));
    };
    EXPECT_TRUE(steps(zorvik::fields::kMostSteps).ok());
    for (uint64_t n : {zorvik::fields::kMostSteps + 1, ~uint64_t{0}}) {
        auto r = steps(n);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text, "snapshot: symbol CCC: a step count beyond any stream");
    }
    // An engine version text that is not UTF-8.
    auto bad = load_snapshot(resealed(snap, "0.1\xff", [](std::string&) {}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "snapshot: an engine version text that is not UTF-8 (corrupted)");
}

// A symbol restored near the most steps a snapshot holds (2^53) steps up to
// it, and no further: "feed", "feed_batch" and a live stream's step refuse
// what would pass it, changing nothing, so whatever is stepped saves into
// bytes that load.
TEST(Snapshot, NoStepTakesACountPastTheMostASnapshotHolds) {
    constexpr uint64_t kMost = zorvik::fields::kMostSteps;
    const std::string snap = save_snapshot(built()->engine());
    auto at = [&](uint64_t n) {  // CCC (3 steps, times 0 to 2) said to have taken n
        auto loaded = load_snapshot(resealed(snap, kVersion, [&](std::string& p) {
            std::string v;
            zorvik::fields::Writer(v).u64(n);
            p.replace(p.rfind("CCC") + 3, 8, v);
        }));
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value().engine;
    };
    const std::string refused = R"({"error":"data: CCC: 2 bars after its 9007199254740991 steps would take its step )"
                                R"(count past 2^53, the most a snapshot holds","ok":false})";
    Revevo r(at(kMost - 1));
    const std::string before = save_snapshot(r.engine());
    EXPECT_EQ(r.command(R"({"cmd":"feed_batch","symbol":"CCC","candles":)" + bars(20, 10, 2) + "}"), refused);
    EXPECT_EQ(save_snapshot(r.engine()), before);
    EXPECT_EQ(r.command(R"({"cmd":"feed","symbol":"CCC","candle":{"time":10,"open":20,"high":21,"low":19,)"
                        R"("close":20}})"),
              R"({"ok":true})");
    EXPECT_EQ(r.engine().states.at("CCC").steps(), kMost);
    EXPECT_TRUE(load_snapshot(save_snapshot(r.engine())).ok());
    EXPECT_NE(r.command(R"({"cmd":"feed","symbol":"CCC","candle":{"time":11,"open":20,"high":21,"low":19,)"
                        R"("close":20}})")
                  .find("past 2^53"),
              std::string::npos);

    // A live stream's step: a call of CCC and AAA, made twice (the second
    // finds its states as the first left them).
    std::unique_ptr<Engine> e = at(kMost - 2);
    const std::string held = save_snapshot(*e);
    const std::vector<int64_t> ccc_time{10, 11, 12}, aaa_time{100, 101, 102};
    std::vector<double> price{20, 20, 20}, high{21, 21, 21}, low{19, 19, 19};
    live::Resolved resolved;  // kept from one call to the next, as a stream keeps it
    const auto call = [&](std::size_t ccc_rows, std::size_t first) {
        SeriesCall c;
        for (const char* name : {"AAA", "CCC"}) {
            history::SeriesColumns s;
            s.symbol = name;
            s.steps = name[0] == 'C' ? ccc_rows : 1;
            s.time = (name[0] == 'C' ? ccc_time.data() : aaa_time.data()) + first;
            s.open = s.close = price.data();
            s.high = high.data();
            s.low = low.data();
            c.series.push_back(std::move(s));
        }
        std::vector<double> last(2 * e->spec.features.size());
        std::vector<history::HistoryOut> outs(2);
        for (std::size_t i = 0; i < 2; ++i) outs[i].last = last.data() + i * e->spec.features.size();
        std::vector<live::Position> positions(2);
        return live::step(*e, c, outs, positions, live::Stale::Refuse, Spread::CallingThread, &resolved);
    };
    auto no = call(3, 0);
    ASSERT_TRUE(no.has_value());
    EXPECT_EQ(no->message, "CCC: 3 bars after its 9007199254740990 steps would take its step count past 2^53, "
                           "the most a snapshot holds");
    EXPECT_EQ(save_snapshot(*e), held);
    ASSERT_FALSE(call(2, 0).has_value());
    EXPECT_EQ(e->states.at("CCC").steps(), kMost);
    EXPECT_TRUE(load_snapshot(save_snapshot(*e)).ok());
    const std::string full = save_snapshot(*e);
    ASSERT_TRUE(call(1, 2).has_value());  // the names of the last call: their positions as it left them
    EXPECT_EQ(save_snapshot(*e), full);
}

// Many symbols are saved and read on the pool: the bytes are those of one
// pass in order, and a damaged snapshot is refused for its lowest damaged
// symbol, as one pass would refuse it.
TEST(Snapshot, ManySymbolsSaveAndLoadOnThePoolAsInOnePass) {
    std::string symbols, data;
    for (int i = 0; i < 150; ++i) {
        std::string name = "S";
        name += std::to_string(1000 + i);
        symbols.append(i ? ",\"" : "\"").append(name).append("\"");
        if (i % 7 != 3) data.append(data.empty() ? "\"" : ",\"").append(name).append("\":").append(bars(10 + i, 0, 5 + i % 40));
    }
    auto a = std::move(Revevo::from_spec_text(R"({"features":[{"kind":"indicator","name":"Ema","params":[3]},
        {"kind":"indicator","name":"Psar","params":[0.02,0.02,0.2]}],"symbols":[)" + symbols + "]}")).value();
    a->command(R"({"cmd":"build","data":{)" + data + "}}");
    const std::string snap = save_snapshot(a->engine());
    std::string one_pass;
    zorvik::fields::Writer w(one_pass);
    for (const auto& [name, state] : a->engine().states) {
        w.u64(name.size());
        w.bytes(name.data(), name.size());
        state.save(w);
    }
    ASSERT_GT(a->engine().states.size(), 64u);
    EXPECT_TRUE(snap.ends_with(one_pass));
    auto loaded = load_snapshot(snap);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_EQ(save_snapshot(*loaded.value().engine), snap);

    // S1090's and S1120's step counts forged past any stream.
    auto damaged = resealed(snap, kVersion, [](std::string& p) {
        for (const char* name : {"S1120", "S1090"}) p.replace(p.rfind(name) + 5, 8, std::string(8, '\xff'));
    });
    auto r = load_snapshot(damaged);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "snapshot: symbol S1090: a step count beyond any stream");
    // Cut short in the middle of a state: told as in one pass.
    auto cut = load_snapshot(resealed(snap, kVersion, [](std::string& p) { p.resize(p.rfind("S1100") + 20); }));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text.rfind("snapshot: symbol S1100: ", 0), 0u) << cut.error().text;
}

// A forged payload with a valid checksum: every byte changed in turn either
// loads into an engine that steps and answers, or is refused with a reason.
TEST(Snapshot, ForgedPayloadsLoadSafelyOrAreRefused) {
    auto a = built();
    const std::string snap = save_snapshot(a->engine());
    const std::size_t head = 8 + 8 + 8 + std::strlen(kVersion) + 16;
    for (std::size_t i = head; i < snap.size(); ++i) {
        for (unsigned char x : {0x01, 0x80, 0xff}) {
            std::string forged = snap;
            forged[i] = static_cast<char>(forged[i] ^ x);
            const uint64_t sum = snapshot_checksum(reinterpret_cast<const unsigned char*>(forged.data()) + head,
                                                   forged.size() - head);
            std::string s;
            zorvik::fields::Writer w(s);
            w.u64(sum);
            forged.replace(head - 8, 8, s);
            auto r = load_snapshot(forged);
            if (!r.ok()) continue;
            Revevo b(std::move(r).value().engine);
            for (const std::string& c : later_commands()) b.command(c);
        }
    }
}

}  // namespace
}  // namespace revevo
