// A state's fields, saved and restored: the one mechanism by which every
// indicator type's state goes into a snapshot and comes back.
//
// A type's fields are visited in their declared order. An aggregate (a type
// struct: public members, no constructors of its own) is visited member by
// member with nothing declared. A class with private members declares its
// fields once, as it declares its facts:
//
//   ZV_FIELDS(window_, sum_, count_)                 as the class's last line
//
// or, with the parameters a step relies on (a window length, a lag, an
// offset), which a restore requires to equal the configured ones,
//
//   ZV_PARAMS_AND_FIELDS((period_), window_, sum_)
//
// or, where a restored field must be checked against the others, a member
//
//   template <class V> void zv_fields(V& v) { v.same(length_); v(sum_); v.check(pos_ < n, "position"); }
//
// A window whose values are only ever the step's checked inputs (closes,
// prices, volumes, reference values: never NaN or infinite) says so, and a
// restore refuses a non-finite value in it:
//
//   template <class V> void zv_fields(V& v) { v.finite(window_); v(sum_); }
//
// The declared fields also make the state's layout fingerprint (Describe):
// the kinds and sizes of its fields in order, and the names ZV_FIELDS and
// ZV_PARAMS_AND_FIELDS list. A snapshot records it per type, and one
// saved with another layout is refused rather than misread.
//
// What a field is read into is the state freshly created from the same
// parameters, so a container's length is checked against the one created
// (a fixed-length vector must come back as long, a window no longer than its
// length), and whatever a visitor cannot check on its own the class checks
// with v.check. Reading never allocates more than a small multiple of the
// bytes it has been given.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorvik/windows/growth.h"

namespace zorvik {

namespace fields {

// The most steps a restored count may say were taken: 2^53, where counts
// kept as doubles stop being exact, and far beyond any stream (a step a
// microsecond for 285 years).
inline constexpr uint64_t kMostSteps = uint64_t{1} << 53;

// Little-endian bytes appended to a string.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void u8(uint8_t v) { put(&v, 1); }
    void u64(uint64_t v) {
        if constexpr (std::endian::native == std::endian::big) v = swap(v);
        put(&v, 8);
    }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void bytes(const void* p, std::size_t n) { put(p, n); }
    std::string& out() { return out_; }

    static uint64_t swap(uint64_t v) {
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xff);
        return r;
    }

private:
    // One copy of the string's append for every type's fields, not one
    // inlined into each (fields.cpp).
    void put(const void* p, std::size_t n);

    std::string& out_;
};

// Little-endian bytes read from a span. The first failure is kept (with its
// text) and every later read gives zeros.
class Reader {
public:
    Reader(const unsigned char* p, std::size_t n) : p_(p), end_(p + n), size_(n) {}

