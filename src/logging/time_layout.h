#pragma once

// Rendering of a time by a layout that is written as the reference moment
// Monday, 2 January 2006, 15:04:05 would appear: each element of that moment
// in the layout is replaced by the same element of the time given.

#include <ctime>
#include <string>
#include <string_view>

namespace logging {

// Elements recognised (all others are copied as they stand):
//   2006 year, 06 two-digit year,
//   01 month, 1 month without padding, Jan / January month name,
//   02 day, 2 day without padding, _2 day padded with a blank, 002 day of year,
//   Mon / Monday weekday name,
//   15 hour (24 h), 03 / 3 hour (12 h), 04 / 4 minute, 05 / 5 second, PM / pm.
// Names are English. Time zones and fractions of a second are not elements.
std::string FormatTimeLayout(std::string_view layout, const std::tm& t);

}  // namespace logging
