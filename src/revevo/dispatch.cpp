/*
 * Carries out one JSON command against an Engine and writes one JSON reply. The text is parsed in
 * run, which picks the command by its "cmd" member; the command reads its arguments one after
 * another, does its work and appends the reply as its last step. A Status without a value means
 * success. An error comes back up through run to dispatch_command_into, the one place that turns
 * it into a reply. The spec and the symbol states live in the Engine and carry over from one
 * command to the next.
 */
#include "revevo/dispatch.h"

#include <optional>
#include <utility>
#include <vector>

#include "revevo/analyses.h"
#include "revevo/build.h"
#include "revevo/de.h"
#include "revevo/json.h"
#include "revevo/json_write.h"
#include "revevo/records_read.h"
#include "revevo/request_read.h"
#include "revevo/revevo.h"
#include "revevo/spec_read.h"
#include "revevo/vectors.h"
#include "zorvik/records.h"

namespace revevo {
namespace {

using json::Value;
using Status = std::optional<RevevoError>;

// Value or error for the argument readers; Status is for the commands, which have nothing to hand
// back on success.
template <class T>
using Res = zorvik::Result<T, RevevoError>;

// Wraps the error so that a reader can return it as a Res of any value type.
zorvik::Err<RevevoError> fail(RevevoError e) { return zorvik::Err<RevevoError>{std::move(e)}; }

// --- argument readers ---------------------------------------------------------

Value member(const Value& request, std::string_view key) { return request.find(key); }

// A missing symbol and one that is not a string get the same message. The result is a view, not a
// copy, so it is for use while the request is still held, as it is throughout run.
Res<std::string_view> arg_symbol(const Value& request) {
    Value v = member(request, "symbol");
    if (!v.valid() || !v.is_string()) return fail(RevevoError::bad_spec("missing symbol"));
    return v.str();
}

// A plain non-negative integer literal up to u64::MAX; every other form is
// refused as missing.
Res<uint64_t> arg_k(const Value& request) {
    Value v = member(request, "k");
    // The parsed type decides, so -1, 2.0 and "2" are all refused. Zero passes here and goes on to
    // the analysis as it is.
    if (!v.valid() || v.type() != json::Type::U64) return fail(RevevoError::bad_spec("missing k"));
    return v.as_u64();
}

// An absent candle is a bad_spec error, while one that is present but cannot be read is a parse
// error carrying the reader's own message. arg_candles makes the same distinction.
Res<Candle> arg_candle(const Value& request) {
    Value v = member(request, "candle");
    if (!v.valid()) return fail(RevevoError::bad_spec("missing candle"));
    auto c = read_candle(v);
    if (!c) return fail(RevevoError::parse(std::move(c).error()));
    return c.value();
}

Res<std::vector<Candle>> arg_candles(const Value& request) {
    Value v = member(request, "candles");
    if (!v.valid()) return fail(RevevoError::bad_spec("missing candles"));
    auto c = read_candles(v);
    if (!c) return fail(RevevoError::parse(std::move(c).error()));
    return std::move(c).value();
}

// The side feeds of one "feed" step, read and then checked record by record.
Res<StepFeeds> arg_feeds(const Value& request, std::string_view symbol) {
    Value v = member(request, "feeds");
    // Side feeds are optional: without the member, or with null, the step goes on with empty
    // feeds.
    if (!v.valid() || v.is_null()) return StepFeeds{};
    auto read = read_step_feeds(v);
    if (!read) return fail(RevevoError::parse(std::move(read).error()));
    StepFeeds feeds = std::move(read).value();
    // Gives a failed check the symbol and the word for the feed at fault. Trades are reported
    // under the word "feed", unlike the other three, whose words are plainly their own.
    auto malformed = [&](const char* word, const zorvik::IndicatorError& e) {
        return fail(RevevoError::malformed_entry(symbol, word, zorvik::SpecError::invalid_input_data(e).text()));
    };
    // The checks run in a fixed order and the first failure is returned, so with a bad tick and a
    // bad order book the tick is reported. A feed that was not sent is skipped.
    if (feeds.deriv) {
        if (auto e = zorvik::check_derivatives_tick(*feeds.deriv)) return malformed("derivs", *e);
    }
    if (feeds.orderbook) {
        if (auto e = zorvik::check_order_book(*feeds.orderbook)) return malformed("books", *e);
    }
    if (feeds.trades) {
        if (auto e = zorvik::check_trades(*feeds.trades)) return malformed("feed", *e);
    }
    if (feeds.cross_section) {
        if (auto e = zorvik::check_cross_section(*feeds.cross_section)) return malformed("sections", *e);
    }
    return feeds;
}

Res<Value> arg_data(const Value& request) {
    Value v = member(request, "data");
    if (!v.valid()) return fail(RevevoError::bad_spec("missing data"));
    // An array here gives "invalid type: sequence, expected a map".
    if (!v.is_object()) return fail(RevevoError::parse(de::invalid_type(de::unexpected(v), "a map")));
    return v;
}

// --- reply writers ------------------------------------------------------------

void reply_ok(std::string& out) { out += "{\"ok\":true}"; }

void reply_version(std::string& out) {
    out += "{\"version\":";
    json::append_string(out, kVersion);
    out += '}';
}

// The keys set the length of both lists, so values, when present, must hold at least one number
// per key in the same order. Without values each key gets a null and "ready" is false: two keys
// give "dim":2 and "values":[null,null].
void reply_vector(std::string& out, std::string_view symbol, const std::vector<std::string>& keys,
                  const std::optional<std::vector<double>>& values) {
    out += "{\"symbol\":";
    json::append_string(out, symbol);
    out += ",\"dim\":";
    out += std::to_string(keys.size());
    out += ",\"values\":[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        if (values) {
            json::append_number(out, (*values)[i]);
        } else {
            out += "null";
        }
    }
    out += "],\"keys\":[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        json::append_string(out, keys[i]);
    }
    out += "],\"ready\":";
    out += values ? "true" : "false";
    out += '}';
}

