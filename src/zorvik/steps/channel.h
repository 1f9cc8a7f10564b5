// The three lines of a band or channel type and how they are published.
#pragma once

namespace zorvik {

struct ChannelValue {
    double upper;
    double middle;
    double lower;
};

// Writes upper, middle and lower into the first three outputs (declared in
// that order) and returns upper, the value of every band type.
template <class Out>
double publish_channel(Out& out, const ChannelValue& c) {
    out.template set<0>(c.upper);
    out.template set<1>(c.middle);
    out.template set<2>(c.lower);
    return c.upper;
}

// The middle line plus and minus a half-width.
inline ChannelValue around(double middle, double width) { return {middle + width, middle, middle - width}; }

}  // namespace zorvik
