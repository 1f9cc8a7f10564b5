// Minimal value-or-error result used across the indicator library and engine.
#pragma once

#include <utility>
#include <variant>

namespace zorvik {

// Marks a value as an error, so that Result can tell it from a success even when both have the
// same type.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // E2 may differ from E as long as E can be built from it, which lets an error convert on its
    // way up.
    template <class E2>
    Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Needs ok() to be true; std::get throws std::bad_variant_access otherwise.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

}  // namespace zorvik

// Evaluates a Result expression; on error returns it (converted) from the
// enclosing function, otherwise binds the value to `decl`.
#define ZV_CONCAT_INNER(a, b) a##b
// The extra level lets __LINE__ expand before pasting, giving each use its own temporary name.
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
#define ZV_TRY(decl, expr) ZV_TRY_IMPL(ZV_CONCAT(zv_try_, __LINE__), decl, expr)
// Expands to several statements so that decl stays in the enclosing scope; it cannot be the body
// of an unbraced if.
#define ZV_TRY_IMPL(tmp, decl, expr)                                  \
    auto tmp = (expr);                                                \
    if (!tmp.ok()) return ::zorvik::make_err(std::move(tmp).error()); \
    decl = std::move(tmp).value()