// The order of the list is kept; a comma goes before each entry but the first, so an empty list
// gives a valid empty array.
void reply_neighbors(std::string& out, const std::vector<Neighbor>& list) {
    out += "{\"neighbors\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += "{\"symbol\":";
        json::append_string(out, list[i].symbol);
        out += ",\"distance\":";
        json::append_number(out, list[i].distance);
        out += '}';
    }
    out += "]}";
}

void reply_clusters(std::string& out, const std::vector<Cluster>& list) {
    out += "{\"clusters\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += "{\"centroid\":[";
        // The inner lists need their own comma test, counted from their own index, because both
        // start afresh for each cluster.
        for (std::size_t c = 0; c < list[i].centroid.size(); ++c) {
            if (c) out += ',';
            json::append_number(out, list[i].centroid[c]);
        }
        out += "],\"members\":[";
        for (std::size_t m = 0; m < list[i].members.size(); ++m) {
            if (m) out += ',';
            json::append_string(out, list[i].members[m]);
        }
        out += "]}";
    }
    out += "]}";
}

void reply_anomalies(std::string& out, const std::vector<AnomalyScore>& list) {
    out += "{\"anomalies\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += "{\"symbol\":";
        json::append_string(out, list[i].symbol);
        out += ",\"score\":";
        json::append_number(out, list[i].score);
        out += '}';
    }
    out += "]}";
}

void reply_error(std::string& out, const RevevoError& e) {
    // Drops whatever was already written, so half a reply cannot end up in front of the error.
    out.clear();
    out += "{\"error\":";
    json::append_string(out, e.text());
    out += ",\"ok\":false}";
}

// --- commands -----------------------------------------------------------------

#define ZV_ARG(decl, expr)                                  \
    auto ZV_CONCAT(arg_, __LINE__) = (expr);                \
    if (!ZV_CONCAT(arg_, __LINE__).ok())                    \
        return std::move(ZV_CONCAT(arg_, __LINE__)).error(); \
    decl = std::move(ZV_CONCAT(arg_, __LINE__)).value()

