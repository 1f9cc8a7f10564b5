#include "revevo/snapshot.h"

#include <bit>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "revevo/pool.h"
#include "revevo/revevo.h"
#include "revevo/spec_read.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"

namespace revevo {

namespace {

using zorvik::fields::Reader;
using zorvik::fields::Writer;

constexpr std::size_t kMaxVersionText = 64;

void put_text(Writer& w, std::string_view s) {
    w.u64(s.size());
    w.bytes(s.data(), s.size());
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 0;
        if (n == 0 || s.size() - i <= n) return false;
        uint32_t cp = c & (0x3fu >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) return false;
            cp = (cp << 6) | (d & 0x3fu);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

bool get_text(Reader& r, std::string& s) {
    const uint64_t n = r.u64();
    if (!r.ok()) return false;
    if (n > r.remaining()) return r.fail("truncated");
    const unsigned char* p = r.take(static_cast<std::size_t>(n));
    s.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    if (!valid_utf8(s)) return r.fail("a text that is not UTF-8");
    return true;
}

void put_spec(Writer& w, const RevevoSpec& spec) {
    w.u64(spec.features.size());
    for (const Feature& f : spec.features) {
        w.u8(static_cast<uint8_t>(f.kind));
        put_text(w, f.name);
        w.u64(f.params.size());
        for (double p : f.params) w.f64(p);
        w.u8(f.field ? 1 : 0);
        if (f.field) put_text(w, *f.field);
        w.u8(static_cast<uint8_t>(f.price_field));
    }
    w.u64(spec.symbols.size());
    for (const std::string& s : spec.symbols) put_text(w, s);
    w.u8(static_cast<uint8_t>(spec.normalize));
    w.u8(static_cast<uint8_t>(spec.metric));
    w.u64(spec.seed);
    w.u8(spec.timeframe ? 1 : 0);
    if (spec.timeframe) put_text(w, *spec.timeframe);
}

uint8_t get_small(Reader& r, uint8_t max) {
    const uint8_t v = r.u8();
    if (v > max) r.fail("an enumeration value out of its range");
    return v;
}

// A count of items each at least `least` bytes long.
std::size_t get_count(Reader& r, std::size_t least) {
    const uint64_t n = r.u64();
    if (r.ok() && n > r.remaining() / least) r.fail("a count larger than the snapshot holds");
    return r.ok() ? static_cast<std::size_t>(n) : 0;
}

bool get_spec(Reader& r, RevevoSpec& spec) {
    const std::size_t nf = get_count(r, 19);
    spec.features.resize(nf);
    for (Feature& f : spec.features) {
        f.kind = static_cast<Feature::Kind>(get_small(r, 1));
        if (!get_text(r, f.name)) return false;
        const std::size_t np = get_count(r, 8);
        f.params.resize(np);
        for (double& p : f.params) p = r.f64();
        if (get_small(r, 1) == 1) {
            f.field.emplace();
            if (!get_text(r, *f.field)) return false;
        }
        f.price_field = static_cast<PriceField>(get_small(r, 4));
        if (!r.ok()) return false;
    }
    const std::size_t ns = get_count(r, 8);
    spec.symbols.resize(ns);
    for (std::string& s : spec.symbols)
        if (!get_text(r, s)) return false;
    spec.normalize = static_cast<Normalization>(get_small(r, 1));
    spec.metric = static_cast<Metric>(get_small(r, 1));
    spec.seed = r.u64();
    if (get_small(r, 1) == 1) {
        spec.timeframe.emplace();
        if (!get_text(r, *spec.timeframe)) return false;
    }
    return r.ok();
}

void put_position(Writer& w, const SourcePosition& position) {
    w.u8(static_cast<uint8_t>(position.kind));
    if (position.kind == SourcePosition::Kind::Integer) w.u64(position.integer);
    if (position.kind == SourcePosition::Kind::Bytes) {
        w.u64(position.bytes.size());
        w.bytes(position.bytes.data(), position.bytes.size());
    }
}

bool get_position(Reader& r, SourcePosition& position) {
    position.kind = static_cast<SourcePosition::Kind>(get_small(r, 2));
    if (position.kind == SourcePosition::Kind::Integer) position.integer = r.u64();
    if (position.kind == SourcePosition::Kind::Bytes) {
        const uint64_t n = r.u64();
        if (r.ok() && n > kMaxPositionBytes) return r.fail("a source position of more than 1 MiB");
        if (r.ok() && n > r.remaining()) return r.fail("truncated");
        const unsigned char* p = r.take(static_cast<std::size_t>(n));
        if (p != nullptr) position.bytes.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
    return r.ok();
}

// A type's saved layout: its state's fingerprint and its step's revision,
// as a snapshot records them and as this build has them.
struct TypeLayout {
    std::string name;
    uint64_t fingerprint = 0;
    uint64_t revision = 0;
    bool known = true;  // false: this build has no such type, or cannot make it on these parameters
};

// This build's layouts of the types the configured indicators use, one per type,
// in ascending order of their names (an alias counts as its type).
std::vector<TypeLayout> layouts_of(const RevevoSpec& spec) {
    std::map<std::string_view, const Feature*> first;
    for (const Feature& f : spec.features) {
        if (f.is_price()) continue;
        if (const zorvik::RegisteredType* t = zorvik::find_type(f.name)) first.emplace(t->name, &f);
    }
    std::vector<TypeLayout> out;
    out.reserve(first.size());
    for (const auto& [name, f] : first) {
        TypeLayout l{std::string(name)};
        auto built = zorvik::build_indicator(f->name, f->params);
        if (built.ok()) {
            l.fingerprint = built.value()->layout_fingerprint();
            l.revision = built.value()->layout_revision();
        } else {
            l.known = false;
        }
        out.push_back(std::move(l));
    }
    return out;
}

void put_layouts(Writer& w, const std::vector<TypeLayout>& layouts) {
    w.u64(layouts.size());
    for (const TypeLayout& l : layouts) {
        put_text(w, l.name);
        w.u64(l.fingerprint);
        w.u64(l.revision);
    }
}

bool get_layouts(Reader& r, std::vector<TypeLayout>& layouts) {
    layouts.resize(get_count(r, 24));
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (!get_text(r, layouts[i].name)) return false;
        if (i > 0 && !(layouts[i - 1].name < layouts[i].name)) return r.fail("type layouts out of order or repeated");
        layouts[i].fingerprint = r.u64();
        layouts[i].revision = r.u64();
    }
    return r.ok();
}

// The types whose saved layout differs from this build's (sorted), or the
// text saying the saved list is not that of the configuration.
std::variant<std::vector<std::string>, std::string> changed_types(const std::vector<TypeLayout>& saved,
                                                                  const RevevoSpec& spec) {
    const std::vector<TypeLayout> mine = layouts_of(spec);
    std::vector<std::string> changed;
    std::size_t j = 0;
    for (const TypeLayout& l : saved) {
        while (j < mine.size() && mine[j].name < l.name) {
            if (mine[j].known) return "no saved layout for type " + mine[j].name;
            ++j;
        }
        if (j < mine.size() && mine[j].name == l.name) {
            const TypeLayout& now = mine[j++];
            if (!now.known || now.fingerprint != l.fingerprint || now.revision != l.revision) changed.push_back(l.name);
        } else if (zorvik::find_type_exact(l.name) == nullptr) {
            changed.push_back(l.name);  // a type this build no longer has
        } else {
            return "a saved layout for type " + l.name + ", which the configuration does not use";
        }
    }
    for (; j < mine.size(); ++j)
        if (mine[j].known) return "no saved layout for type " + mine[j].name;
    return changed;
}

// Fewer symbols than this are saved and loaded on the calling thread alone.
constexpr std::size_t kSpreadFrom = 64;

// Every symbol's name and state, in the map's (ascending) order: spread over
// the pool as chunks of symbols, each encoded into a buffer of its own, the
// buffers then joined in order; the same bytes as one pass.
void put_symbols(std::string& out, const StateMap& states) {
    std::vector<const StateMap::value_type*> items;
    items.reserve(states.size());
    for (const auto& item : states) items.push_back(&item);
    auto encode = [&](std::string& into, std::size_t from, std::size_t to) {
        Writer w(into);
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t before = into.size();
            put_text(w, items[i]->first);
            items[i]->second.save(w);
            // Room for the rest at the first symbol's size: the states of
            // one configuration are much alike.
            if (i == from) into.reserve(before + (into.size() - before) * (to - from) * 9 / 8);
        }
    };
    if (items.size() < kSpreadFrom) return encode(out, 0, items.size());
    const std::size_t chunks = std::min(items.size() / 16, 4 * pool_threads());
    std::vector<std::string> parts(chunks);
    parallel_for_each_index(chunks, [&](std::size_t c) {
        encode(parts[c], items.size() * c / chunks, items.size() * (c + 1) / chunks);
    });
    std::size_t total = out.size();
    for (const std::string& p : parts) total += p.size();
    out.reserve(total);
    for (std::string& p : parts) {
        out += p;
        std::string().swap(p);
    }
}

// Moves past one symbol's state as SymbolState::save lays it out (steps, a
// last candle after its flag, then per slot a flag, a value and its state's
// bytes behind their length), reading nothing inside the indicators' states.
bool skip_symbol_state(Reader& r) {
    r.u64();
    const uint8_t has_candle = r.u8();
    if (has_candle > 1) return r.fail("a flag is neither 0 nor 1");
    if (has_candle == 1 && !r.take(48)) return false;
    const std::size_t slots = get_count(r, 17);
    for (std::size_t i = 0; i < slots && r.ok(); ++i) {
        r.take(9);
        const uint64_t n = r.u64();
        if (r.ok() && n > r.remaining()) return r.fail("truncated");
        r.take(static_cast<std::size_t>(n));
    }
    return r.ok();
}

constexpr std::size_t kHeadFixed = 8 + 8 + 8;  // magic, format, version length

}  // namespace

uint64_t snapshot_checksum(const unsigned char* p, std::size_t n) {
    // Four lanes of multiply-rotate over 8-byte words, then the tail.
    constexpr uint64_t k1 = 0x9e3779b185ebca87ull, k2 = 0xc2b2ae3d27d4eb4full;
    uint64_t h[4] = {k1, k2, k1 ^ k2, n};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * l, 8);
            if constexpr (std::endian::native == std::endian::big) w = Writer::swap(w);
            h[l] = std::rotl(h[l] + w * k2, 31) * k1;
        }
    }
    uint64_t acc = std::rotl(h[0], 1) + std::rotl(h[1], 7) + std::rotl(h[2], 12) + std::rotl(h[3], 18);
    for (; i < n; ++i) acc = (acc ^ p[i]) * 0x100000001b3ull;
    acc ^= acc >> 33;
    acc *= k2;
    acc ^= acc >> 29;
    return acc;
}

