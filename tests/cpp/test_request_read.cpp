// The request reader: the structural scan of a "data" object against a plain
// byte-by-byte walk, "build" read on the pool against the same command read
// on one thread, reply for reply, with several faults in one text, and the
// bytes a reading goes through against the text's length.
#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/engine.h"
#include "revevo/json.h"
#include "revevo/records_read.h"
#include "revevo/request_read.h"
#include "revevo/revevo.h"

namespace {

using revevo::ReadPlan;
using revevo::Revevo;

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

// The commas at the object's own level and its closing brace, one byte at a
// time. A backslash escapes the byte after it wherever it is (outside a string
// only a broken text has one, which the reading then refuses).
bool walk(std::string_view text, std::vector<size_t>& commas, size_t& close) {
    commas.clear();
    bool in_string = false;
    bool escaped = false;
    long depth = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool quote = c == '"' && !escaped;
        escaped = c == '\\' && !escaped;
        if (quote) {
            in_string = !in_string;
        } else if (in_string) {
            continue;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                close = i;
                return true;
            }
        } else if (c == ',' && depth == 1) {
            commas.push_back(i);
        }
    }
    return false;
}

// Random object bodies: strings full of brackets, commas, quotes and runs of
// backslashes, so that every kind of byte meets the scan's block and piece
// edges.
std::string random_body(std::mt19937& rng) {
    static const char* kAtoms[] = {"1", "-2.5e3", "true", "null", "\"\"", "\"a,b\"", "\"[{\"", "\"}]\"",
                                   "\"\\\"\"", "\"\\\\\"", "\"\\\\\\\"]\"", "\"x\\\\\\\\\"", "\"\\u005c\""};
    std::string s;
    const int members = static_cast<int>(rng() % 12);
    for (int m = 0; m < members; ++m) {
        if (m) s += rng() % 3 ? "," : " ,\n";
        s += cat({"\"k", std::to_string(m), "\":"});
        int depth = 0;
        const int atoms = 1 + static_cast<int>(rng() % 40);
        for (int a = 0; a < atoms; ++a) {
            switch (rng() % 4) {
                case 0: s += rng() % 2 ? "[" : "{\"q\":"; ++depth; break;
                case 1:
                    if (depth > 0) {
                        s += rng() % 2 ? "]" : "}";
                        --depth;
                    }
                    break;
                default: s += kAtoms[rng() % std::size(kAtoms)]; s += ",";
            }
        }
        s += kAtoms[rng() % std::size(kAtoms)];
        for (; depth > 0; --depth) s += "]";
    }
    s += "}";
    if (rng() % 2) s += R"(,"cmd":"build"})";
    if (rng() % 4 == 0) s.erase(rng() % s.size(), 1);  // unbalanced: no brace, or another one
    return s;
}

TEST(RequestRead, StructuralScanMatchesByteWalk) {
    std::mt19937 rng(11);
    std::vector<size_t> commas;
    std::vector<size_t> expected;
    for (int t = 0; t < 400; ++t) {
        const std::string body = random_body(rng);
        size_t close = 0;
        size_t want_close = 0;
        const bool want = walk(body, expected, want_close);
        for (size_t piece : {size_t{1}, size_t{64}, size_t{128}, size_t{1} << 20}) {
            const bool found = revevo::detail::split_object_members(body, piece, commas, close);
            ASSERT_EQ(found, want) << piece << " " << body;
            if (!want) continue;
            EXPECT_EQ(close, want_close) << body;
            EXPECT_EQ(commas, expected) << body;
        }
    }
}

// A price-only engine and one whose feature needs the derivatives feed, each
// reading on one thread or on the pool (every text, tiny pieces).
std::unique_ptr<Revevo> make(bool parallel, bool needs_feed) {
    const char* features = needs_feed ? R"([{"kind":"indicator","name":"FundingRate"}])"
                                      : R"([{"kind":"price","field":"close"}])";
    auto r = Revevo::from_spec_text(cat({R"({"features":)", features, R"(,"symbols":["A"],"metric":"euclid"})"}));
    EXPECT_TRUE(r.ok());
    std::unique_ptr<Revevo> e = std::move(r).value();
    ReadPlan plan;
    plan.parallel = parallel;
    plan.parallel_from = 0;
    plan.scan_piece = 64;
    e->engine().reading = plan;
    return e;
}

std::string bars(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        const std::string c = std::to_string(10 + i % 5);
        s += cat({i ? ",\n  " : "", R"({"time":)", std::to_string(i), R"(,"open":)", c, R"(,"high":)", c,
                  R"(.5,"low":)", c, R"(,"close":)", c, R"(.25,"volume":1e2})"});
    }
    return s + "]";
}