// The spec is read and validated in full before the engine is touched, so a refused one leaves the
// current spec in force.
Status cmd_set_spec(Engine& e, const Value& request, std::string& out) {
    Value v = member(request, "spec");
    if (!v.valid()) return RevevoError::bad_spec("missing spec");
    auto spec = read_spec_value(v);
    if (!spec) return RevevoError::parse(std::move(spec).error());
    if (auto bad = validate_spec(*spec)) return bad;
    e.set_spec(std::move(spec).value());
    reply_ok(out);
    return std::nullopt;
}

Res<StateMap> build_from(const Request& req, const Value& data, std::span<const Feature> features) {
    // The request may already hold this data read into series, and then they go straight to the
    // replay. Without such a block the JSON value itself is read by build_states.
    const DataBlock* block = req.block(data);
    if (block == nullptr) return build_states(data, features);
    // A block can also record that its data could not be read; that message is reported now, and
    // its series are not used.
    if (block->unreadable) return fail(RevevoError::parse(*block->unreadable));
    // replay_all expects the series in ascending name order, so the block has to bring them
    // sorted.
    return replay_all(block->series, features);
}

Status cmd_build(Engine& e, const Request& req, const Value& request, std::string& out) {
    // ZV_ARG either declares the value or returns the reader's error from this function. It
    // expands to several statements, so it cannot be the body of an if without braces, and its
    // temporary is named after the line, so two uses cannot share one.
    ZV_ARG(Value data, arg_data(request));
    auto built = build_from(req, data, e.spec.features);
    // A failed build returns before the engine's states are touched, so the earlier ones stay
    // usable.
    if (!built) return std::move(built).error();
    StateMap old = std::exchange(e.states, std::move(built).value());  // the old states go only now
    // The new map is already in place here; the old one is handed over whole to be destroyed.
    release_states(std::move(old));
    reply_ok(out);
    return std::nullopt;
}

Status cmd_feed(Engine& e, const Value& request, std::string& out) {
    // The symbol comes first because arg_feeds puts it in its messages. The order also settles
    // which error is reported when several arguments are bad.
    ZV_ARG(std::string_view symbol, arg_symbol(request));
    ZV_ARG(Candle candle, arg_candle(request));
    ZV_ARG(StepFeeds feeds, arg_feeds(request, symbol));
    // The order book and the cross section are passed as pointers into feeds, so feeds must
    // outlive the call to step_symbol. A null pointer means that the feed was not sent.
    StepFeedsRef ref;
    ref.reference = feeds.reference;
    ref.deriv = feeds.deriv;
    if (feeds.trades) ref.trades = *feeds.trades;
    ref.orderbook = feeds.orderbook ? &*feeds.orderbook : nullptr;
    ref.cross_section = feeds.cross_section ? &*feeds.cross_section : nullptr;
    if (auto err = step_symbol(e.states, symbol, candle, ref, e.spec.features, e.feed_kinds)) return err;
    reply_ok(out);
    return std::nullopt;
}

Status cmd_feed_batch(Engine& e, const Value& request, std::string& out) {
    ZV_ARG(std::string_view symbol, arg_symbol(request));
    ZV_ARG(std::vector<Candle> candles, arg_candles(request));
    // The whole list goes to step_symbol in one call with an empty StepFeedsRef; a "feeds" member
    // in this command is not read.
    if (auto err = step_symbol(e.states, symbol, candles, StepFeedsRef{}, e.spec.features, e.feed_kinds)) return err;
    reply_ok(out);
    return std::nullopt;
}

