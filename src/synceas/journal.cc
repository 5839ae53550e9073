/*
 * Records in an append-only file which bills were sent to the ERP, and replays that file into
 * entries_, the list of what is still unsettled. Open loads the file, writes it anew when it holds
 * more or less than the unsettled state needs, and leaves it open for appending. Sent, Accepted,
 * Refused and Done then write a line first and change entries_ afterwards through Apply, which the
 * replay uses as well. File and memory thus follow the same rules, and Open has to succeed before
 * the first event.
 */
#include "synceas/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/durable_file.h"
#include "base/text.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

constexpr std::string_view kTag = "J1";
constexpr std::string_view kSent = "sent";
constexpr std::string_view kAccepted = "accepted";
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kDone = "done";

void LineInto(std::string& line, std::string_view event, const JournalBill& b, int64_t at) {
  // An int64_t takes at most 20 characters with its sign, so the conversion always fits.
  char time[24];
  auto* const end = std::to_chars(time, time + sizeof time, at).ptr;
  SealLineInto(line, kTag,
               {event, b.table, b.key, b.bill_type, b.numbers, std::string_view(time, end - time)});
}

std::string Line(std::string_view event, const JournalBill& b, int64_t at) {
  std::string line;
  LineInto(line, event, b, at);
  return line;
}

// A line with another event name is not applied; Load then keeps it as damaged instead of dropping
// it.
bool IsEvent(std::string_view e) {
  return e == kSent || e == kAccepted || e == kRefused || e == kDone;
}

}  // namespace

// The joined numbers are compared as one text, so "A,B" and "B,A" are different bills.
bool JournalBill::SameBill(const JournalBill& o) const {
  return SameDocument(o.table, o.key) && bill_type == o.bill_type && numbers == o.numbers;
}

// Canonicalizes the argument but not the stored key, which must therefore be canonical already, as
// ApplyLine, Damaged and Done make it.
bool JournalBill::SameDocument(std::string_view t, std::string_view k) const {
  return base::EqualFoldAscii(table, t) && key == CanonicalKey(k);
}

Journal::Journal(std::string_view dir) : dir_(dir) {
  // An empty directory stays empty, so the path is then relative to the working directory.
  if (!dir_.empty() && dir_.back() != '/') dir_.push_back('/');
  path_ = dir_;
  path_.append(kJournalFileName);
}

// Changes entries_ for one event, both in the replay and after a new line was written. A bill has
// at most one intact entry; a later event changes or removes that entry.
void Journal::Apply(std::string_view event, const JournalBill& bill, int64_t at) {
  if (event == kDone) {
    // Matches by document alone, so it clears in-doubt and accepted bills and also damaged entries
    // that name this document.
    std::erase_if(entries_,
                  [&](const JournalEntry& e) { return e.bill.SameDocument(bill.table, bill.key); });
    return;
  }
  // Damaged entries are passed over: their fields failed the check and cannot identify a bill for
  // certain.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const JournalEntry& e) {
    return e.damaged_line == 0 && e.bill.SameBill(bill);
  });
  if (event == kRefused) {
    if (it != entries_.end()) entries_.erase(it);
    return;
  }
  const auto state =
      event == kSent ? JournalEntry::State::kInDoubt : JournalEntry::State::kAccepted;
  if (it == entries_.end()) {
    entries_.push_back({bill, state, at, 0, {}});
  } else {
    it->state = state;
    // The entry keeps its place and the time it was sent: sent at 100 and accepted at 105 leaves
    // sent_at at 100. Sending again at 200 puts it back in doubt with sent_at 200.
    if (event == kSent) it->sent_at = at;
  }
}

namespace {

// The entry for a damaged line: in doubt, naming what its fields may name.
JournalEntry Damaged(std::size_t number, std::string_view line) {
  std::vector<std::string> f = LooseFields(line);
  // Padding to seven lets fields 2 to 6 be read from a line cut short. Here field 0 is the tag and
  // field 1 the event, whereas OpenLine's result starts with the event.
  f.resize(std::max<std::size_t>(f.size(), 7));
  JournalEntry e;
  e.bill = JournalBill{f[2], CanonicalKey(f[3]), f[4], f[5]};
  (void)std::from_chars(f[6].data(), f[6].data() + f[6].size(), e.sent_at);
  // Numbers start at 1, so a nonzero value marks the entry as damaged; its state stays at the
  // default, in doubt.
  e.damaged_line = number;
  e.raw = std::string(line);
  return e;
}

}  // namespace

bool Journal::ApplyLine(std::string_view line) {
  std::optional<std::vector<std::string>> f = OpenLine(kTag, line);
  int64_t at = 0;
  // The six fields are event, table, key, bill type, numbers and time. Every check comes before
  // Apply, so a rejected line changes nothing.
  if (!f || f->size() != 6 || !IsEvent((*f)[0])) return false;
  const std::string& t = (*f)[5];
  if (std::from_chars(t.data(), t.data() + t.size(), at).ec != std::errc()) return false;
  Apply((*f)[0], JournalBill{(*f)[1], CanonicalKey((*f)[2]), (*f)[3], (*f)[4]}, at);
  return true;
}

