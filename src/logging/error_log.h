#pragma once

// The error-logging functions with which start-up code reports a failed step.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/sink.h"

namespace errlog {

// An extra value: a text is written unchanged on a line of its own; a JSON
// value is written indented by two blanks per level (spanning lines).
using Param = std::variant<std::string, nlohmann::json>;

// Wraps err with f ("f: text"), writes the wrapped text as one line on the
// standard logger (the sink's standard error), then each param, and returns
// the wrapped error. An absent err gives an absent result, and the line reads
// "<nil>".
base::Error Error(base::Sink& out, std::string_view f, const base::Error& err,
                  std::initializer_list<Param> params = {});

// The line of the fatal form: method + " error: " + ": " + err's text. The
// program's main writes it on the standard logger and ends with status 1.
std::string FatalText(std::string_view method, const base::Error& err);

}  // namespace errlog