std::string save_snapshot(const Engine& e, const SourcePosition& position) {
    if (position.kind == SourcePosition::Kind::Bytes && position.bytes.size() > kMaxPositionBytes)
        throw std::length_error("a source position of more than 1 MiB");
    // The header goes first with room for the payload's length and
    // checksum, written once the payload after it is whole: no copy of it.
    std::string out;
    Writer w(out);
    w.bytes(kSnapshotMagic, 8);
    w.u64(kSnapshotFormat);
    put_text(w, kVersion);
    const std::size_t head = out.size() + 16;
    out.resize(head);
    put_position(w, position);
    put_layouts(w, layouts_of(e.spec));
    put_spec(w, e.spec);
    w.u64(e.states.size());
    put_symbols(out, e.states);
    const std::size_t n = out.size() - head;
    std::string sealed;
    Writer h(sealed);
    h.u64(n);
    h.u64(snapshot_checksum(reinterpret_cast<const unsigned char*>(out.data()) + head, n));
    out.replace(head - 16, 16, sealed);
    return out;
}

zorvik::Result<LoadedSnapshot, SnapshotRefusal> load_snapshot(std::string_view bytes) {
    auto fail = [](std::string what) { return zorvik::make_err(SnapshotRefusal{"snapshot: " + std::move(what), {}}); };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    Reader head(p, bytes.size());
    if (bytes.size() < kHeadFixed || std::memcmp(p, kSnapshotMagic, 8) != 0)
        return fail("not a snapshot (no header)");
    head.take(8);
    const uint64_t format = head.u64();
    if (format != 1 && format != kSnapshotFormat)
        return fail("format version " + std::to_string(format) + ", this build reads versions 1 to " +
                    std::to_string(kSnapshotFormat));
    const uint64_t vlen = head.u64();
    if (vlen > kMaxVersionText || vlen + 16 > head.remaining()) return fail("truncated header");
    const std::string version(reinterpret_cast<const char*>(head.take(static_cast<std::size_t>(vlen))),
                              static_cast<std::size_t>(vlen));
    if (!valid_utf8(version)) return fail("an engine version text that is not UTF-8 (corrupted)");
    const uint64_t length = head.u64();
    const uint64_t sum = head.u64();
    if (length != head.remaining())
        return fail(length > head.remaining() ? "truncated" : "bytes after the payload");
    const unsigned char* payload = head.take(static_cast<std::size_t>(length));
    if (snapshot_checksum(payload, static_cast<std::size_t>(length)) != sum)
        return fail("checksum mismatch (corrupted)");
    // Format 1 holds no type layouts: its states are those of the build whose
    // engine version wrote them. Format 2 says what each type's state is laid
    // out as, and loads in any build that lays them out the same.
    if (format == 1 && version != kVersion)
        return fail("saved by engine version " + version + ", this is " + kVersion);

    Reader r(payload, static_cast<std::size_t>(length));
    LoadedSnapshot loaded;
    std::vector<TypeLayout> layouts;
    if (format >= 2 && !get_position(r, loaded.position)) return fail(std::string("source position: ") + r.error());
    if (format >= 2 && !get_layouts(r, layouts)) return fail(std::string("type layouts: ") + r.error());
    RevevoSpec spec;
    if (!get_spec(r, spec)) return fail(std::string("configuration: ") + r.error());
    if (format >= 2) {
        auto changed = changed_types(layouts, spec);
        if (auto* bad = std::get_if<std::string>(&changed)) return fail("type layouts: " + *bad);
        auto& names = std::get<std::vector<std::string>>(changed);
        if (!names.empty()) {
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            return zorvik::make_err(SnapshotRefusal{
                "snapshot: saved with another layout of types " + list +
                    " (their fields or their step changed since); rebuild their state from history",
                std::move(names)});
        }
    }
    if (auto bad = validate_spec(spec)) return fail("configuration: " + bad->text());
    auto engine = std::make_unique<Engine>(std::move(spec));
    const std::size_t count = get_count(r, 9);
    if (!r.ok()) return fail(r.error());
    // A first pass finds where each symbol's state lies (and checks the
    // names and their order); then the states are read on the pool, each
    // from its own bytes, and the failure of the lowest symbol is the one
    // told, as one pass in order would tell it. A snapshot whose symbols
    // cannot even be told apart is read in order, for the same text.
    struct Span {
        std::string name;
        const unsigned char* at;
        std::size_t size;
    };
    std::vector<Span> spans;
    if (count >= kSpreadFrom) {
        Reader scan = r;
        spans.reserve(count);
        for (std::size_t i = 0; i < count && scan.ok(); ++i) {
            std::string name;
            if (!get_text(scan, name) || (i > 0 && !(spans.back().name < name))) break;
            const std::size_t before = scan.remaining();
            const unsigned char* at = payload + (static_cast<std::size_t>(length) - before);
            if (!skip_symbol_state(scan)) break;
            spans.push_back(Span{std::move(name), at, before - scan.remaining()});
        }
        if (spans.size() == count && scan.remaining() == 0) {
            std::vector<std::optional<SymbolState>> states(count);
            auto bad = first_failure(count, [&](std::size_t i) -> std::optional<std::string> {
                auto made = SymbolState::create(engine->spec.features);
                if (!made) return "symbol " + spans[i].name + ": " + made.error().text();
                Reader one(spans[i].at, spans[i].size);
                if (auto why = made.value().load(one)) return "symbol " + spans[i].name + ": " + *why;
                states[i].emplace(std::move(made).value());
                return std::nullopt;
            });
            if (bad) return fail(std::move(*bad));
            for (std::size_t i = 0; i < count; ++i)
                engine->states.emplace_hint(engine->states.end(), std::move(spans[i].name), std::move(*states[i]));
            loaded.engine = std::move(engine);
            return loaded;
        }
    }
    const std::string* previous = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        if (!get_text(r, name)) return fail(std::string("symbol name: ") + r.error());
        if (previous != nullptr && !(*previous < name)) return fail("symbols out of order or repeated: " + name);
        auto made = SymbolState::create(engine->spec.features);
        if (!made) return fail("symbol " + name + ": " + made.error().text());
        SymbolState state = std::move(made).value();
        if (auto bad = state.load(r)) return fail("symbol " + name + ": " + *bad);
        auto it = engine->states.emplace_hint(engine->states.end(), std::move(name), std::move(state));
        previous = &it->first;
    }
    if (r.remaining() != 0) return fail("bytes after the last symbol");
    loaded.engine = std::move(engine);
    return loaded;
}

}  // namespace revevo
