// The JSON command dispatcher: one request text in, one compact reply out.
#pragma once

#include <string>
#include <string_view>

#include "revevo/engine.h"

namespace revevo {

// Parses the request, runs the named command against the engine and writes
// its reply; every RevevoError becomes {"error":...,"ok":false}. Throws only
// std::bad_alloc, with the engine as the command found it (a "feed" step that
// runs out of memory midway may leave that one state partly stepped).
std::string dispatch_command(Engine& engine, std::string_view text);
// The same, writing the reply into `out` (cleared first; its capacity is
// reused across calls).
void dispatch_command_into(Engine& engine, std::string_view text, std::string& out);

}  // namespace revevo
