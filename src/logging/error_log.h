#pragma once

// The error-logging functions with which start-up code reports a failed step.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace errlog {

// An extra value: a text is written unchanged on a line of its own; a JSON
// value is written indented by two blanks per level (spanning lines).
using Param = std::variant<std::string, nlohmann::json>;

// Wraps err with f ("f: text"), writes the wrapped text as one line on the
// standard logger, then each param, and returns the wrapped error. An absent
// err gives an absent result, and the line reads "<nil>".
base::Error Error(std::string_view f, const base::Error& err,
                  std::initializer_list<Param> params = {});

// Writes method + " error: " + ": " + err's text on the standard logger and
// ends the process with status 1. The extra values are not written.
[[noreturn]] void Fatal(std::string_view method, const base::Error& err,
                        std::initializer_list<Param> params = {});

}  // namespace errlog
