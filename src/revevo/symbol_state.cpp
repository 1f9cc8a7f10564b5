/*
 * Builds, steps, copies, saves and restores the indicators of one symbol. create() fills the slots
 * and their keys in the same order, and the lookups, save() and load() rely on that shared index.
 * step() wraps a candle as a block of one for step_block(), which passes each slot's value and
 * flag through its indicator before recording the last candle and the step count. load() reads
 * fields in the order save() wrote them, into a state that create() has already given its slots.
 */
#include "revevo/symbol_state.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "zorvik/kit/fields.h"

namespace revevo {

namespace {

// The slot keys of one configuration, shared by the states a thread creates
// for it one after another (and by their copies), rather than held by each.
std::shared_ptr<const std::vector<std::string>> shared_keys(std::vector<std::string>&& keys) {
    // One vector per thread, so no lock is needed. Keys are compared by content, and only the
    // latest list is remembered: configurations A, B, A in turn build three vectors.
    thread_local std::shared_ptr<const std::vector<std::string>> last;
    if (last == nullptr || *last != keys) last = std::make_shared<const std::vector<std::string>>(std::move(keys));
    return last;
}

}  // namespace

zorvik::Result<SymbolState, RevevoError> SymbolState::create(std::span<const Feature> features) {
    SymbolState state;
    std::vector<std::string> keys;
    for (const Feature& f : features) {
        // A price feature takes no slot; with prices alone the warmup stays 0 and the state is
        // ready after one step.
        if (f.is_price()) continue;
        std::string key = indicator_key(f);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        auto built = zorvik::build_indicator(f.name, f.params);
        if (!built) return zorvik::Err<RevevoError>{RevevoError::unknown_indicator(f.name + ": " + built.error().text())};
        state.slots_.push_back(Slot{std::move(built).value(), 0.0, false});
        keys.push_back(std::move(key));
    }
    // Set even when there are no slots, because latest() by full key dereferences keys_ without a
    // null check.
    state.keys_ = shared_keys(std::move(keys));
    for (const Slot& s : state.slots_) {
        // The slowest indicator decides: warmups of 14 and 20 give 20. One allocating indicator
        // sets step_allocates_, while one that reads more clears a reads_ flag for the whole
        // state.
        state.warmup_ = std::max(state.warmup_, s.indicator->warmup_period());
        state.step_allocates_ = state.step_allocates_ || s.indicator->step_allocates();
        state.reads_close_only_ = state.reads_close_only_ && s.indicator->reads_close_only();
        state.reads_candle_only_ = state.reads_candle_only_ && s.indicator->reads_candle_only();
    }
    return state;
}

void SymbolState::step(const Candle& candle, const StepFeedsRef& feeds) {
    zorvik::StepInput input;
    input.reference = feeds.reference;
    input.deriv = feeds.deriv;
    // Borrowed, like the feeds: the input lives on this stack frame and points at the caller's
    // candle, which is enough as the block is used up before step_block() returns.
    input.candle = &candle;
    input.trades = feeds.trades;
    input.orderbook = feeds.orderbook;
    input.cross_section = feeds.cross_section;
    step_block(zorvik::RunSteps{std::span<const zorvik::StepInput>(&input, 1), &candle, nullptr}, {});
}

void SymbolState::step_block(const zorvik::RunSteps& block, std::span<zorvik::RunColumns> cols) {
    const std::span<const zorvik::StepInput> steps = block.steps;
    if (steps.empty()) return;
    if (steps.size() == 1 && cols.empty()) {
        // A single step writing nothing: each slot's update, which spares
        // the setting up of a run.
        for (Slot& slot : slots_) {
            // An update that yields nothing leaves the slot's earlier value and flag standing, so
            // a slot holds its last productive value.
            std::optional<double> v = slot.indicator->update(steps[0]);
            if (!v) continue;
            slot.value = *v;
            slot.has_value = true;
        }
    } else {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            zorvik::RunColumns none;
            zorvik::RunColumns& c = cols.empty() ? none : cols[i];
            // The run is seeded with the slot's value and flag and hands back those after its last
            // step, which joins one block to the next. Without columns a fresh local one carries
            // them, so the slot is still updated.
            c.has_value = slot.has_value;
            c.carried = slot.value;
            slot.indicator->run(block, c);
            slot.has_value = c.has_value;
            slot.value = c.carried;
        }
    }
    // Copied by value, since the block's candles belong to the caller. The pointer must be set on
    // the last step even where the others are left unset.
    last_candle_ = *steps.back().candle;
    steps_ += steps.size();
}

