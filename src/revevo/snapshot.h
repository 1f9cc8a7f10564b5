// A whole engine as bytes: its configuration and every symbol's state, in
// the versioned little-endian format docs/state.md describes. A snapshot is
// untrusted input: loading checks it whole before anything is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "revevo/engine.h"
#include "zorvik/result.h"

namespace revevo {

inline constexpr char kSnapshotMagic[8] = {'Z', 'V', 'R', 'E', 'V', 'E', 'V', 'O'};
inline constexpr uint64_t kSnapshotFormat = 1;

// The snapshot of an engine (throws std::bad_alloc).
std::string save_snapshot(const Engine& e);

// The engine a snapshot holds, or the text saying what is wrong with it
// (truncated, corrupted, forged, another format or engine version). The text
// starts with "snapshot: ".
zorvik::Result<std::unique_ptr<Engine>, std::string> load_snapshot(std::string_view bytes);

// The checksum over a snapshot's payload.
uint64_t snapshot_checksum(const unsigned char* p, std::size_t n);

}  // namespace revevo
