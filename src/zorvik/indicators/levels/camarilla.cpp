/*
 * Turns each bar into nine levels with no state between bars. Resistances and supports mirror each
 * other around the close, while the returned pivot is the mean of high, low and close.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct Camarilla {
    static constexpr Facts facts{
        .computes = "Camarilla levels: centred on the close, from the bar's range scaled by 1.1.",
        .reads = Reads::Bar,
        .outputs = {"pp", "r1", "r2", "r3", "r4", "s1", "s2", "s3", "s4"},
        .first = "at the first bar",
    };

    static Result<Camarilla, IndicatorError> create(const Args&) { return Camarilla{}; }
    std::optional<double> step(const CheckedCandle& b, Outs<9>& out) {
        const double h = b.high, l = b.low, c = b.close;
        // High 110, low 100 and close 106 give k = 11, so r4 is 111.5 and s4 is 100.5.
        const double k = (h - l) * 1.1;
        const double pp = ((l + h) + c) / 3.0;
        out.set<0>(pp);
        out.set<1>(c + k / 12.0);
        out.set<2>(c + k / 6.0);
        out.set<3>(c + k * 0.25);
        out.set<4>(c + k * 0.5);
        out.set<5>(c - k / 12.0);
        out.set<6>(c - k / 6.0);
        out.set<7>(c - k * 0.25);
        out.set<8>(c - k * 0.5);
        return pp;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Camarilla);