    bool ok() const { return error_ == nullptr; }
    const char* error() const { return error_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    std::size_t size() const { return size_; }
    bool fail(const char* what) {
        if (error_ == nullptr) error_ = what;
        p_ = end_;
        return false;
    }
    bool need(std::size_t n) { return remaining() >= n || fail("truncated"); }

    // Out of line, as the writer's append: one copy for every type's fields.
    uint8_t u8();
    uint64_t u64();
    double f64() { return std::bit_cast<double>(u64()); }
    const unsigned char* take(std::size_t n) {
        if (!need(n)) return nullptr;
        const unsigned char* at = p_;
        p_ += n;
        return at;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    std::size_t size_;
    const char* error_ = nullptr;
};

// ---- aggregates: their member count and their members by structured binding

namespace detail {

struct AnyField {
    template <class U>
    operator U&() const&& noexcept;
};
template <std::size_t>
using AnyAt = AnyField;

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
    return requires { T{AnyAt<I>{}...}; };
}
template <class T, std::size_t... I>
constexpr bool takes_braced(std::index_sequence<I...>) {
    return requires { T{{AnyAt<I>{}}...}; };
}

inline constexpr std::size_t kMaxMembers = 40;

// The most initializers T takes, each braced (exact, as no brace elision
// applies, but refused by a member whose constructor is explicit) or bare
// (which brace elision lets an array member take one per element).
template <class T, bool Braced, std::size_t N = kMaxMembers>
constexpr std::size_t most_initializers() {
    if constexpr (N == 0) {
        return 0;
    } else if constexpr (Braced ? takes_braced<T>(std::make_index_sequence<N>{})
                                : takes<T>(std::make_index_sequence<N>{})) {
        return N;
    } else {
        return most_initializers<T, Braced, N - 1>();
    }
}

// The member count of an aggregate whose members are neither arrays (which
// brace elision lets take one initializer per element) nor classes whose
// constructors cannot take one. The structured binding below refuses a wrong
// count at compile time; such an aggregate declares its fields.
template <class T>
constexpr std::size_t member_count() {
    return most_initializers<T, false>();
}

}  // namespace detail

// Calls f(member...) on the members of aggregate t.
template <class T, class F>
void members(T& t, F&& f) {
    constexpr std::size_t n = detail::member_count<T>();
    static_assert(n <= detail::kMaxMembers, "an aggregate state with more members than the kit enumerates");
    // clang-format off
    if constexpr (n == 0) { f(); }
#define ZV_M_(N, ...) else if constexpr (n == N) { auto& [__VA_ARGS__] = t; f(__VA_ARGS__); }
    ZV_M_(1, a1)
    ZV_M_(2, a1, a2)
    ZV_M_(3, a1, a2, a3)
    ZV_M_(4, a1, a2, a3, a4)
    ZV_M_(5, a1, a2, a3, a4, a5)
    ZV_M_(6, a1, a2, a3, a4, a5, a6)
    ZV_M_(7, a1, a2, a3, a4, a5, a6, a7)
    ZV_M_(8, a1, a2, a3, a4, a5, a6, a7, a8)
    ZV_M_(9, a1, a2, a3, a4, a5, a6, a7, a8, a9)
    ZV_M_(10, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10)
    ZV_M_(11, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11)
    ZV_M_(12, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12)
    ZV_M_(13, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13)
    ZV_M_(14, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14)
    ZV_M_(15, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15)
    ZV_M_(16, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16)
    ZV_M_(17, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17)
    ZV_M_(18, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18)
    ZV_M_(19, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19)
    ZV_M_(20, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20)
    ZV_M_(21, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21)
    ZV_M_(22, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22)
    ZV_M_(23, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23)
    ZV_M_(24, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24)
    ZV_M_(25, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25)
    ZV_M_(26, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26)
    ZV_M_(27, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27)
    ZV_M_(28, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28)
    ZV_M_(29, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29)
    ZV_M_(30, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30)
    ZV_M_(31, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31)
    ZV_M_(32, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32)
    ZV_M_(33, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33)
    ZV_M_(34, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34)
    ZV_M_(35, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35)
    ZV_M_(36, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36)
    ZV_M_(37, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37)
    ZV_M_(38, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38)
    ZV_M_(39, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39)
    ZV_M_(40, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39, a40)
#undef ZV_M_
    // clang-format on
}

// ---- the two visitors

template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A GCC vector of lanes (math/lanes.h): an array of doubles or integers.
template <class T>
concept Lanes = !std::is_class_v<T> && !std::is_arithmetic_v<T> && !std::is_enum_v<T> && !std::is_pointer_v<T> &&
                requires(T t) { t[0]; };

// The capacity a window's storage has grown to after holding n values, as
// the windows grow it (doubling from `first` up to the length, one push
// ahead): room for the next value unless the window is full.
inline std::size_t grown_capacity(std::size_t first, std::size_t n, std::size_t length) {
    std::size_t cap = first < 1 ? 1 : first;
    while (cap <= n && cap < length) cap = cap * 2 < length ? cap * 2 : length;
    return cap < n ? n : cap;
}

template <class Self>
class Visitor {
public:
    template <class... T>
    void operator()(T&... x) {
        (self().one(x), ...);
    }

