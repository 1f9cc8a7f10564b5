// A whole engine as bytes: its configuration and every symbol's state, in
// the versioned little-endian format docs/state.md describes, with the
// caller's position in its own source saved in the same bytes. A snapshot is
// untrusted input: loading checks it whole before anything is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/engine.h"
#include "zorvik/result.h"

namespace revevo {

inline constexpr char kSnapshotMagic[8] = {'Z', 'V', 'R', 'E', 'V', 'E', 'V', 'O'};
// The format written; format 1 (no position, no type layouts) is still read.
inline constexpr uint64_t kSnapshotFormat = 2;

// The most bytes a position given as bytes may hold.
inline constexpr std::size_t kMaxPositionBytes = std::size_t{1} << 20;

// Where the caller stood in its own source when it saved (a log offset, a
// sequence number, an opaque cursor), saved and restored with the state, so
// that a restart replays the source from exactly there.
struct SourcePosition {
    enum class Kind : uint8_t { None, Integer, Bytes };
    Kind kind = Kind::None;
    uint64_t integer = 0;
    std::string bytes;  // at most kMaxPositionBytes

    bool operator==(const SourcePosition&) const = default;
};

// The snapshot of an engine with the caller's position (throws
// std::bad_alloc, and std::length_error for a position of more than
// kMaxPositionBytes bytes).
std::string save_snapshot(const Engine& e, const SourcePosition& position = {});

struct LoadedSnapshot {
    std::unique_ptr<Engine> engine;
    SourcePosition position;
};

// Why a snapshot was not loaded.
struct SnapshotRefusal {
    std::string text;  // starts "snapshot: "
    // Non-empty (sorted names) when the snapshot was refused only because
    // these types' saved layouts differ from this build's: their fields or
    // their step changed, and the state must be rebuilt from history.
    std::vector<std::string> changed_types;
};

// The engine and position a snapshot holds, or why it is refused
// (truncated, corrupted, forged, another format, a type whose layout
// changed).
zorvik::Result<LoadedSnapshot, SnapshotRefusal> load_snapshot(std::string_view bytes);

// The checksum over a snapshot's payload.
uint64_t snapshot_checksum(const unsigned char* p, std::size_t n);

}  // namespace revevo
