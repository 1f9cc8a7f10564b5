// The engine object behind the Python class: a validated configuration and the
// per-symbol states, driven by JSON command texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "revevo/error.h"
#include "zorvik/result.h"

namespace revevo {

struct Engine;  // configuration + state map; defined by the engine

class Revevo {
public:
    // Reads the configuration straight from its JSON text and validates it. The error's
    // text() is what the constructor raises as ValueError.
    static zorvik::Result<std::unique_ptr<Revevo>, RevevoError> from_spec_text(std::string_view text);

    ~Revevo();
    Revevo(const Revevo&) = delete;
    Revevo& operator=(const Revevo&) = delete;

    // One JSON command in, one compact JSON reply out. Domain errors come back
    // in-band. Throws only std::bad_alloc (allocation failure); the state is
    // then as the command found it.
    std::string command(std::string_view text);
    // The same; the reply lives in a buffer of the object, valid until the
    // next call.
    std::string_view respond(std::string_view text);

    Engine& engine() { return *engine_; }

    explicit Revevo(std::unique_ptr<Engine> e);

private:
    std::unique_ptr<Engine> engine_;
    std::string reply_;
};

inline constexpr const char* kVersion = "0.2.0";

}  // namespace revevo
