// The words the docs and the Python faces name a type's facts by (kept apart
// from facts.h, which every indicator includes).
#pragma once

#include "zorvik/kit/facts.h"

namespace zorvik {

// A parameter kind's word: "int", "float", "i32" or "u32".
constexpr const char* kind_word(ParamKind k) {
    switch (k) {
        case ParamKind::Int: return "int";
        case ParamKind::Float: return "float";
        case ParamKind::I32: return "i32";
        case ParamKind::U32: return "u32";
    }
    return "";
}

}  // namespace zorvik
