/*
 * Keeps a map from record key to its current row of refusals and derives from it when a record may
 * be sent again. Load fills the map, Note feeds in verdicts through Refused or Forget, KeepOnly
 * prunes it, and Save writes it back. These share one changed flag, which lets Save skip an
 * untouched history. Waiting times are not stored: Due and NextTry compute them from the count,
 * the last refusal and the policy, so a new policy applies at once to loaded records.
 */
#include "batch/refusal_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "base/durable_file.h"
#include "base/regular_file.h"
#include "synceas/record_line.h"

namespace batch {
namespace {

constexpr std::string_view kTag = "R1";
constexpr std::size_t kFields = 7;

// The returned view points into buf, so it holds only until buf is reused or goes out of scope. An
// int64_t needs at most 20 characters.
std::string_view NumberText(char (&buf)[24], int64_t n) {
  auto* const end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return {buf, static_cast<std::size_t>(end - buf)};
}

// The whole text must be one number in range: "12x" and "" fail. A failed parse may still have set
// n, here to 12.
bool ParseNumber(std::string_view t, int64_t& n) {
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

std::optional<Refusal> ParseLine(std::string_view line) {
  std::optional<std::vector<std::string>> f = synceas::OpenLine(kTag, line);
  if (!f || f->size() != kFields) return std::nullopt;
  Refusal r;
  r.key = (*f)[0];
  r.number = (*f)[1];
  // A stored count is at least 1, because Refused takes a count of 0 to mean a new entry.
  if (r.key.empty() || !ParseNumber((*f)[2], r.count) || r.count < 1 ||
      !ParseNumber((*f)[3], r.first) || !ParseNumber((*f)[4], r.last)) {
    return std::nullopt;
  }
  r.digest = (*f)[5];
  r.text = (*f)[6];
  return r;
}

}  // namespace

int64_t BackoffInterval(const BackoffPolicy& policy, int64_t count) {
  if (count <= 0 || policy.base <= 0) return 0;
  const int64_t cap = std::max<int64_t>(0, policy.max);
  int64_t interval = policy.base;
  // Stops at the cap, so a long row costs few steps. With base 600 and max 86400, count 8 gives
  // 76800; count 9 doubles to 153600, which the final min cuts to 86400.
  for (int64_t i = 1; i < count && interval < cap; ++i) {
    interval = interval > std::numeric_limits<int64_t>::max() / 2 ? cap : interval * 2;
  }
  return std::min(interval, cap);
}

bool Parked(const BackoffPolicy& policy, const Refusal& r) {
  return policy.park_after > 0 && r.count >= policy.park_after;
}

std::optional<int64_t> NextTry(const BackoffPolicy& policy, const Refusal& r) {
  if (Parked(policy, r)) return std::nullopt;
  const int64_t interval = BackoffInterval(policy, r.count);
  // Compared by subtraction, as the sum itself could overflow; the result then stays at the
  // largest time.
  if (r.last > std::numeric_limits<int64_t>::max() - interval) {
    return std::numeric_limits<int64_t>::max();
  }
  return r.last + interval;
}

RefusalHistory::RefusalHistory(std::string_view dir, BackoffPolicy policy)
    : dir_(dir), policy_(policy) {
  path_ = dir_;
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
  path_ += kRefusalHistoryFileName;
}

std::vector<std::string> RefusalHistory::Load() {
  records_.clear();
  changed_ = false;
  std::vector<std::string> notes;
  bool missing = false;
  base::Result<std::string> text = base::ReadRegularFile(path_, &missing);
  // A file that exists but can't be read gives a note and leaves the changed flag unset, so Save
  // does not touch it until something changes.
  if (!text.ok()) {
    if (!missing) {
      notes.push_back(text.error().text() + "; refused records are tried as if never refused");
    }
    return notes;
  }
  const std::vector<synceas::BadLine> bad = synceas::SplitLines(*text, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<Refusal> r = ParseLine(line);
    if (!r) return false;
    // Copied first, since the record that owns the key is moved in the next call. If a key occurs
    // on two lines, the later one wins.
    const std::string key = r->key;
    records_.insert_or_assign(key, std::move(*r));
    return true;
  });
  for (const synceas::BadLine& b : bad) {
    notes.push_back("dropped damaged line " + std::to_string(b.number) + " of " + path_ +
                    " (its record is tried as if never refused)");
  }
  // Makes the next Save rewrite the file without the damaged lines.
  if (!bad.empty()) changed_ = true;
  return notes;
}

const Refusal* RefusalHistory::Find(std::string_view key) const {
  const auto it = records_.find(std::string(key));
  return it == records_.end() ? nullptr : &it->second;
}

bool RefusalHistory::Due(std::string_view key, int64_t now) const {
  const Refusal* r = Find(key);
  if (r == nullptr) return true;
  const std::optional<int64_t> next = NextTry(policy_, *r);
  return next && now >= *next;
}

const Refusal& RefusalHistory::Refused(std::string_view key, std::string_view number,
                                       std::string_view digest, std::string_view text,
                                       int64_t now) {
  changed_ = true;
  Refusal& r = records_[std::string(key)];
  // A new entry has count 0. After three refusals with one digest, a refusal with another restarts
  // the row: count 1, first set to now.
  if (r.count == 0 || r.digest != digest) {
    r.key = std::string(key);
    r.count = 0;
    r.first = now;
  }
  ++r.count;
  r.last = now;
  r.number = std::string(number);
  r.digest = std::string(digest);
  r.text = std::string(text);
  return r;
}

RefusalHistory::Change RefusalHistory::Note(std::string_view key, const synceas::SyncResult& result,
                                            int64_t now) {
  if (result.fate == synceas::Fate::kAccepted) {
    return Forget(key) ? Change::kCleared : Change::kNone;
  }
  if (result.fate != synceas::Fate::kRefused || result.refused_digest.empty()) {
    return Change::kNone;
  }
  const Refusal& r =
      Refused(key, result.refused_number, result.refused_digest, result.err.text(), now);
  // Equality reports the parking once: with a limit of 4, the fifth refusal is kRefusedAgain. With
  // a limit of 1, the first refusal gives kParked, not kFirstRefusal.
  if (policy_.park_after > 0 && r.count == policy_.park_after) return Change::kParked;
  return r.count == 1 ? Change::kFirstRefusal : Change::kRefusedAgain;
}

bool RefusalHistory::Forget(std::string_view key) {
  const bool had = records_.erase(std::string(key)) > 0;
  changed_ = changed_ || had;
  return had;
}

void RefusalHistory::KeepOnly(const std::unordered_set<std::string>& failing) {
  const std::size_t erased =
      std::erase_if(records_, [&](const auto& kv) { return !failing.contains(kv.first); });
  changed_ = changed_ || erased > 0;
}

// The pointers lead into the map and dangle once their record is erased or the history is
// reloaded.
std::vector<const Refusal*> RefusalHistory::All() const {
  std::vector<const Refusal*> out;
  out.reserve(records_.size());
  for (const auto& kv : records_) out.push_back(&kv.second);
  const auto order = [](const Refusal* r) {
    int64_t n = 0;
    const bool numeric = ParseNumber(r->key, n);
    // Numeric keys come first, by value, so "9" precedes "10"; equal values such as "7" and "07"
    // are ordered by text.
    return std::tuple<bool, int64_t, const std::string&>(!numeric, n, r->key);
  };
  std::sort(out.begin(), out.end(),
            [&](const Refusal* a, const Refusal* b) { return order(a) < order(b); });
  return out;
}

base::Error RefusalHistory::Save() {
  if (!changed_) return {};
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return base::Error(path_ + " is not a regular file");
  }
  std::string text;
  // One buffer per number, because all three views are in use in the same call.
  char buf[3][24];
  for (const Refusal* r : All()) {
    synceas::SealLineAppend(
        text, kTag,
        {r->key, r->number, NumberText(buf[0], r->count), NumberText(buf[1], r->first),
         NumberText(buf[2], r->last), r->digest, r->text});
  }
  if (base::Error err = base::ReplaceFile("refusal history", dir_, path_, text); !err.ok()) {
    return err;
  }
  // Cleared only after a successful write, so a failed Save can be tried again.
  changed_ = false;
  return {};
}

RefusalFigures FiguresOf(const RefusalHistory& history, int64_t now) {
  RefusalFigures f;
  std::optional<int64_t> oldest;
  for (const Refusal* r : history.All()) {
    if (Parked(history.policy(), *r)) {
      ++f.parked;
      continue;
    }
    ++f.backing_off;
    if (!oldest || r->first < *oldest) oldest = r->first;
  }
  // Clamped to 0 in case the clock was set back behind the first refusal.
  if (oldest) f.oldest_age = std::max<int64_t>(0, now - *oldest);
  return f;
}

}  // namespace batch
