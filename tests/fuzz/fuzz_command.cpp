// libFuzzer entry point: runs the input as a sequence of command texts (split
// at NUL bytes, which no JSON text contains) against one fresh engine object,
// so that later commands see the state earlier ones left. Every reply must be
// a single JSON object. A second engine reads every text the pool's way (the
// "data" object's members found by the structural scan and read on workers)
// and must give the same replies as the first, which reads on one thread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "revevo/engine.h"
#include "revevo/revevo.h"

namespace {

constexpr std::string_view kSpec = R"({
  "features": [
    {"kind": "price", "field": "close"},
    {"kind": "price", "field": "volume"},
    {"kind": "indicator", "name": "Sma", "params": [3]},
    {"kind": "indicator", "name": "Ema", "params": [4]},
    {"kind": "indicator", "name": "Atr", "params": [3]},
    {"kind": "indicator", "name": "BollingerBands", "params": [4, 2], "field": "upper"}
  ],
  "symbols": ["A", "B", "C"],
  "metric": "euclid",
  "normalize": "min_max",
  "seed": 7
})";

// At most this many commands per input, to keep single runs short.
constexpr int kMaxCommands = 16;

std::unique_ptr<revevo::Revevo> make(bool pool) {
    auto made = revevo::Revevo::from_spec_text(kSpec);
    if (!made.ok()) std::abort();  // the fixed configuration must stay valid
    std::unique_ptr<revevo::Revevo> engine = std::move(made).value();
    revevo::ReadPlan& plan = engine->engine().reading;
    plan.parallel = pool;
    plan.parallel_from = 0;
    plan.scan_piece = 64;
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<revevo::Revevo> engine = make(false);
    std::unique_ptr<revevo::Revevo> pooled = make(true);

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int n = 0; n < kMaxCommands; ++n) {
        const size_t cut = rest.find('\0');
        const std::string_view text = rest.substr(0, cut);
        const std::string reply = engine->command(text);
        if (reply.size() < 2 || reply.front() != '{' || reply.back() != '}') std::abort();
        if (pooled->command(text) != reply) std::abort();
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return 0;
}