    // Every member of an aggregate, or a class's declared fields.
    template <class T>
    void one(T& x) {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<U, GrowthDebt> || IsSharedPtr<U>::value || std::is_empty_v<U>) {
            // A debt is settled on restore (the windows restored have their
            // room); shared tables come from the parameters.
        } else if constexpr (std::is_same_v<U, Scratch>) {
            self().scratch(x);
        } else if constexpr (std::is_same_v<U, bool>) {
            self().boolean(x);
        } else if constexpr (std::is_enum_v<U>) {
            auto v = static_cast<std::underlying_type_t<U>>(x);
            self().integer(v);
            x = static_cast<U>(v);
        } else if constexpr (std::is_integral_v<U>) {
            self().integer(x);
        } else if constexpr (std::is_floating_point_v<U>) {
            self().real(x);
        } else if constexpr (Lanes<U>) {
            for (std::size_t i = 0; i < sizeof(U) / sizeof(x[0]); ++i) {
                auto e = x[i];
                one(e);
                x[i] = e;
            }
        } else if constexpr (std::is_array_v<U>) {
            for (auto& e : x) one(e);
        } else if constexpr (IsStdArray<U>::value) {
            for (auto& e : x) one(e);
        } else if constexpr (IsPair<U>::value) {
            one(x.first);
            one(x.second);
        } else if constexpr (IsOptional<U>::value) {
            self().optional(x);
        } else if constexpr (IsVector<U>::value) {
            self().vector(x, static_cast<std::size_t>(-1));
        } else if constexpr (requires(U& u) { u.template zv_fields<Self>(self()); }) {
            const bool was = declared_;
            declared_ = true;
            x.template zv_fields<Self>(self());
            declared_ = was;
        } else if constexpr (std::is_aggregate_v<U>) {
            const bool was = declared_;
            declared_ = false;
            members(x, [this](auto&... m) { (*this)(m...); });
            declared_ = was;
        } else {
            static_assert(sizeof(U) == 0, "a state class declares its fields (ZV_FIELDS)");
        }
    }

    // A vector whose length is free up to `max` (a window's storage growing
    // with its data); a plain vector member keeps the length it was created
    // with, or when created empty, any length the bytes hold.
    template <class T>
    void upto(std::vector<T>& v, std::size_t max) {
        self().vector(v, max);
    }

    // Fields holding only checked-finite inputs: a restore refuses a NaN or
    // an infinity in them (a step could never have put one there).
    template <class... T>
    void finite(T&... x) {
        const bool was = finite_;
        finite_ = true;
        (self().one(x), ...);
        finite_ = was;
    }

    // The names of the fields that follow (ZV_FIELDS): part of the layout's
    // fingerprint, nothing on save or load.
    void names(const char*) {}

protected:
    // Whether the fields being visited hold only finite values.
    bool finite_ = false;

    // Whether the fields being visited were declared by their class. An
    // aggregate's members are found, not declared: nothing says which of its
    // integers are counts a step may move and which come from the
    // parameters (a length, a lag) and index its storage. So an integer
    // found that way comes back only as the freshly created state has it; a
    // type whose integers move declares its fields, with their checks.
    bool declared_ = true;

private:
    Self& self() { return static_cast<Self&>(*this); }
};

class Save : public Visitor<Save> {
public:
    static constexpr bool loading = false;
    explicit Save(Writer& w) : w_(w) {}

    void boolean(bool& b) { w_.u8(b ? 1 : 0); }
    template <class I>
    void integer(I& i) {
        w_.u64(static_cast<uint64_t>(i));
    }
    template <class F>
    void real(F& f) {
        w_.f64(static_cast<double>(f));
    }
    template <class T>
    void optional(std::optional<T>& o) {
        w_.u8(o ? 1 : 0);
        if (o) one(*o);
    }
    template <class T>
    void vector(std::vector<T>& v, std::size_t) {
        w_.u64(v.size());
        for (auto& e : v) one(e);
    }
    // A scratch buffer's values are refilled before they are read; its room
    // is kept, so that the step that needs it allocates nothing.
    void scratch(Scratch& s) { w_.u64(s.values().capacity()); }