void SymbolState::prefetch(int stage) const noexcept {
    constexpr std::size_t kLine = 64;
    const auto ask = [](const void* at, std::size_t bytes) {
        const char* p = static_cast<const char*>(at);
        for (std::size_t b = 0; b < bytes; b += kLine) __builtin_prefetch(p + b);
    };
    // Each stage reads what the one before asked for: slots_.data() lies in the object, and the
    // indicator pointers lie in the slots. Of an indicator, the first 128 bytes are asked for.
    if (stage == 0) ask(this, sizeof(SymbolState));
    else if (stage == 1) ask(slots_.data(), slots_.size() * sizeof(Slot));
    else
        for (const Slot& s : slots_) ask(s.indicator.get(), 2 * kLine);
}

SymbolState SymbolState::clone() const {
    SymbolState copy;
    copy.last_candle_ = last_candle_;
    copy.slots_.reserve(slots_.size());
    // Indicators are cloned deeply, while the keys below are shared by pointer, as they are const.
    for (const Slot& s : slots_) copy.slots_.push_back(Slot{s.indicator->clone(), s.value, s.has_value});
    copy.keys_ = keys_;
    copy.warmup_ = warmup_;
    copy.steps_ = steps_;
    copy.step_allocates_ = step_allocates_;
    copy.reads_close_only_ = reads_close_only_;
    copy.reads_candle_only_ = reads_candle_only_;
    return copy;
}

SymbolState SymbolState::clone_apart() const {
    SymbolState copy = clone();
    // keys_ is null in a state that has been moved from.
    if (keys_ != nullptr) copy.keys_ = std::make_shared<const std::vector<std::string>>(*keys_);
    return copy;
}

void SymbolState::assign(const SymbolState& from) {
    // Slots are matched by position alone, so both states need the same indicators in the same
    // order; the assert is gone in builds with NDEBUG.
    assert(from.slots_.size() == slots_.size());
    // Every indicator of both asked for first, their memory then found
    // together rather than one after another.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        __builtin_prefetch(slots_[i].indicator.get());
        __builtin_prefetch(from.slots_[i].indicator.get());
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = from.slots_[i];
        slots_[i].indicator->assign(*s.indicator);
        slots_[i].value = s.value;
        slots_[i].has_value = s.has_value;
    }
    last_candle_ = from.last_candle_;
    // Pointers are compared first, so states that already share their keys leave the reference
    // count untouched.
    if (keys_ != from.keys_) keys_ = from.keys_;
    warmup_ = from.warmup_;
    steps_ = from.steps_;
    step_allocates_ = from.step_allocates_;
    reads_close_only_ = from.reads_close_only_;
    reads_candle_only_ = from.reads_candle_only_;
}

// Keys, warmup and the three flags are not written, as create() derives them again from the
// features.
void SymbolState::save(zorvik::fields::Writer& out) const {
    out.u64(steps_);
    out.u8(last_candle_ ? 1 : 0);
    if (last_candle_) {
        out.u64(static_cast<uint64_t>(last_candle_->time));
        for (double v : {last_candle_->open, last_candle_->high, last_candle_->low, last_candle_->close,
                         last_candle_->volume})
            out.f64(v);
    }
    out.u64(slots_.size());
    for (const Slot& s : slots_) {
        out.u8(s.has_value ? 1 : 0);
        out.f64(s.value);
        // The indicator's bytes behind their length, patched in once written.
        const std::size_t at = out.out().size();
        out.u64(0);
        s.indicator->save_state(out);
        // With at = 40 and 78 bytes afterwards, n is 78 - 40 - 8 = 30. The patch replaces 8 bytes
        // with 8, so nothing behind it moves.
        const uint64_t n = out.out().size() - at - 8;
        std::string tmp;
        zorvik::fields::Writer len(tmp);
        len.u64(n);
        out.out().replace(at, 8, tmp);
    }
}

