// Snapshots across builds. tests/golden/every_type.snap holds one symbol with
// every registered type (on its contract row's parameters) after the first
// steps of the contract series, and every_type.next what continuing it gives
// (each slot's value and outputs, as bits, after each of the next steps).
// Every later build must load it and continue it bit for bit: a type whose
// fields change is refused by its fingerprint, and one whose step changes
// must raise its revision (facts.revision) and have the files regenerated:
//
//   ZV_WRITE_GOLDEN=1 build/dev/zv_tests --gtest_filter='Golden.*'
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "contract_rows.h"
#include "contract_series.h"
#include "revevo/engine.h"
#include "revevo/revevo.h"
#include "revevo/snapshot.h"
#include "revevo/symbol_state.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"

namespace revevo {
namespace {

using zorvik::FullStep;

constexpr std::size_t kSavedAfter = 64;  // steps before the save
constexpr std::size_t kNext = 4;         // steps continued after it
constexpr uint64_t kPosition = 424242;

const std::filesystem::path kFolder = std::filesystem::path(ZV_SOURCE_DIR) / "tests" / "golden";

void step(SymbolState& s, const FullStep& st) {
    StepFeedsRef feeds;
    feeds.reference = st.reference;
    feeds.deriv = st.deriv;
    feeds.trades = st.trades;
    feeds.orderbook = &st.book;
    feeds.cross_section = &st.section;
    s.step(st.candle, feeds);
}

// The engine with one feature of every registered type, symbol G stepped
// through the first kSavedAfter steps.
std::unique_ptr<Engine> every_type(const std::vector<FullStep>& data) {
    RevevoSpec spec;
    for (const zorvik::RegisteredType& t : zorvik::registered_types()) {
        auto row = zorvik::contract::rows().find(std::string(t.name));
        if (row == zorvik::contract::rows().end()) continue;
        Feature f;
        f.kind = Feature::Kind::Indicator;
        f.name = row->second.name;
        f.params = row->second.params;
        spec.features.push_back(std::move(f));
    }
    spec.symbols = {"G"};
    auto engine = std::make_unique<Engine>(std::move(spec));
    SymbolState s = std::move(SymbolState::create(engine->spec.features)).value();
    for (std::size_t i = 0; i < kSavedAfter; ++i) step(s, data[i]);
    engine->states.emplace("G", std::move(s));
    return engine;
}

// Each slot's value and outputs as bits, a line per slot and step.
std::string continued(Engine& e, const std::vector<FullStep>& data) {
    std::ostringstream out;
    SymbolState& s = e.states.at("G");
    char hex[24];
    auto put = [&](std::optional<double> v) {
        if (!v) return void(out << " -");
        std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(*v)));
        out << hex;
    };
    for (std::size_t k = 0; k < kNext; ++k) {
        step(s, data[kSavedAfter + k]);
        for (std::size_t i = 0; i < s.slot_count(); ++i) {
            out << s.slot_key(i) << ' ' << k;
            put(s.slot_value(i));
            for (std::size_t pos = 0; pos < zorvik::kMaxOutputs; ++pos)
                if (auto v = s.slot_output(i, pos)) put(v);
            out << '\n';
        }
    }
    return out.str();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Golden, EveryTypeLoadsFromTheCommittedSnapshotAndContinuesBitForBit) {
    const std::vector<FullStep> data = zorvik::contract_series<FullStep>(kSavedAfter + kNext);
    if (std::getenv("ZV_WRITE_GOLDEN") != nullptr) {
        auto engine = every_type(data);
        std::ofstream(kFolder / "every_type.snap", std::ios::binary)
            << save_snapshot(*engine, SourcePosition{SourcePosition::Kind::Integer, kPosition, ""});
        std::ofstream(kFolder / "every_type.next", std::ios::binary) << continued(*engine, data);
        GTEST_SKIP() << "wrote " << kFolder;
    }
    auto loaded = load_snapshot(read_file(kFolder / "every_type.snap"));
    ASSERT_TRUE(loaded.ok()) << loaded.error().text
                             << "\n(a type whose step changed raises its revision; then regenerate the golden files)";
    EXPECT_EQ(loaded.value().position.integer, kPosition);
    // Every registered type is in it, so none can change unnoticed.
    EXPECT_EQ(loaded.value().engine->spec.features.size(), zorvik::registered_types().size());
    const std::string want = read_file(kFolder / "every_type.next");
    const std::string got = continued(*loaded.value().engine, data);
    if (got == want) return;
    std::istringstream a(want), b(got);
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);)
        ASSERT_EQ(x, y) << "a restored state continues otherwise: its type's step changed without a new revision";
    FAIL() << "the continuation has another number of lines";
}

}  // namespace
}  // namespace revevo