    // A field that comes from the parameters: saved, and on restore required
    // to equal the freshly created one's.
    template <class... T>
    void same(T&... x) {
        (one(x), ...);
    }
    // A check of the fields restored (nothing on save).
    void check(bool, const char*) {}
    // A ring of `length` slots in `buf` (grown to its capacity), `count`
    // values from position `head`: saved as its values oldest first,
    // restored the same way from position 0.
    template <class T, class A>
    void circular(std::vector<T, A>& buf, std::size_t& head, std::size_t& count, std::size_t length) {
        (void)length;
        w_.u64(count);
        const std::size_t cap = buf.size();
        for (std::size_t i = 0, at = head; i < count; ++i, at = at + 1 == cap ? 0 : at + 1) one(buf[at]);
    }

private:
    Writer& w_;
};

class Load : public Visitor<Load> {
public:
    static constexpr bool loading = true;
    explicit Load(Reader& r) : r_(r) {}

    bool ok() const { return r_.ok(); }
    Reader& reader() { return r_; }

    void boolean(bool& b) {
        const uint8_t v = r_.u8();
        if (v > 1) r_.fail("a flag is neither 0 nor 1");
        b = v == 1;
    }
    template <class I>
    void integer(I& i) {
        const I fresh = i;
        read_integer(i);
        if (!declared_ && i != fresh) r_.fail("an integer the type does not declare differs from the configured one");
    }
    template <class I>
    void read_integer(I& i) {
        const uint64_t v = r_.u64();
        if constexpr (std::is_signed_v<I>) {
            const auto s = static_cast<int64_t>(v);
            if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
                s > static_cast<int64_t>(std::numeric_limits<I>::max())) {
                r_.fail("an integer out of its range");
                return;
            }
            i = static_cast<I>(s);
        } else {
            if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
                r_.fail("an integer out of its range");
                return;
            }
            i = static_cast<I>(v);
        }
    }
    template <class F>
    void real(F& f) {
        f = static_cast<F>(r_.f64());
        if (finite_ && !std::isfinite(f)) r_.fail("a non-finite value in a window of finite inputs");
    }
    template <class T>
    void optional(std::optional<T>& o) {
        const uint8_t has = r_.u8();
        if (has > 1) {
            r_.fail("a flag is neither 0 nor 1");
            return;
        }
        if (has == 0) {
            o.reset();
            return;
        }
        if (!o) {
            if constexpr (std::is_default_constructible_v<T>) {
                o.emplace();
            } else {
                r_.fail("a value the state cannot hold here");
                return;
            }
        }
        one(*o);
    }
    template <class T>
    void vector(std::vector<T>& v, std::size_t max) {
        const uint64_t n = r_.u64();
        if (!r_.ok()) return;
        if (max == static_cast<std::size_t>(-1) && v.empty()) {
            // Created empty: working room or a history that grows with the
            // data, as long as the state saved it.
            max = r_.remaining();
        }
        if (max == static_cast<std::size_t>(-1)) {
            if (n != v.size()) {
                r_.fail("a fixed-length list of another length");
                return;
            }
        } else {
            if (n > max) {
                r_.fail("a window longer than its length");
                return;
            }
            if (n > r_.remaining()) {
                r_.fail("truncated");
                return;
            }
            if (n > v.capacity()) v.reserve(grown_capacity(v.capacity(), n, max));
            v.resize(n);
        }
        for (auto& e : v) {
            one(e);
            if (!r_.ok()) return;
        }
    }
    void scratch(Scratch& s) {
        const uint64_t room = r_.u64();
        if (room > r_.size() / sizeof(double) + 64) {
            r_.fail("scratch room beyond what the state holds");
            return;
        }
        s.ensure(static_cast<std::size_t>(room));
    }

    template <class T, class U, class... More>
    void same(T& x, U& y, More&... more) {
        same(x);
        same(y, more...);
    }
    template <class T>
    void same(T& x) {
        if constexpr (std::is_array_v<T>) {
            for (auto& e : x) same(e);
        } else {
            const T fresh = x;
            one(x);
            if (!(x == fresh)) r_.fail("a parameter differs from the configured one");
        }
    }
    void check(bool ok, const char* what) {
        if (!ok) r_.fail(what);
    }
    template <class T, class A>
    void circular(std::vector<T, A>& buf, std::size_t& head, std::size_t& count, std::size_t length) {
        const uint64_t n = r_.u64();
        if (!r_.ok()) return;
        if (n > length) {
            r_.fail("a window holding more values than its length");
            return;
        }
        if (n > r_.remaining()) {
            r_.fail("truncated");
            return;
        }
        const std::size_t cap = grown_capacity(buf.size(), n, length);
        std::vector<T, A> next(cap);
        for (std::size_t i = 0; i < n && r_.ok(); ++i) one(next[i]);
        if (!r_.ok()) return;
        buf.swap(next);
        head = 0;
        count = n;
    }