Status cmd_vector(Engine& e, const Value& request, std::string& out) {
    ZV_ARG(std::string_view symbol, arg_symbol(request));
    std::vector<std::string> keys;
    keys.reserve(e.spec.features.size());
    // The keys come from the current spec, so they are the same for each symbol and are there even
    // when the vector is not ready.
    for (const Feature& f : e.spec.features) keys.push_back(feature_key(f));
    auto it = e.states.find(symbol);
    // A symbol without a state is an error, whereas one whose vector is not ready yet gets a
    // normal reply with nulls.
    if (it == e.states.end()) return RevevoError::unknown_symbol(std::string(symbol));
    std::optional<std::vector<double>> values =
        symbol_vector(it->second, e.plan);
    if (values) {
        // Rounds the copy made for this reply; the symbol's state keeps its own numbers.
        for (double& x : *values) x = round_to_1e8(x);
    }
    reply_vector(out, symbol, keys, values);
    return std::nullopt;
}

Status cmd_similar(Engine& e, const Value& request, std::string& out) {
    ZV_ARG(std::string_view symbol, arg_symbol(request));
    ZV_ARG(uint64_t k, arg_k(request));
    // This can fail, unlike the clustering and anomaly calls, so its error is passed on before
    // anything is written.
    auto found = nearest_neighbors(e.spec, e.plan, e.states, symbol, k);
    if (!found) return std::move(found).error();
    reply_neighbors(out, *found);
    return std::nullopt;
}

Status cmd_cluster(Engine& e, const Value& request, std::string& out) {
    ZV_ARG(uint64_t k, arg_k(request));
    // There is no error to pass on after k has been read: whatever comes back is written, an empty
    // list included.
    reply_clusters(out, kmeans_clusters(e.spec, e.plan, e.states, k));
    return std::nullopt;
}

Status run(Engine& e, std::string_view text, std::string& out) {
    // req owns the parsed request, and the values and views taken from it below are used while it
    // is in scope.
    auto req = read_request(text, e.reading);
    if (!req) return RevevoError::parse(req.error().text());
    const Value request = req->root();
    // Only an object is searched for "cmd". Any other valid JSON, such as [], leaves cmd invalid
    // and is answered with "missing cmd".
    Value cmd = request.is_object() ? member(request, "cmd") : Value();
    if (!cmd.valid() || !cmd.is_string()) return RevevoError::bad_spec("missing cmd");
    const std::string_view name = cmd.str();
    if (name == "feed") return cmd_feed(e, request, out);
    if (name == "feed_batch") return cmd_feed_batch(e, request, out);
    if (name == "vector") return cmd_vector(e, request, out);
    if (name == "similar") return cmd_similar(e, request, out);
    if (name == "cluster") return cmd_cluster(e, request, out);
    if (name == "anomaly") {
        // Takes no arguments and has no error to report, so it needs no command function of its
        // own.
        reply_anomalies(out, anomaly_scores(e.spec, e.plan, e.states));
        return std::nullopt;
    }
    if (name == "build") return cmd_build(e, *req, request, out);
    if (name == "reset") {
        e.clear_states();
        reply_ok(out);
        return std::nullopt;
    }
    if (name == "set_spec") return cmd_set_spec(e, request, out);
    if (name == "version") {
        reply_version(out);
        return std::nullopt;
    }
    // Names must match exactly, so "Build" ends up here. The view is made a string because it is
    // joined to the literal.
    return RevevoError::bad_spec("unknown cmd: " + std::string(name));
}

}  // namespace

// Replaces the content of out, so a caller can pass the same string again and reuse its memory.
// text must not point into out, which is cleared before text is read.
void dispatch_command_into(Engine& engine, std::string_view text, std::string& out) {
    out.clear();
    out.reserve(128);
    // A value in err means failure; without one, out already holds the finished reply.
    if (auto err = run(engine, text, out)) {
        out.clear();
        reply_error(out, *err);
    }
}

// For callers without a buffer of their own. Errors come back as reply text here too, so the
// caller has to look at the reply to tell them apart.
std::string dispatch_command(Engine& engine, std::string_view text) {
    std::string out;
    dispatch_command_into(engine, text, out);
    return out;
}

}  // namespace revevo