std::optional<std::string> SymbolState::load(zorvik::fields::Reader& in) {
    // No stream reaches more steps than the kit's bound (2^53, a step a
    // microsecond for 285 years); a count beyond it would wrap.
    const uint64_t steps = in.u64();
    if (steps > zorvik::fields::kMostSteps) in.fail("a step count beyond any stream");
    steps_ = static_cast<std::size_t>(steps);
    const uint8_t has_candle = in.u8();
    if (has_candle > 1) in.fail("a flag is neither 0 nor 1");
    if (has_candle == 1) {
        Candle c;
        c.time = static_cast<int64_t>(in.u64());
        c.open = in.f64();
        c.high = in.f64();
        c.low = in.f64();
        c.close = in.f64();
        c.volume = in.f64();
        last_candle_ = c;
    }
    // A candle is present exactly when at least one step was taken, as step_block() sets both
    // together.
    if ((has_candle == 1) != (steps_ != 0)) in.fail("a last candle unlike the step count");
    // Compared only while the reads have succeeded, so that an earlier failure is not reported as
    // a wrong count.
    if (in.u64() != slots_.size() && in.ok()) in.fail("another number of indicators than the features give");
    if (!in.ok()) return std::string(in.error());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        const std::string& key = (*keys_)[i];
        const uint8_t has = in.u8();
        if (has > 1) in.fail("a flag is neither 0 nor 1");
        s.has_value = has == 1;
        s.value = in.f64();
        const uint64_t n = in.u64();
        const unsigned char* bytes = in.need(n) ? in.take(static_cast<std::size_t>(n)) : nullptr;
        if (!in.ok()) return key + ": " + in.error();
        // A reader confined to this slot's n bytes keeps an indicator from reading into the next
        // slot. Bytes left over are refused too: 22 read of 30 leaves 8, an error.
        zorvik::fields::Reader one(bytes, static_cast<std::size_t>(n));
        if (!s.indicator->load_state(one)) return key + ": " + one.error();
        if (one.remaining() != 0) return key + ": more bytes than its fields";
    }
    return std::nullopt;
}

const SymbolState::Slot* SymbolState::find_slot(std::string_view key) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if ((*keys_)[i] == key) return &slots_[i];
    }
    return nullptr;
}

std::optional<double> SymbolState::latest(std::string_view slot_key, const std::optional<std::string>& field) const {
    const Slot* s = find_slot(slot_key);
    if (s == nullptr) return std::nullopt;
    if (!field) {
        // A slot that has not yet produced holds 0.0, which must not pass for a value.
        if (!s->has_value) return std::nullopt;
        return s->value;
    }
    // A later output of the same name wins, as a later store would.
    std::optional<double> found;
    for (const zorvik::OutputPair& p : s->indicator->outputs()) {
        if (p.name != nullptr && std::string_view(p.name) == *field) found = p.value;
    }
    return found;
}

std::optional<double> SymbolState::latest(std::string_view key) const {
    for (const std::string& k : *keys_) {
        if (key == k) return latest(k, std::nullopt);
        // For "BollingerBands(20,2).upper" the slot key is the prefix, the dot follows it and
        // "upper" is the field. The size test keeps key[k.size()] in range, and the dot test
        // rejects a key that merely begins alike.
        if (key.size() > k.size() && key.substr(0, k.size()) == k && key[k.size()] == '.')
            return latest(k, std::string(key.substr(k.size() + 1)));
    }
    return std::nullopt;
}

}  // namespace revevo
