// Resolution in the two units in use: FreeImage keeps dots per metre, the
// command line and TIFF's tags speak dots per inch.
#pragma once

#include <cmath>

constexpr double metres_per_inch = 0.0254;

// FreeImage's resolution for a file that states none: 72 dpi.
constexpr unsigned default_dots_per_metre = 2835;

// Dots per metre for a whole number of dots per inch, rounded.
inline unsigned dots_per_metre(unsigned dots_per_inch) {
    return static_cast<unsigned>(std::lround(dots_per_inch / metres_per_inch));
}

// Dots per inch for FreeImage's dots per metre.
inline double dots_per_inch(unsigned dots_per_metre) {
    return dots_per_metre * metres_per_inch;
}

// The same rounded to whole dots per inch, as FreeImage's TIFF writer
// stores them.
inline double whole_dots_per_inch(unsigned dots_per_metre) {
    return static_cast<double>(static_cast<unsigned long>(0.5 + metres_per_inch * dots_per_metre));
}