std::string err(std::string_view text) { return cat({R"({"error":")", text, R"(","ok":false})"}); }

TEST(RequestRead, PoolReadingRepliesAsOneThread) {
    const std::string ok = bars(3);
    const std::string unreadable = R"([{"time":1,"open":1}])";  // no high, low or close
    const std::string short_derivs = cat({R"({"candles":)", ok, R"(,"derivs":[]})"});
    const std::string unread = err("parse: data did not match any variant of untagged enum SymbolInput");
    std::string deep;
    for (int i = 0; i < 130; ++i) deep += "[";
    const std::string backslashes(5000, '\\');  // longer than a piece looks back
    struct Case {
        std::string text;
        std::string reply;  // empty: only the same reply both ways
    };
    const Case cases[] = {
        {cat({R"({"cmd":"build","data":{"B":)", ok, R"(,"A":)", ok, R"(,"C":[]}})"}), R"({"ok":true})"},
        // A syntax error late in the text beats a record that cannot be read early in it.
        {cat({R"({"cmd":"build","data":{"A":)", unreadable, R"(,"B":)", ok, R"(},"x":tru})"}),
         err("parse: expected ident at line 3 column 81")},
        {cat({R"({"cmd":"build","data":{"A":)", unreadable, R"(,"B":)", ok, R"(,"C":[1 2]}})"}), ""},
        {cat({R"({"cmd":"build","x":[1,],"data":{"A":)", ok, "}}"}), err("parse: trailing comma at line 1 column 23")},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,}})"}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", ok}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", ok, R"(}} x)"}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":"\x"}})"}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, "\x01", R"(,"B":1}})"}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", deep, "}}"}), ""},
        // Two unreadable members; a member needing a feed beside an unreadable one.
        {cat({R"({"cmd":"build","data":{"B":)", unreadable, R"(,"A":5}})"}), unread},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", unreadable, "}}"}), unread},
        // Checks in name order: A's derivs before B's, whatever the text order.
        {cat({R"({"cmd":"build","data":{"B":)", short_derivs, R"(,"A":)", short_derivs, "}}"}),
         err("data: A: derivs feed length 0 does not match 3 candles")},
        // Duplicate members: the last one counts.
        {cat({R"({"cmd":"build","data":{"A":)", unreadable, R"(,"A":)", ok, "}}"}), R"({"ok":true})"},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", ok, R"(,"A":)", unreadable, "}}"}), unread},
        {cat({R"({"cmd":"build","data":{"A":)", unreadable, R"(,"B":[]},"data":{"A":)", ok, R"(,"B":[]}})"}),
         R"({"ok":true})"},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":[]},"data":5})"}),
         err("parse: invalid type: integer `5`, expected a map")},
        {cat({R"({"cmd":"version","data":{"A":)", unreadable, R"(,"B":[]},"cmd":"build"})"}), unread},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":[]},"cmd":"version"})"}), R"({"version":"0.2.0"})"},
        {cat({R"({"data":{"A":)", unreadable, R"(,"B":[]}})"}), err("bad spec: missing cmd")},
        // Names with escapes, brackets and commas; the key "data" written with an escape.
        {cat({R"({"cmd":"build","d\u0061ta":{"a\"],{":)", ok, R"(,"\\":)", ok, R"(,"\u00e9,":[]}})"}),
         R"({"ok":true})"},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":{"candles":)", ok, R"(,"reference":)", ok, "}}}"}),
         R"({"ok":true})"},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,")", backslashes, R"(":)", ok, R"(,"C":[]}})"}),
         R"({"ok":true})"},
        // A "data" that a later one overrides, or that the command does not
        // read, is still read whole: its faults count.
        {cat({R"({"cmd":"build","data":{"A":[1 2]},"data":{"A":)", ok, "}}"}),
         err("parse: expected `,` or `]` at line 1 column 31")},
        {cat({R"({"cmd":"version","data":{"A":)", ok, R"(,"B":tru}})"}), ""},
        {cat({R"({"cmd":"version","data":{"A":)", ok, R"(,"B":[]}})"}), R"({"version":"0.2.0"})"},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", deep, R"(}},"data":{}})"}), ""},
        {cat({R"({"cmd":"build","data":{"A":)", ok, "]}"}), ""},
        {cat({R"({"cmd":"build","data":{ },"x":{"data":{"A":5}}})"}), R"({"ok":true})"},
        {cat({R"({"cmd":"build","x":{"data":{"A":5}},"data":{"A":)", ok, R"(,"data":{"B":[]}}})"}), unread},
        {cat({R"({"cmd":"build","data":{"A":)", ok, R"(},"data":{"B":)", ok, R"(},"data":{"C":)", ok, "}}"}),
         R"({"ok":true})"},
    };
    for (const bool needs_feed : {false, true}) {
        auto one = make(false, needs_feed);
        auto pool = make(true, needs_feed);
        for (const Case& c : cases) {
            const std::string want = one->command(c.text);
            if (!needs_feed && !c.reply.empty()) {
                EXPECT_EQ(want, c.reply) << c.text;
            }
            EXPECT_EQ(pool->command(c.text), want) << c.text;
        }
        // Every prefix of a text with two "data" objects, and the text with
        // each of its bytes dropped.
        const std::string text = cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":{"candles":[[1,2,3,4,5]]}},)",
                                      R"("x":["a\"}",{"data":{}}],"data":{"C":[[1,2,3,4,5]]}})"});
        for (size_t n = 0; n <= text.size(); ++n) {
            const std::string cut = text.substr(0, n);
            const std::string dropped = text.substr(0, n) + text.substr(std::min(n + 1, text.size()));
            EXPECT_EQ(pool->command(cut), one->command(cut)) << cut;
            EXPECT_EQ(pool->command(dropped), one->command(dropped)) << dropped;
        }
        // A missing feed is a check: every member is read first.
        const std::string both = cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", unreadable, "}}"});
        EXPECT_EQ(pool->command(both), unread);
        if (needs_feed) {
            EXPECT_EQ(pool->command(cat({R"({"cmd":"build","data":{"A":)", ok, R"(,"B":)", ok, "}}"})),
                      err("FundingRate needs the derivs feed, which this build does not supply"));
        }
    }
}

