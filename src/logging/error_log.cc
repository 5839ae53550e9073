#include "logging/error_log.h"

#include <string>

#include "logging/std_logger.h"

namespace errlog {

namespace {

// Writes one extra value: a text as it stands, a JSON value indented by two
// blanks per level. A value that cannot be encoded is skipped silently.
void PrintParam(base::Sink& out, const Param& param) {
  if (const auto* text = std::get_if<std::string>(&param)) {
    logging::stdlog::Print(out, *text);
    return;
  }
  std::string encoded;
  try {
    encoded = std::get<nlohmann::json>(param).dump(2);
  } catch (const std::exception&) {
    return;
  }
  logging::stdlog::Print(out, encoded);
}

}  // namespace

base::Error Error(base::Sink& out, std::string_view f, const base::Error& err,
                  std::initializer_list<Param> params) {
  base::Error wrapped = err.Wrap(f);
  logging::stdlog::Print(out, base::PlainText(wrapped));
  for (const Param& param : params) PrintParam(out, param);
  return wrapped;
}

std::string FatalText(std::string_view method, const base::Error& err) {
  return base::PlainText(err.Wrap(std::string(method) + " error: "));
}

}  // namespace errlog
