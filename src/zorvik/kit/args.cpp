/*
 * Fills one slot per declared parameter through the reader for its kind, and returns at the first
 * error.
 */
#include "zorvik/kit/args.h"

namespace zorvik {

Result<Args, SpecError> Args::read(const Params& p, std::span<const ParamFact> facts) {
    Args a;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        Value& v = a.values_[i];
        // The kind is kept so that the accessors can assert they match the declaration.
        v.kind = facts[i].kind;
        switch (facts[i].kind) {
            case ParamKind::Int: { ZV_TRY(v.n, p.positive_int(i)); break; }
            case ParamKind::Float: { ZV_TRY(v.f, p.f64(i)); break; }
            case ParamKind::I32: { ZV_TRY(v.i, p.i32(i)); break; }
            case ParamKind::U32: { ZV_TRY(v.u, p.u32(i)); break; }
        }
        a.count_ = i + 1;
    }
    return a;
}

}  // namespace zorvik
