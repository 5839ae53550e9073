/*
 * Keeps each failure as an immutable node linked to the error it wraps. Wrapping builds a new node
 * holding the whole joined text and leaves the old one untouched. Reading the text therefore needs
 * no walk, while collecting the locations follows the links.
 */
#include "base/error.h"

#include <system_error>
#include <utility>

namespace base {

struct Error::State {
  std::string text;
  std::source_location where;
  std::shared_ptr<const State> inner;  // the wrapped error, if any
};

Error::Error(std::string message, std::source_location where)
    : state_(std::make_shared<const State>(State{std::move(message), where, nullptr})) {}

const std::string& Error::text() const {
  static const std::string kEmpty;
  return state_ ? state_->text : kEmpty;
}

std::vector<std::source_location> Error::where() const {
  std::vector<std::source_location> out;
  for (const State* s = state_.get(); s != nullptr; s = s->inner.get()) out.push_back(s->where);
  // The walk meets the latest wrap first, so the reversal puts the place of origin in front.
  return {out.rbegin(), out.rend()};
}

Error Error::Wrap(std::string_view msg, std::source_location where) const {
  if (ok()) return Error();
  Error wrapped;
  std::string text;
  text.reserve(msg.size() + 2 + state_->text.size());
  text.append(msg).append(": ").append(state_->text);
  wrapped.state_ = std::make_shared<const State>(State{std::move(text), where, state_});
  return wrapped;
}

std::string PlainText(const Error& err) { return err.ok() ? std::string("<nil>") : err.text(); }

std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace base
