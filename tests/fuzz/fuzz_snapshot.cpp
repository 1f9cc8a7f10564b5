// libFuzzer entry point: loads mutated snapshots, then steps and queries what
// loaded. The input edits one of a few valid snapshots (built once, of
// symbols holding every kind of window at several points of their history)
// or stands for a whole payload; either way the header is sealed again with
// the right length and checksum, so that the payload's own checks are what
// is exercised. A snapshot that loads must step and answer every command
// without fault, and save again to bytes that load.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/engine.h"
#include "revevo/revevo.h"
#include "revevo/snapshot.h"
#include "zorvik/kit/fields.h"

namespace {

constexpr std::string_view kSpec = R"({
  "features": [
    {"kind": "price", "field": "close"},
    {"kind": "indicator", "name": "Sma", "params": [3]},
    {"kind": "indicator", "name": "Ema", "params": [4]},
    {"kind": "indicator", "name": "BollingerBands", "params": [5, 2], "field": "upper"},
    {"kind": "indicator", "name": "Rsi", "params": [3]},
    {"kind": "indicator", "name": "Atr", "params": [3]},
    {"kind": "indicator", "name": "MedianAbsoluteDeviation", "params": [5]},
    {"kind": "indicator", "name": "Psar", "params": [0.02, 0.02, 0.2]},
    {"kind": "indicator", "name": "Kst", "params": [2, 3, 4, 5, 2, 2, 2, 3, 3]},
    {"kind": "indicator", "name": "AndrewsPitchfork", "params": [3]},
    {"kind": "indicator", "name": "ValueArea", "params": [6, 4, 0.7]},
    {"kind": "indicator", "name": "UltimateOscillator", "params": [2, 3, 5]},
    {"kind": "indicator", "name": "FractalChaosBands", "params": [2]},
    {"kind": "indicator", "name": "AdaptiveLaguerreFilter", "params": [4]},
    {"kind": "indicator", "name": "SampleEntropy", "params": [12, 2, 0.2]},
    {"kind": "indicator", "name": "Wma", "params": [4]},
    {"kind": "indicator", "name": "TdSequential", "params": [4, 9, 2, 13]},
    {"kind": "indicator", "name": "SmoothedHeikinAshi", "params": [3]},
    {"kind": "indicator", "name": "SessionRange", "params": [60]},
    {"kind": "indicator", "name": "TtmSqueeze", "params": [5, 2, 1.5]},
    {"kind": "indicator", "name": "Mama", "params": [0.5, 0.05]},
    {"kind": "indicator", "name": "Kama", "params": [4, 2, 30]},
    {"kind": "indicator", "name": "RollingQuantile", "params": [5, 0.9]}
  ],
  "symbols": ["A", "B", "C"],
  "metric": "euclid",
  "seed": 7
})";

std::string bars(int from, int n, double p) {
    std::string s = "[";
    for (int t = from; t < from + n; ++t) {
        const double c = p + (t * 37 % 11) * 0.5 - (t % 4) * 0.75;
        s += (t > from ? "," : "") + std::string("[") + std::to_string(t * 60000) + "," + std::to_string(c - 0.2) +
             "," + std::to_string(c + 1.0) + "," + std::to_string(c - 1.0) + "," + std::to_string(c) + ",100]";
    }
    return s + "]";
}

// Snapshots of the engine after 0, 2, 7 and 40 bars of A (B and C behind),
// with no source position, an integer one and one of bytes.
const std::vector<std::string>& bases() {
    static const std::vector<std::string> b = [] {
        std::vector<std::string> out;
        for (int n : {0, 2, 7, 40}) {
            revevo::SourcePosition at;
            if (n == 2 || n == 40) at.kind = revevo::SourcePosition::Kind::Integer, at.integer = 1234567;
            if (n == 7) at.kind = revevo::SourcePosition::Kind::Bytes, at.bytes = "log-0007:offset=42";
            auto rv = std::move(revevo::Revevo::from_spec_text(kSpec)).value();
            if (n > 0)
                rv->command(R"({"cmd":"build","data":{"A":)" + bars(0, n, 100) + R"(,"B":)" + bars(0, n / 2, 50) +
                            "}}");
            out.push_back(revevo::save_snapshot(rv->engine(), at));
        }
        return out;
    }();
    return b;
}

std::size_t header_size() { return 8 + 8 + 8 + std::strlen(revevo::kVersion) + 16; }

std::string sealed(const std::string& base, std::string payload) {
    const std::size_t head = header_size();
    std::string out = base.substr(0, head - 16);
    zorvik::fields::Writer w(out);
    w.u64(payload.size());
    w.u64(revevo::snapshot_checksum(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
    return out + payload;
}

void exercise(revevo::Revevo& rv) {
    for (int t = 100; t < 104; ++t)
        for (const char* s : {"A", "B", "C"})
            rv.command(std::string(R"({"cmd":"feed","symbol":")") + s + R"(","candle":{"time":)" +
                       std::to_string(t * 60000) + R"(,"open":100,"high":102,"low":98,"close":)" +
                       std::to_string(99 + t % 3) + "}}");
    for (const char* c : {R"({"cmd":"vector","symbol":"A"})", R"({"cmd":"vector","symbol":"B"})",
                          R"({"cmd":"similar","symbol":"A","k":2})", R"({"cmd":"cluster","k":2})",
                          R"({"cmd":"anomaly"})"})
        rv.command(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string>& b = bases();
    const std::string& base = b[data[0] % b.size()];
    const std::size_t head = header_size();
    std::string payload = base.substr(head);
    if (data[0] & 0x80) {
        payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        // Edits of three bytes: a little-endian offset and a byte to xor in.
        for (std::size_t i = 1; i + 3 <= size && !payload.empty(); i += 3) {
            const std::size_t at = (data[i] | (std::size_t{data[i + 1]} << 8)) % payload.size();
            payload[at] = static_cast<char>(payload[at] ^ data[i + 2]);
        }
    }
    auto loaded = revevo::load_snapshot(sealed(base, std::move(payload)));
    if (!loaded.ok()) {
        if (loaded.error().text.rfind("snapshot: ", 0) != 0) {
            std::fprintf(stderr, "a refusal without its prefix: %s\n", loaded.error().text.c_str());
            std::abort();
        }
        return 0;
    }
    revevo::LoadedSnapshot got = std::move(loaded).value();
    revevo::Revevo rv(std::move(got.engine));
    exercise(rv);
    auto again = revevo::load_snapshot(revevo::save_snapshot(rv.engine(), got.position));
    if (!again.ok() || !(again.value().position == got.position)) {
        // What loaded and answered must save, with its position, to a
        // snapshot that loads.
        std::fprintf(stderr, "a restored engine saves to a snapshot that does not load: %s\n",
                     again.ok() ? "another position" : again.error().text.c_str());
        std::abort();
    }
    return 0;
}
