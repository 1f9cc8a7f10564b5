// The states' own memory: what a layout places in its blocks, what takes the
// heap, and that every block goes back once its last allocation is freed,
// from whichever thread frees it. And an engine copied with its states laid
// out continues exactly as the original.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "revevo/engine.h"
#include "revevo/live.h"
#include "revevo/spec_read.h"
#include "zorvik/memory.h"

namespace {

namespace memory = zorvik::memory;

struct Piece {
    void* p;
    std::size_t bytes;
    std::size_t align;
};

// Every piece aligned as asked, and none overlapping another: each is filled
// with its own byte, then all are read back.
void expect_sound(const std::vector<Piece>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces[i].p) % pieces[i].align, 0u) << i;
        std::memset(pieces[i].p, static_cast<int>(i & 0xff), pieces[i].bytes);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto* b = static_cast<const unsigned char*>(pieces[i].p);
        for (std::size_t k = 0; k < pieces[i].bytes; ++k) ASSERT_EQ(b[k], i & 0xff) << i;
    }
}

bool layouts_have_blocks() {
    const std::size_t before = memory::usage().blocks;
    memory::Layout layout;
    void* p = memory::allocate(64, 8);
    const bool placed = memory::usage().blocks > before;
    memory::deallocate(p, 64, 8);
    return placed;
}

TEST(StateMemory, LayoutPlacesAndGivesBackEveryBlock) {
    if (!layouts_have_blocks()) GTEST_SKIP() << "no layout blocks on this platform";
    const memory::Usage before = memory::usage();
    // Sizes and alignments as a state's objects take them, enough to fill
    // several blocks; one too large for a block.
    const std::pair<std::size_t, std::size_t> kinds[] = {{8, 8}, {24, 8}, {136, 16}, {160, 8}, {1000, 32}, {3, 1},
                                                         {512, 64}, {40000, 16}};
    std::vector<Piece> pieces;
    {
        memory::Layout layout;
        memory::Layout nested;  // does nothing
        for (int round = 0; round < 200; ++round)
            for (auto [bytes, align] : kinds) pieces.push_back({memory::allocate(bytes, align), bytes, align});
        pieces.push_back({memory::allocate(1 << 20, 16), 1 << 20, 16});  // the heap's
        EXPECT_GT(memory::usage().blocks, before.blocks + 2);
        EXPECT_EQ(memory::usage().live_allocations, before.live_allocations + 200 * std::size(kinds));
    }
    expect_sound(pieces);
    // Half freed here, half on another thread: the blocks go back only with
    // their last allocation.
    const std::size_t half = pieces.size() / 2;
    for (std::size_t i = 0; i < half; ++i) memory::deallocate(pieces[i].p, pieces[i].bytes, pieces[i].align);
    EXPECT_GT(memory::usage().blocks, before.blocks);
    std::thread([&] {
        for (std::size_t i = half; i < pieces.size(); ++i) memory::deallocate(pieces[i].p, pieces[i].bytes, pieces[i].align);
    }).join();
    EXPECT_EQ(memory::usage().blocks, before.blocks);
    EXPECT_EQ(memory::usage().live_allocations, before.live_allocations);
}

TEST(StateMemory, OutsideALayoutEverythingTakesTheHeap) {
    const memory::Usage before = memory::usage();
    std::vector<Piece> pieces;
    for (std::size_t align : {1, 8, 16, 64})
        for (std::size_t bytes : {0, 1, 100, 5000}) pieces.push_back({memory::allocate(bytes, align), bytes, align});
    EXPECT_EQ(memory::usage().blocks, before.blocks);
    EXPECT_EQ(memory::usage().live_allocations, before.live_allocations);
    expect_sound(pieces);
    for (const Piece& piece : pieces) memory::deallocate(piece.p, piece.bytes, piece.align);
    memory::deallocate(nullptr, 8, 8);
}

// Bars of a random walk for n symbols, fed one bar a symbol at a time.
void feed(revevo::Engine& e, std::size_t symbols, std::size_t bars, uint64_t seed) {
    uint64_t x = seed;
    const auto next = [&x] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(x >> 11) / 9007199254740992.0;
    };
    for (std::size_t t = 0; t < bars; ++t)
        for (std::size_t s = 0; s < symbols; ++s) {
            const double c = 100.0 + 10.0 * next();
            const revevo::Candle candle{static_cast<int64_t>(1'000 + t * 60'000), c, c + next(), c - next(), c,
                                        1'000.0 * next()};
            std::string name = "S";
            name += std::to_string(s);
            ASSERT_FALSE(revevo::step_symbol(e.states, name, candle, {}, e.spec.features));
        }
}

TEST(StateMemory, AnEngineLaidOutContinuesAsTheOriginalAndGivesItsBlocksBack) {
    const char* spec = R"({"features":[{"kind":"price","field":"close"},)"
                       R"({"kind":"indicator","name":"Sma","params":[5]},)"
                       R"({"kind":"indicator","name":"BollingerBands","params":[20,2],"field":"upper"},)"
                       R"({"kind":"indicator","name":"Cci","params":[20]},)"
                       R"({"kind":"indicator","name":"Adx","params":[14]}],"symbols":["S0"]})";
    auto parsed = revevo::read_spec_text(spec);
    ASSERT_TRUE(parsed.ok());
    revevo::Engine original(parsed.value());
    constexpr std::size_t kSymbols = 300;  // enough to be laid out
    feed(original, kSymbols, 12, 1);       // the windows still growing
    const memory::Usage before = memory::usage();
    {
        auto copy = revevo::live::copy(original);
        if (layouts_have_blocks()) {
            EXPECT_GT(memory::usage().blocks, before.blocks);
        }
        // Both go on alike, through the windows' growth and past it.
        feed(original, kSymbols, 30, 2);
        feed(*copy, kSymbols, 30, 2);
        for (const auto& [name, state] : original.states) {
            const revevo::SymbolState& other = copy->states.at(name);
            ASSERT_EQ(state.steps(), other.steps());
            for (std::size_t i = 0; i < state.slot_count(); ++i) {
                const auto a = state.slot_value(i), b = other.slot_value(i);
                ASSERT_EQ(a.has_value(), b.has_value()) << name << ' ' << i;
                if (a) {
                    EXPECT_EQ(std::memcmp(&*a, &*b, sizeof(double)), 0) << name << ' ' << i;
                }
            }
        }
    }
    EXPECT_EQ(memory::usage().blocks, before.blocks);
    EXPECT_EQ(memory::usage().live_allocations, before.live_allocations);
}

}  // namespace
