/*
 * Renders a time by walking the layout from left to right. At each position FormatTimeLayout asks
 * RenderElement whether a known element starts there; if so, its rendering is appended and the
 * element skipped, otherwise one character is copied. Rendered text is not scanned again, so a
 * digit it contains cannot be taken for an element.
 */
#include "logging/time_layout.h"

#include <array>
#include <cstdio>

namespace logging {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// Pads on the left and never cuts: 5 at width 2 gives "05", or " 5" with a blank as pad, while 10
// at width 1 stays "10".
void AppendNumber(std::string& out, int value, int width, char pad = '0') {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(pad);
  out.append(digits);
}

// Hours 0 and 12 both give 12; 14 gives 2.
int Hour12(int hour) {
  const int h = hour % 12;
  return h == 0 ? 12 : h;
}

// If `layout` starts with an element, appends its rendering and returns the
// element's length; returns 0 otherwise. Longer elements are tried first.
std::size_t RenderElement(std::string_view layout, const std::tm& t, std::string& out) {
  auto starts = [&](std::string_view e) { return layout.substr(0, e.size()) == e; };
  // The unsigned cast and the remainder keep the index inside the table even for a tm_mon out of
  // range.
  const std::string_view month = kMonths[static_cast<std::size_t>(t.tm_mon) % 12];
  const std::string_view day = kDays[static_cast<std::size_t>(t.tm_wday) % 7];
  struct Numeric {
    std::string_view element;
    int value;
    int width;
    char pad;
  };
  // The first match wins, so an element must stand before any shorter one that begins it. With "1"
  // ahead of "15", the layout "15" would give month and second instead of the hour.
  const Numeric numeric[] = {
      {"2006", t.tm_year + 1900, 4, '0'},
      {"002", t.tm_yday + 1, 3, '0'},
      {"01", t.tm_mon + 1, 2, '0'},
      {"02", t.tm_mday, 2, '0'},
      {"03", Hour12(t.tm_hour), 2, '0'},
      {"04", t.tm_min, 2, '0'},
      {"05", t.tm_sec, 2, '0'},
      {"06", (t.tm_year + 1900) % 100, 2, '0'},
      {"15", t.tm_hour, 2, '0'},
      {"_2", t.tm_mday, 2, ' '},
      {"1", t.tm_mon + 1, 1, '0'},
      {"2", t.tm_mday, 1, '0'},
      {"3", Hour12(t.tm_hour), 1, '0'},
      {"4", t.tm_min, 1, '0'},
      {"5", t.tm_sec, 1, '0'},
  };
  // The number returned is the length of the layout element, not of the text appended: "January"
  // skips 7 characters even when "May" was written.
  if (starts("January")) return out.append(month), 7;
  if (starts("Jan")) return out.append(month.substr(0, 3)), 3;
  if (starts("Monday")) return out.append(day), 6;
  if (starts("Mon")) return out.append(day.substr(0, 3)), 3;
  if (starts("PM")) return out.append(t.tm_hour >= 12 ? "PM" : "AM"), 2;
  if (starts("pm")) return out.append(t.tm_hour >= 12 ? "pm" : "am"), 2;
  for (const Numeric& n : numeric) {
    if (!starts(n.element)) continue;
    AppendNumber(out, n.value, n.width, n.pad);
    return n.element.size();
  }
  return 0;
}

}  // namespace

std::string FormatTimeLayout(std::string_view layout, const std::tm& t) {
  std::string out;
  out.reserve(layout.size() + 8);
  // Each pass removes at least one character, so the loop ends. Digits meant as plain text count
  // as elements too: "v1" in October gives "v10".
  while (!layout.empty()) {
    const std::size_t used = RenderElement(layout, t, out);
    if (used == 0) {
      out.push_back(layout.front());
      layout.remove_prefix(1);
    } else {
      layout.remove_prefix(used);
    }
  }
  return out;
}

}  // namespace logging
