// The numeric constants the library writes more than once, each as the
// literal its formulas were checked against.
#pragma once

namespace zorvik {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kRadToDeg = 57.29577951308232;     // 180 / pi
inline constexpr double kDegToRad = 0.017453292519943295;  // pi / 180
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kEps = 2.220446049250313e-16;      // DBL_EPSILON

}  // namespace zorvik