private:
    Reader& r_;
};


// The layout of a state's fields, hashed (FNV-1a, 64 bits): each field's
// kind and size in declared order, a list's or window's element once (as a
// freshly made one is laid out), and the names a class declares its fields
// with. Values never enter it, so every state of a type has the same one;
// it is the same on every compiler and 64-bit platform the module builds on.
class Describe : public Visitor<Describe> {
public:
    static constexpr bool loading = false;

    uint64_t hash() const { return h_; }
    void mix_byte(uint8_t b) {
        h_ ^= b;
        h_ *= 0x100000001b3ull;
    }
    void mix_count(uint64_t n) {
        for (int i = 0; i < 8; ++i) mix_byte(static_cast<uint8_t>(n >> (8 * i)));
    }
    void mix_text(const char* s) {
        for (; *s != '\0'; ++s) mix_byte(static_cast<uint8_t>(*s));
        mix_byte(0);
    }

    void names(const char* list) {
        mix_byte('N');
        mix_text(list);
    }
    void boolean(bool&) { mix_byte('b'); }
    template <class I>
    void integer(I&) {
        mix_byte(std::is_signed_v<I> ? 'i' : 'u');
        mix_byte(sizeof(I));
    }
    template <class F>
    void real(F&) {
        mix_byte('f');
        mix_byte(sizeof(F));
    }
    template <class T>
    void optional(std::optional<T>&) {
        mix_byte('o');
        element<T>();
    }
    template <class T>
    void vector(std::vector<T>&, std::size_t max) {
        mix_byte(max == static_cast<std::size_t>(-1) ? 'v' : 'w');
        element<T>();
    }
    void scratch(Scratch&) { mix_byte('s'); }
    template <class... T>
    void same(T&... x) {
        mix_byte('(');
        (one(x), ...);
        mix_byte(')');
    }
    void check(bool, const char*) {}
    template <class T, class A>
    void circular(std::vector<T, A>&, std::size_t&, std::size_t&, std::size_t) {
        mix_byte('c');
        element<T>();
    }

private:
    // An element as a freshly made one is laid out.
    template <class T>
    void element() {
        if constexpr (std::is_default_constructible_v<T>) {
            T fresh{};
            one(fresh);
        } else {
            mix_byte('?');
            mix_count(sizeof(T));
        }
        mix_byte(';');
    }

    uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace fields
}  // namespace zorvik

// A class's fields, declared once as its last line (it leaves the class's
// access public after it).
#define ZV_FIELDS(...)                 \
public:                                \
    template <class ZvVisitor>         \
    void zv_fields(ZvVisitor& v) {     \
        v.names(#__VA_ARGS__);         \
        v(__VA_ARGS__);                \
    }

// The same, after the parameters a step relies on (a window length, a lag),
// which a restore requires to equal the configured ones:
// ZV_PARAMS_AND_FIELDS((period_), window_, sum_).
#define ZV_PARAMS_AND_FIELDS(PARAMS, ...)       \
public:                                         \
    template <class ZvVisitor>                  \
    void zv_fields(ZvVisitor& v) {              \
        v.names(#PARAMS " " #__VA_ARGS__);      \
        v.same PARAMS;                          \
        v(__VA_ARGS__);                         \
    }
