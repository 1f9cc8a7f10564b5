// What the array faces check of a spec beyond the constructor's checks, and
// the hint they add to its refusal of an unknown type. The JSON face keeps the
// constructor's behaviour: nothing here is called from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "revevo/spec.h"

namespace revevo {

// The registered names (aliases too) nearest to `name`, compared without
// regard to case: "; did you mean Rsi? (type names are case-sensitive)", or
// "" when none is near.
std::string type_suggestion(std::string_view name);

// The refusal of the first indicator feature whose "field" names no output of
// its type, listing the outputs it has; nullopt when every field names one.
// The spec's types are registered (validate_spec accepted it).
std::optional<std::string> unknown_output(const RevevoSpec& spec);

}  // namespace revevo