TEST(RequestRead, WorkIsLinearInTheText) {
    // The bytes the reading goes through: one pass over the text (two when
    // it is read again on one thread), and a few for each byte of the first
    // "data" object (the scan's two passes, the members' readings), however
    // many "data" members follow it, whatever follows it, whatever the command.
    const std::string data = cat({R"({"A":)", bars(40), R"(,"B":{"candles":)", bars(30), "}}"});
    std::string repeated;
    for (int i = 0; i < 2000; ++i) repeated += R"(,"data":{"A":[[1,2,3,4,5]],"B":{"candles":[]}})";
    const std::string tail = cat({R"(,"x":[)", bars(1000), "]"});
    // A run of backslashes longer than the scan looks back: read again.
    const std::string backslashes = cat({R"({"A":[],")", std::string(10000, '\\'), R"(":[]})"});
    struct Case {
        std::string head;
        const std::string& data;  // the first "data" object
        std::string rest;
        bool block;  // read as the symbols of a build
        size_t passes;
    };
    const Case cases[] = {
        {R"({"cmd":"build","data":)", data, repeated + "}", false, 1},
        {R"({"cmd":"build","data":)", data, cat({repeated, R"(,"data":)", data, "}"}), false, 1},
        {R"({"cmd":"build","data":)", data, tail + "}", true, 1},
        {R"({"data":)", data, tail + R"(,"cmd":"build"})", true, 1},
        {R"({"cmd":"version","data":)", data, repeated + "}", false, 1},
        {R"({"cmd":"feed_batch","symbol":"A","data":)", data, cat({R"(,"candles":)", bars(500), "}"}), false, 1},
        {R"({"cmd":"build","data":)", backslashes, tail + "}", false, 2},
    };
    for (const size_t piece : {size_t{64}, size_t{4096}}) {
        ReadPlan plan;
        plan.parallel_from = 0;
        plan.scan_piece = piece;
        for (const Case& c : cases) {
            const std::string text = cat({c.head, c.data, c.rest});
            auto req = revevo::read_request(text, plan);
            ASSERT_TRUE(req.ok()) << c.head << c.rest.substr(0, 40);
            EXPECT_LE(req->looked_at(), c.passes * text.size() + 6 * c.data.size() + 2 * piece)
                << c.head << c.rest.substr(0, 40);
            const revevo::json::Value got = req->root().find("data");
            EXPECT_EQ(req->block(got) != nullptr, c.block) << c.head << c.rest.substr(0, 40);
            if (!c.block) {
                EXPECT_EQ(got.size(), revevo::json::parse(text)->root().find("data").size());
            }
        }
    }
}

