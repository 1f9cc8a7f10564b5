// The two configuration readers (from text, from a parsed value) and the
// configuration's validation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "revevo/error.h"
#include "revevo/json.h"
#include "revevo/spec.h"
#include "zorvik/result.h"

namespace revevo {

// Reads a configuration straight from its text (the constructor's reader), in document
// order: repeated fields are refused, the depth limit and the whitespace-only
// tail apply, and every error ends with " at line {} column {}". The error is
// the full JSON error text, without "parse: ".
zorvik::Result<RevevoSpec, std::string> read_spec_text(std::string_view text);

// Reads a spec out of a parsed request member ("set_spec"): members in key
// order, last duplicate wins, errors without position, without "parse: ".
zorvik::Result<RevevoSpec, std::string> read_spec_value(const json::Value& v);

// RevevoSpec::validate: features not empty, symbols not empty, per feature
// its key unseen and its indicator built by the factory (and dropped), then
// the symbols unique. nullopt when the configuration is valid.
std::optional<RevevoError> validate_spec(const RevevoSpec& spec);

}  // namespace revevo
