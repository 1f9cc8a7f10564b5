#include "revevo/snapshot.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "revevo/revevo.h"
#include "revevo/spec_read.h"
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
    std::string payload;
    Writer w(payload);
    put_position(w, position);
    put_spec(w, e.spec);
    w.u64(e.states.size());
    for (const auto& [name, state] : e.states) {
        put_text(w, name);
        state.save(w);
    }
    std::string out;
    Writer h(out);
    out.reserve(payload.size() + 64);
    h.bytes(kSnapshotMagic, 8);
    h.u64(kSnapshotFormat);
    put_text(h, kVersion);
    h.u64(payload.size());
    h.u64(snapshot_checksum(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
    out += payload;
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
    if (version != kVersion)
        return fail("saved by engine version " + version + ", this is " + kVersion);

    Reader r(payload, static_cast<std::size_t>(length));
    LoadedSnapshot loaded;
    if (format >= 2 && !get_position(r, loaded.position)) return fail(std::string("source position: ") + r.error());
    RevevoSpec spec;
    if (!get_spec(r, spec)) return fail(std::string("configuration: ") + r.error());
    if (auto bad = validate_spec(spec)) return fail("configuration: " + bad->text());
    auto engine = std::make_unique<Engine>(std::move(spec));
    const std::size_t count = get_count(r, 9);
    if (!r.ok()) return fail(r.error());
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