TEST(RequestRead, ValidDataIsReadOnThePool) {
    // A valid text never falls back: its data object comes as a block.
    ReadPlan plan;
    plan.parallel_from = 0;
    plan.scan_piece = 64;
    const std::string text = cat({R"({"data":{"B":)", bars(2), R"(,"A":)", bars(3), R"(,"B":)", bars(4), R"(},"cmd":"build"})"});
    auto req = revevo::read_request(text, plan);
    ASSERT_TRUE(req.ok());
    const revevo::DataBlock* block = req->block(req->root().find("data"));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->series.size(), 2u);
    EXPECT_EQ(block->series[0].name, "A");
    EXPECT_EQ(block->series[1].name, "B");
    EXPECT_EQ(block->series[1].series.candles.size(), 4u);
    EXPECT_EQ(block->series[1].series.candles[3].high, 13.5);
    EXPECT_FALSE(block->unreadable);
}

TEST(RequestRead, CandleListsReadAsThroughTheTree) {
    // Lists at the edges of the direct candle reading, each read on the pool
    // and through the one-thread tree: the same candles bit for bit, or the
    // same refusal.
    const char* lists[] = {
        "[]",
        " [ [ 1 , 2.5 , 3e0 , -4 , 5E-1 , 6 ] , [7,8,9,10,11] ] ",
        R"([{"volume":1,"close":2,"low":3,"high":4,"open":5,"time":6},{"time":-7,"open":-0,"high":0.1,"low":1e308,"close":2.2250738585072014e-308}])",
        R"([[9223372036854775807,1,1,1,1],[-9223372036854775808,1,1,1,1]])",
        R"([[18446744073709551615,1,1,1,1]])",
        R"([[9223372036854775808,1,1,1,1]])",
        R"([[1.0,1,1,1,1]])",
        R"([[-0,1,1,1,1]])",
        R"([[1,1,1,1]])",
        R"([[1,1,1,1,1,1,1]])",
        R"([[1,1,1,1,null]])",
        R"([[1,"1",1,1,1]])",
        R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"time":2}])",
        R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"extra":[{}]}])",
        R"([{"time":1,"open":1,"high":1,"low":1,"close":1}])",
        R"([{"time":1,"open":1,"high":1,"low":1}])",
        R"([{"time":1,"open":1,"high":1,"low":1,"close":1},[2,2,2,2,2]])",
        R"([{"time":1,"open":1,"high":1,"low":1,"close":1e400}])",
        R"([[1,0.1000000000000000055511151231257827,123456789012345678901234567890,1e-400,4.9e-324]])",
        R"({"candles":[[1,1,1,1,1]],"reference":[[1,2,2,2,2]]})",
        R"([[1,1,1,1,1],])",
        R"([[1,1,1,1,1] [2,2,2,2,2]])",
    };
    ReadPlan plan;
    plan.parallel_from = 0;
    plan.scan_piece = 64;
    for (const char* list : lists) {
        const std::string text = cat({R"({"cmd":"build","data":{"A":)", list, R"(,"B":[]}})"});
        auto tree = revevo::json::parse(text);
        auto pooled = revevo::read_request(text, plan);
        ASSERT_EQ(pooled.ok(), tree.ok()) << list;
        if (!tree.ok()) {
            EXPECT_EQ(pooled.error().text(), tree.error().text()) << list;
            continue;
        }
        auto one = revevo::read_symbol_input(tree->root().find("data").find("A"));
        const revevo::DataBlock* block = pooled->block(pooled->root().find("data"));
        ASSERT_NE(block, nullptr) << list;
        ASSERT_EQ(block->unreadable.has_value(), !one.ok()) << list;
        if (!one.ok()) {
            EXPECT_EQ(*block->unreadable, one.error()) << list;
            continue;
        }
        const auto& want = one.value().series;
        const auto& got = block->series[0].series;
        ASSERT_EQ(got.candles.size(), want.candles.size()) << list;
        EXPECT_EQ(got.reference.has_value(), want.reference.has_value()) << list;
        for (size_t i = 0; i < want.candles.size(); ++i) {
            const revevo::Candle& a = got.candles[i];
            const revevo::Candle& b = want.candles[i];
            EXPECT_EQ(a.time, b.time) << list;
            for (auto f : {&revevo::Candle::open, &revevo::Candle::high, &revevo::Candle::low,
                           &revevo::Candle::close, &revevo::Candle::volume}) {
                EXPECT_EQ(std::bit_cast<uint64_t>(a.*f), std::bit_cast<uint64_t>(b.*f)) << list;
            }
        }
    }
}

}  // namespace
