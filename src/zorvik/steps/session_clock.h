// The session of the session types: one local calendar day (the local-day
// rule, shifted by the type's minute offset). Every accepted bar moves the
// clock to its day; a bar whose date differs from the current one, earlier
// or later, opens a new session, and so does the first bar.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/steps/local_day.h"

namespace zorvik {

class SessionClock {
public:
    explicit SessionClock(int32_t offset_minutes = 0) : offset_(offset_minutes) {}

    struct Step {
        int64_t day;                        // local day number of the bar
        uint32_t hour;                      // local hour of the bar, 0..23
        bool new_session;                   // the bar opens a session
        std::optional<int64_t> previous;    // the day of the session before, if any
    };

    Step advance(int64_t time_ms) {
        const int64_t s = local_seconds(time_ms, offset_);
        const int64_t day = floor_div(s, 86400);
        Step out{day, static_cast<uint32_t>((s - day * 86400) / 3600), !current_ || day != *current_, current_};
        current_ = day;
        return out;
    }

private:
    std::optional<int64_t> current_;
    int32_t offset_;

public:
    template <class V>
    void zv_fields(V& v) {
        v(current_);
        v.same(offset_);
        v.check(!current_ || is_local_day(*current_, offset_), "a session day no bar time falls on");
    }
};

}  // namespace zorvik