base::Result<std::vector<std::string>> Journal::Load() {
  bool missing = false;
  base::Result<std::string> text = base::ReadRegularFile(path_, &missing);
  if (!text.ok() && !missing) return text.error();
  // Cleared only after the read went through: a failed read leaves the earlier entries in place.
  entries_.clear();
  lines_ = 0;
  rewrite_ = false;
  std::vector<std::string> notes;
  std::string_view all;
  if (text.ok()) all = *text;
  // Line by line, in order: a later "done" settles a damaged line before it.
  for (std::size_t number = 1; !all.empty(); ++number) {
    const auto lf = all.find('\n');
    const bool last = lf == std::string_view::npos;
    std::string_view line = all.substr(0, lf);
    all.remove_prefix(last ? all.size() : lf + 1);
    // Torn and damaged lines count too; Open compares this figure with the number of lines it
    // needs.
    ++lines_;
    if (!line.empty() && line.back() == '\r') {
      // Saved by an editor with CR LF endings: the same line; Open writes
      // the file anew with line feeds.
      line.remove_suffix(1);
      rewrite_ = true;
    }
    if (ApplyLine(line)) continue;
    // Only text without a closing line feed can be a write cut short. A line that has one was
    // finished, so its failure is treated as damage and kept.
    if (last) {
      notes.push_back("ignored the torn last line " + std::to_string(number) + " of " + path_ +
                      " (" + std::to_string(line.size()) + " bytes)");
      continue;
    }
    JournalEntry e = Damaged(number, line);
    notes.push_back("kept damaged line " + std::to_string(number) + " of " + path_ +
                    ": it may name " + (e.bill.table.empty() ? "?" : e.bill.table) + " " +
                    (e.bill.key.empty() ? "?" : e.bill.key) +
                    "; check that document in the ERP, then remove the line");
    entries_.push_back(std::move(e));
  }
  return notes;
}

base::Result<std::vector<std::string>> Journal::Open() {
  base::Result<std::vector<std::string>> notes = Load();
  if (!notes.ok()) return notes;
  std::string text;
  std::size_t needed = 0;
  // Builds the smallest file that replays to the same entries: one line for a bill in doubt or a
  // damaged line, two for an accepted bill. A document with sent, accepted and done needs none of
  // its three lines, so 3 != 0 brings a rewrite.
  for (const JournalEntry& e : entries_) {
    ++needed;
    if (e.damaged_line != 0) {
      text.append(e.raw).push_back('\n');
      continue;
    }
    text += Line(kSent, e.bill, e.sent_at);
    if (e.state == JournalEntry::State::kAccepted) {
      // The entry holds no time of acceptance, so the sending time stands in both lines.
      text += Line(kAccepted, e.bill, e.sent_at);
      ++needed;
    }
  }
  if (rewrite_ || lines_ != needed) {
    if (base::Error err = base::ReplaceFile("journal", dir_, path_, text); !err.ok()) return err;
  }
  // Opened after the replacement, so that appended lines go to the new file.
  base::Result<base::Fd> fd = base::OpenRegularFile(path_, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd.ok()) return base::Error("journal " + path_ + ": " + fd.error().text());
  fd_ = std::move(*fd);
  return notes;
}

base::Error Journal::Append(std::string_view event, const JournalBill& bill, int64_t now) {
  if (!fd_.valid()) return base::Error("journal " + path_ + ": write: not open");
  // One write per line, without the torn-line check of AppendLine: Open left
  // the file ending in a whole line (a torn one makes it rewrite the file),
  // and every line since was written whole or the run stopped sending.
  LineInto(line_, event, bill, now);
  if (!base::WriteAll(fd_.get(), line_)) {
    // A failed write may leave errno at zero; EIO then gives the message a reason.
    const int err = errno != 0 ? errno : EIO;
    return base::Error("journal " + path_ + ": write: " + base::ErrnoText(err));
  }
  // Reached only after the write succeeded, so memory never runs ahead of the file.
  Apply(event, bill, now);
  return {};
}

base::Error Journal::Sent(const JournalBill& bill, int64_t now) { return Append(kSent, bill, now); }
base::Error Journal::Accepted(const JournalBill& bill, int64_t now) {
  return Append(kAccepted, bill, now);
}
base::Error Journal::Refused(const JournalBill& bill, int64_t now) {
  return Append(kRefused, bill, now);
}
base::Error Journal::Done(std::string_view table, std::string_view key, int64_t now) {
  // Type and numbers stay empty because Apply matches "done" by table and key.
  return Append(kDone, JournalBill{std::string(table), CanonicalKey(key), "", ""}, now);
}

// Returns copies, which stay valid when later events change entries_. Damaged entries that name
// the document are among those in doubt.
std::vector<JournalEntry> Journal::Of(std::string_view table, std::string_view key,
                                      JournalEntry::State state) const {
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : entries_) {
    if (e.state == state && e.bill.SameDocument(table, key)) out.push_back(e);
  }
  return out;
}

// Includes damaged lines, which may each stand for a document the ERP holds.
std::size_t Journal::InDoubtCount() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const auto& e) { return e.state == JournalEntry::State::kInDoubt; }));
}

}  // namespace synceas
