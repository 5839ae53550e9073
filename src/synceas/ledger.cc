/*
 * Keeps a lasting record of the bills and materials sent to the ERP, the write-backs still waiting
 * and the operators' resolutions, as sealed lines in one file and as maps replayed from it. Load
 * rebuilds the maps, and Open compacts the file when needed and opens it for appending. Sent,
 * Accepted, Refused and Done then append their lines before running Apply, which the replay uses
 * too. bills_ finds a bill by type and number, while by_doc_ lists the bills a document still
 * waits on. Sent, Wait, Sync and Resolve first make sure that the path still names the opened
 * file.
 */
#include "synceas/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>

#include "base/durable_file.h"
#include "base/error.h"
#include "base/text.h"
#include "synceas/pending_file.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

// The tag that begins a line chooses its parser in ApplyLine: events, waiting write-backs and
// resolutions share one file.
constexpr std::string_view kEventTag = "J1";
constexpr std::string_view kWaitTag = "W1";
constexpr std::string_view kResolutionTag = "R1";
// The two decisions a resolution may carry; ApplyLine rejects a line with another one.
constexpr std::string_view kHeld = "held";
constexpr std::string_view kAbsent = "absent";
constexpr std::string_view kSent = "sent";
constexpr std::string_view kAccepted = "accepted";
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kRecorded = "recorded";
constexpr std::string_view kDone = "done";
// Changes no state when replayed. Open writes it to prove that the file takes a line.
constexpr std::string_view kOpen = "open";
constexpr std::string_view kIssync = "issync";
constexpr std::string_view kMsg = "msg";
constexpr int64_t kSecondsPerDay = 86400;
// The file is written anew when its lines outnumber what is live by this much.
constexpr std::size_t kSlackLines = 1000;

// The returned view points into the caller's buffer, which has to outlive it. Taking the array by
// reference keeps its size known, and 24 characters hold any int64_t.
std::string_view TimeText(char (&buf)[24], int64_t at) {
  auto* const end = std::to_chars(buf, buf + sizeof buf, at).ptr;
  return {buf, static_cast<std::size_t>(end - buf)};
}

// Appends to `out` without clearing it, so the lines of several numbers can go to the file in one
// write.
void EventInto(std::string& out, std::string_view event, std::string_view table,
               std::string_view key, std::string_view bill_type, std::string_view number,
               int64_t at) {
  char buf[24];
  SealLineAppend(out, kEventTag, {event, table, key, bill_type, number, TimeText(buf, at)});
}

// Writes the six fields in the order ApplyLine reads them back. The key serves for lookup in
// canonical form, while record_id is stored beside it as given.
void WaitInto(std::string& out, const WaitingWrite& w) {
  char buf[24];
  SealLineAppend(
      out, kWaitTag,
      {w.table, w.key, w.record_id, w.what == WaitingWrite::What::kIssync ? kIssync : kMsg, w.msg,
       TimeText(buf, w.at)});
}

void ResolutionInto(std::string& out, const Resolution& r) {
  char buf[24];
  SealLineAppend(out, kResolutionTag,
                 {r.table, r.key, r.decision, r.what, r.user, TimeText(buf, r.at)});
}

bool ParseTime(std::string_view t, int64_t& at) {
  return std::from_chars(t.data(), t.data() + t.size(), at).ec == std::errc() && !t.empty();
}

// The separator keeps pairs apart that would otherwise join to the same text, such as "1" with
// "23" and "12" with "3".
std::string BillIndex(std::string_view bill_type, std::string_view number) {
  return base::Concat({bill_type, "\x1f", number});
}

// Splits numbers joined by "," (lines of earlier versions).
std::vector<std::string_view> SplitNumbers(std::string_view joined) {
  std::vector<std::string_view> out;
  while (true) {
    const auto comma = joined.find(',');
    // "A,B" gives two pieces, and an empty text gives one empty piece, so the loop in Apply runs
    // at least once.
    out.push_back(joined.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    joined.remove_prefix(comma + 1);
  }
}

}  // namespace

// Oldest first. Type and number together are unique among the ledger's bills, so ties in time
// still end in one fixed order.
void SortBills(std::vector<const BillState*>& bills) {
  std::sort(bills.begin(), bills.end(), [](const BillState* a, const BillState* b) {
    return std::tie(a->at, a->table, a->key, a->bill_type, a->number) <
           std::tie(b->at, b->table, b->key, b->bill_type, b->number);
  });
}

std::string LedgerRequest::JoinedNumbers() const {
  std::string out;
  for (const std::string& n : numbers) {
    if (!out.empty()) out.push_back(',');
    out += n;
  }
  return out;
}

// Builds the map key of a document, so that spellings of one table and key meet in one entry:
// "bigpartUse" and "bigpartuse" give the same index. Only ASCII letters are folded.
std::string DocumentIndex(std::string_view table, std::string_view key) {
  std::string out;
  out.reserve(table.size() + key.size() + 1);
  for (const char c : table)
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  out.push_back('\x1f');
  out += CanonicalKey(key);
  return out;
}

// Retention is kept in seconds: 30 days become 2592000. With zero or less, Load forgets nothing.
Ledger::Ledger(std::string_view dir, int64_t retention_days)
    : dir_(dir), retention_seconds_(retention_days * kSecondsPerDay) {
  if (!dir_.empty() && dir_.back() != '/') dir_.push_back('/');
  path_ = dir_;
  path_.append(kLedgerFileName);
  legacy_path_ = dir_;
  legacy_path_.append(kLegacyPendingFileName);
}

// Stores the newest state of a bill. Its identity is type and number alone, so an event from
// another document takes the bill over; in_doubt_bills_ and by_doc_ have to follow both kinds of
// change.
void Ledger::SetBill(BillState b) {
  const std::string index = BillIndex(b.bill_type, b.number);
  auto [it, inserted] = bills_.try_emplace(index);
  // The old state leaves the count before the new one enters, so sending a bill again that is in
  // doubt leaves the total unchanged. A fresh entry was never counted, hence the test of
  // `inserted`.
  if (!inserted && it->second.state == BillState::State::kInDoubt) --in_doubt_bills_;
  if (b.state == BillState::State::kInDoubt) ++in_doubt_bills_;
  // Only bills a document still waits on are filed under it: a recorded bill
  // is looked up by its identity alone, which keeps a journal of many
  // recorded bills small in memory and quick to open.
  if (b.state != BillState::State::kRecorded) {
    const std::string doc = DocumentIndex(b.table, b.key);
    // Files the bill when it is new, was recorded before, or comes from another document;
    // otherwise its index is listed already. The former document's list may keep a stale index,
    // which Apply and BillsOf skip by comparing documents.
    if (inserted || it->second.state == BillState::State::kRecorded ||
        DocumentIndex(it->second.table, it->second.key) != doc) {
      by_doc_[doc].push_back(index);
    }
  }
  // Assigned last, because the tests above still need the old state and document.
  it->second = std::move(b);
}

// Forgets a bill the ERP refused, so that its number counts as unsent again. If document D1 holds
// a bill accepted and D2 reports the same type and number refused, D1's bill stays.
void Ledger::EraseBill(std::string_view bill_type, std::string_view number, std::string_view table,
                       std::string_view key) {
  const auto it = bills_.find(BillIndex(bill_type, number));
  if (it == bills_.end()) return;
  // A refusal forgets what this document sent, never a bill another
  // document holds accepted.
  if (it->second.state != BillState::State::kInDoubt &&
      DocumentIndex(it->second.table, it->second.key) != DocumentIndex(table, key)) {
    return;
  }
  if (it->second.state == BillState::State::kInDoubt) --in_doubt_bills_;
  // The index may remain in by_doc_; its readers pass over an index that bills_ no longer has.
  bills_.erase(it);
}

// Changes the maps for one event, in the replay as well as after an append. "done" works on the
// whole document, an empty bill type means a material, and the remaining events go to the bills
// one number at a time.
void Ledger::Apply(std::string_view event, std::string_view table, std::string_view key,
                   std::string_view bill_type, std::string_view number, int64_t at) {
  if (event == kOpen) return;
  const std::string doc = DocumentIndex(table, key);
  if (event == kDone) {
    materials_.erase(doc);
    waiting_.erase(doc);
    // A damaged line without a table is left alone, since nothing ties it to this document.
    std::erase_if(damaged_, [&](const DamagedLine& d) {
      return !d.table.empty() && DocumentIndex(d.table, d.key) == doc;
    });
    const auto bills = by_doc_.find(doc);
    if (bills == by_doc_.end()) return;
    std::vector<std::string> still;  // bills of the document still in doubt
    for (std::string& index : bills->second) {
      const auto it = bills_.find(index);
      // Skips an index whose bill was erased or has since gone over to another document.
      if (it == bills_.end() || DocumentIndex(it->second.table, it->second.key) != doc) continue;
      if (it->second.state == BillState::State::kAccepted) {
        it->second.state = BillState::State::kRecorded;
        // The time becomes that of the recording, so retention counts from there and not from the
        // sending.
        it->second.at = at;
      } else if (it->second.state == BillState::State::kInDoubt) {
        // A bill without a verdict stays in doubt even though the document is done. Moving the
        // index out is fine, as the old list is dropped or replaced right below.
        still.push_back(std::move(index));
      }
    }
    if (still.empty()) {
      by_doc_.erase(bills);
    } else {
      bills->second = std::move(still);
    }
    return;
  }
  if (bill_type.empty()) {  // a material
    // A material has an entry only while its verdict is open: "sent" creates it, and accepted,
    // refused or recorded removes it.
    if (event == kSent) {
      materials_[doc] = {std::string(table), CanonicalKey(key), std::string(number), at};
    } else {
      materials_.erase(doc);
    }
    return;
  }
  for (const std::string_view n : SplitNumbers(number)) {
    if (event == kRefused) {
      EraseBill(bill_type, n, table, key);
      continue;
    }
    // The event left over here is "sent", which puts the bill in doubt.
    BillState::State state = BillState::State::kInDoubt;
    if (event == kAccepted) state = BillState::State::kAccepted;
    if (event == kRecorded) state = BillState::State::kRecorded;
    SetBill(
        {std::string(bill_type), std::string(n), std::string(table), CanonicalKey(key), state, at});
  }
}

// Parses one line by its tag and applies it. Fields, time and names are checked before any map
// changes, so a line answered with false has left no trace and Load can keep it as damaged.
bool Ledger::ApplyLine(std::string_view line) {
  if (line.starts_with(kResolutionTag)) {
    std::optional<std::vector<std::string>> f = OpenLine(kResolutionTag, line);
    int64_t at = 0;
    // Six fields are expected after the tag: table, key, decision, what, user and time.
    if (!f || f->size() != 6 || !ParseTime((*f)[5], at)) return false;
    if ((*f)[2] != kHeld && (*f)[2] != kAbsent) return false;
    resolutions_.push_back({(*f)[0], CanonicalKey((*f)[1]), (*f)[2], (*f)[3], (*f)[4], at});
    return true;
  }
  if (line.starts_with(kWaitTag)) {
    std::optional<std::vector<std::string>> f = OpenLine(kWaitTag, line);
    int64_t at = 0;
    if (!f || f->size() != 6 || !ParseTime((*f)[5], at)) return false;
    if ((*f)[3] != kIssync && (*f)[3] != kMsg) return false;
    WaitingWrite w{
        (*f)[0], CanonicalKey((*f)[1]),
        (*f)[2], (*f)[3] == kIssync ? WaitingWrite::What::kIssync : WaitingWrite::What::kMsg,
        (*f)[4], at};
    const std::string doc = DocumentIndex(w.table, w.key);
    // The same two steps as in Remember, so that a replay ends in the state the running process
    // had. A later write-back of the document replaces the earlier one.
    materials_.erase(doc);
    waiting_[doc] = std::move(w);
    return true;
  }
  std::optional<std::vector<std::string>> f = OpenLine(kEventTag, line);
  int64_t at = 0;
  if (!f || f->size() != 6 || !ParseTime((*f)[5], at)) return false;
  const std::string& e = (*f)[0];
  // An unknown event name counts as damage, which keeps the line in the file instead of losing it
  // silently.
  if (e != kSent && e != kAccepted && e != kRefused && e != kRecorded && e != kDone && e != kOpen) {
    return false;
  }
  Apply(e, (*f)[1], (*f)[2], (*f)[3], (*f)[4], at);
  return true;
}

namespace {

DamagedLine Damaged(std::size_t number, std::string_view line, const std::string& file) {
  std::vector<std::string> f = LooseFields(line);
  // Field 3 is the highest one read below; padding to four makes a short line yield empty names,
  // which DamagedFor treats as possibly any document.
  f.resize(std::max<std::size_t>(f.size(), 4));
  DamagedLine d{number, std::string(line), file, {}, {}};
  // A journal line names its document in fields 2 and 3, a write-back line
  // (and a pending line of earlier versions) in fields 1 and 2.
  const bool event = f[0] == kEventTag;
  d.table = event ? f[2] : f[1];
  d.key = CanonicalKey(event ? f[3] : f[2]);
  return d;
}

}  // namespace

// Takes over the waiting write-backs of the older pending file. SplitLines hands each line to the
// callback and returns those it refused. Load calls this after reading the ledger, so an entry
// from here replaces the ledger's waiting write for the same document.
void Ledger::LoadLegacyPending(std::string_view text, std::vector<std::string>& notes) {
  for (BadLine& bad : SplitLines(text, [&](std::string_view line) {
         PendingWrite p;
         if (!ParsePendingLine(line, p)) return false;
         // The last value, the time, is 0, so these writes come first in WaitingWrites. The key is
         // stored twice, canonical for lookup and as written for record_id.
         WaitingWrite w{p.table,
                        CanonicalKey(p.key),
                        p.key,
                        p.what == PendingWrite::What::kIssync ? WaitingWrite::What::kIssync
                                                              : WaitingWrite::What::kMsg,
                        p.msg,
                        0};
         waiting_[DocumentIndex(w.table, w.key)] = std::move(w);
         return true;
       })) {
    if (bad.torn) {
      notes.push_back("ignored the torn last line " + std::to_string(bad.number) + " of " +
                      legacy_path_ + " (" + std::to_string(bad.text.size()) + " bytes)");
      continue;
    }
    // Kept under its number in the old file until WriteAnew moves it into the ledger and numbers
    // it afresh.
    damaged_.push_back(Damaged(bad.number, bad.text, legacy_path_));
  }
}

// Rebuilds the whole state from the files without writing to them. What needs writing is only
// noted, in rewrite_ and legacy_found_, for Open to act on. The maps are cleared before reading,
// so after an error they hold nothing from an earlier load.
base::Result<std::vector<std::string>> Ledger::Load(int64_t now) {
  bills_.clear();
  by_doc_.clear();
  materials_.clear();
  waiting_.clear();
  damaged_.clear();
  resolutions_.clear();
  in_doubt_bills_ = 0;
  lines_ = 0;
  rewrite_ = false;
  legacy_found_ = false;
  std::vector<std::string> notes;

  bool missing = false;
  base::Result<std::string> text = base::ReadRegularFile(path_, &missing);
  // A missing file is an empty ledger; any other failure stops here, because going on would treat
  // sent bills as unknown.
  if (!text.ok() && !missing) return text.error();
  std::string_view all;
  if (text.ok()) all = *text;
  // Line by line, in order: a later "done" settles a damaged line before it.
  for (std::size_t number = 1; !all.empty(); ++number) {
    const auto lf = all.find('\n');
    const bool last = lf == std::string_view::npos;
    std::string_view line = all.substr(0, lf);
    all.remove_prefix(last ? all.size() : lf + 1);
    ++lines_;
    // A whole last line that lost only its line feed: written anew, so that
    // what is appended next starts a line of its own.
    if (last) rewrite_ = true;
    if (!line.empty() && line.back() == '\r') {
      // Saved by an editor with CR LF endings: the same line, written anew.
      line.remove_suffix(1);
      rewrite_ = true;
    }
    // This comes before the test for a torn line, so a last line that merely lacks its line feed
    // still counts.
    if (ApplyLine(line)) continue;
    // A torn line has to leave the file, and a damaged one moves to its front.
    rewrite_ = true;
    if (last) {
      notes.push_back("ignored the torn last line " + std::to_string(number) + " of " + path_ +
                      " (" + std::to_string(line.size()) + " bytes)");
      continue;
    }
    DamagedLine d = Damaged(number, line, path_);
    notes.push_back("kept damaged line " + std::to_string(number) + " of " + path_ +
                    ": it may name " + (d.table.empty() ? "?" : d.table) + " " +
                    (d.key.empty() ? "?" : d.key));
    damaged_.push_back(std::move(d));
  }

  // Reset for the second file, since the flag may still be set from the first.
  missing = false;
  base::Result<std::string> legacy = base::ReadRegularFile(legacy_path_, &missing);
  if (!legacy.ok() && !missing) return legacy.error();
  if (legacy.ok()) {
    // Set even when the old file is empty, so that Open removes it in any case.
    legacy_found_ = true;
    LoadLegacyPending(*legacy, notes);
  }

  // Accepted bills recorded longer ago than the retention time are forgotten.
  if (retention_seconds_ > 0) {
    const std::size_t before = bills_.size();
    // With 30 days of retention, a bill recorded at time t goes once t + 2592000 is less than
    // `now`, and at exactly that second it stays. Bills in doubt or accepted do not expire,
    // whatever their age.
    std::erase_if(bills_, [&](const auto& kv) {
      return kv.second.state == BillState::State::kRecorded &&
             kv.second.at + retention_seconds_ < now;
    });
    if (bills_.size() != before) rewrite_ = true;
    // So are operators' findings.
    if (std::erase_if(resolutions_,
                      [&](const Resolution& r) { return r.at + retention_seconds_ < now; }) != 0) {
      rewrite_ = true;
    }
  }
  return notes;
}

// Writes the present state as the lines that would replay to it. The history of a bill shrinks to
// its last state: sent, accepted and done become a single "recorded" line. Damaged lines go in
// unchanged.
std::string Ledger::Compacted() const {
  std::string text;
  for (const DamagedLine& d : damaged_) text.append(d.raw).push_back('\n');
  std::vector<const BillState*> bills;
  bills.reserve(bills_.size());
  for (const auto& kv : bills_) bills.push_back(&kv.second);
  // Oldest first, then by number, so the lines do not depend on the order of the map.
  std::sort(bills.begin(), bills.end(), [](const BillState* a, const BillState* b) {
    return a->at != b->at ? a->at < b->at : a->number < b->number;
  });
  for (const BillState* b : bills) {
    // The event chosen is the one that SetBill turns back into this state. It carries the bill's
    // own time, so a rewrite does not lengthen the retention of a recorded bill.
    const std::string_view event = b->state == BillState::State::kInDoubt    ? kSent
                                   : b->state == BillState::State::kAccepted ? kAccepted
                                                                             : kRecorded;
    EventInto(text, event, b->table, b->key, b->bill_type, b->number, b->at);
  }
  for (const MaterialState* m : MaterialsInDoubt()) {
    // The empty bill type is what tells Apply that the line is a material.
    EventInto(text, kSent, m->table, m->key, "", m->number, m->sent_at);
  }
  for (const WaitingWrite* w : WaitingWrites()) WaitInto(text, *w);
  for (const Resolution& r : resolutions_) ResolutionInto(text, r);
  return text;
}

// Replaces the file with the compacted state. An open fd_ still refers to the old file afterwards,
// so OpenForAppend has to follow before the next append.
base::Error Ledger::WriteAnew() {
  if (base::Error err = base::ReplaceFile("journal", dir_, path_, Compacted()); !err.ok())
    return err;
  // The damaged lines now stand first in the ledger, in their order.
  for (std::size_t i = 0; i < damaged_.size(); ++i) {
    damaged_[i].file = path_;
    damaged_[i].number = i + 1;
  }
  return {};
}

base::Error Ledger::OpenForAppend() {
  base::Result<base::Fd> fd = base::OpenRegularFile(path_, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd.ok()) return base::Error("journal " + path_ + ": " + fd.error().text());
  struct stat st {};
  // Asks the descriptor and not the path, so the device and inode kept for CheckInPlace belong to
  // the file that receives the lines.
  if (::fstat(fd->get(), &st) != 0)
    return base::Error("journal " + path_ + ": " + base::ErrnoText(errno));
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = std::move(*fd);
  // A created file's directory entry must last too.
  if (const int err = base::SyncDir(dir_); err != 0) {
    return base::Error("journal " + path_ + ": fsync directory: " + base::ErrnoText(err));
  }
  return {};
}

// Readies the ledger for a run: load, compact if needed, take over the old pending file, open, and
// try a write. A failing step ends the opening, so the caller learns of it before anything is
// sent.
base::Result<std::vector<std::string>> Ledger::Open(int64_t now) {
  base::Result<std::vector<std::string>> notes = Load(now);
  if (!notes.ok()) return notes;
  const std::size_t live =
      damaged_.size() + bills_.size() + materials_.size() + waiting_.size() + resolutions_.size();
  if (rewrite_ || legacy_found_ || lines_ > 2 * live + kSlackLines) {
    if (base::Error err = WriteAnew(); !err.ok()) return err;
  }
  // Removed only after WriteAnew has put its entries into the ledger. If the run stops between the
  // two steps, the next one finds both files and reads the same entries again.
  if (legacy_found_ && ::unlink(legacy_path_.c_str()) != 0 && errno != ENOENT) {
    return base::Error("journal " + legacy_path_ + ": remove: " + base::ErrnoText(errno));
  }
  if (base::Error err = OpenForAppend(); !err.ok()) return err;
  std::string probe;
  EventInto(probe, kOpen, "", "", "", "", now);
  // Flushed to disk, so a full or failing disk shows up here and not at the first bill.
  if (base::Error err = Append(probe, true); !err.ok()) return err;
  return notes;
}

// Appending to a file that was removed or renamed away still succeeds, but the next run would not
// find those lines. Device and inode together tell whether the path still leads to the opened
// file.
base::Error Ledger::CheckInPlace() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
    return base::Error("the journal " + path_ + " was removed or replaced during the run");
  }
  return {};
}

// Writes lines that are already sealed and leaves the maps alone. With `durable` it returns only
// after fdatasync; without it the lines may still be lost with the machine until a later flush,
// such as Sync.
base::Error Ledger::Append(std::string_view text, bool durable) {
  if (!fd_.valid()) return base::Error("journal " + path_ + ": write: not open");
  if (!base::WriteAll(fd_.get(), text) || (durable && ::fdatasync(fd_.get()) != 0)) {
    // EIO stands in when the failed write set no errno, so the message still gives a reason.
    const int err = errno != 0 ? errno : EIO;
    return base::Error("journal " + path_ + ": write: " + base::ErrnoText(err));
  }
  return {};
}

// Flushes what was appended without `durable`. The place is checked first, since flushing a file
// the path no longer names would secure nothing.
base::Error Ledger::Sync() {
  if (base::Error err = CheckInPlace(); !err.ok()) return err;
  if (fd_.valid() && ::fdatasync(fd_.get()) != 0) {
    return base::Error("journal " + path_ + ": write: " + base::ErrnoText(errno));
  }
  return {};
}

// Puts the bills of a request in doubt, and so belongs before the request is written. A request
// with two numbers gives two lines in a single write, and if that write fails the maps stay as
// they were.
base::Error Ledger::Sent(const LedgerRequest& r, int64_t now, bool durable) {
  if (base::Error err = CheckInPlace(); !err.ok()) return err;
  line_.clear();
  for (const std::string& n : r.numbers)
    EventInto(line_, kSent, r.table, r.key, r.bill_type, n, now);
  if (base::Error err = Append(line_, durable); !err.ok()) return err;
  for (const std::string& n : r.numbers) Apply(kSent, r.table, r.key, r.bill_type, n, now);
  return {};
}

// Not flushed: should the line be lost with the machine, a flushed "sent" line still replays as in
// doubt, which is the cautious reading.
base::Error Ledger::Accepted(const LedgerRequest& r, int64_t now) {
  line_.clear();
  for (const std::string& n : r.numbers) {
    EventInto(line_, kAccepted, r.table, r.key, r.bill_type, n, now);
  }
  if (base::Error err = Append(line_, false); !err.ok()) return err;
  for (const std::string& n : r.numbers) Apply(kAccepted, r.table, r.key, r.bill_type, n, now);
  return {};
}

// Apply erases the bills named here, so they may be sent again. As in Accepted, a lost line leaves
// them in doubt.
base::Error Ledger::Refused(const LedgerRequest& r, int64_t now) {
  line_.clear();
  for (const std::string& n : r.numbers) {
    EventInto(line_, kRefused, r.table, r.key, r.bill_type, n, now);
  }
  if (base::Error err = Append(line_, false); !err.ok()) return err;
  for (const std::string& n : r.numbers) Apply(kRefused, r.table, r.key, r.bill_type, n, now);
  return {};
}

// Settles the document as a whole. Its accepted bills stay in bills_ as recorded, so Bill still
// finds their numbers until retention drops them.
base::Error Ledger::Done(std::string_view table, std::string_view key, int64_t now) {
  line_.clear();
  EventInto(line_, kDone, table, CanonicalKey(key), "", "", now);
  if (base::Error err = Append(line_, false); !err.ok()) return err;
  Apply(kDone, table, key, "", "", now);
  return {};
}

// Keeps a write-back that is still to be carried out. With `remember` false only the file changes,
// and the waiting write appears in the maps after Remember or the next load.
base::Error Ledger::Wait(const WaitingWrite& w, bool durable, bool remember) {
  // An accepted outcome kept in a file that is no longer the ledger would be
  // kept nowhere.
  if (base::Error err = CheckInPlace(); !err.ok()) return err;
  line_.clear();
  WaitInto(line_, w);
  if (base::Error err = Append(line_, durable); !err.ok()) return err;
  if (remember) Remember(w);
  return {};
}

// Records an operator's finding about bills in doubt: held turns them into accepted ones, absent
// into refused ones. The events follow `held` while the stored resolution carries r.decision, so
// the caller must pass the two in agreement.
base::Error Ledger::Resolve(const Resolution& r, bool held, const std::vector<LedgerRequest>& bills,
                            const std::vector<std::size_t>& damaged) {
  if (base::Error err = CheckInPlace(); !err.ok()) return err;
  line_.clear();
  for (const LedgerRequest& b : bills) {
    // A material held is settled by its outcome's write-back (Done).
    if (held && b.material()) continue;
    for (const std::string& n : b.numbers) {
      EventInto(line_, held ? kAccepted : kRefused, b.table, b.key, b.bill_type, n, r.at);
    }
  }
  ResolutionInto(line_, r);
  // Unlike in the other events, memory changes before the file here, because WriteAnew below
  // writes out what the maps hold.
  for (const LedgerRequest& b : bills) {
    if (held && b.material()) continue;
    for (const std::string& n : b.numbers) {
      Apply(held ? kAccepted : kRefused, b.table, b.key, b.bill_type, n, r.at);
    }
  }
  resolutions_.push_back(r);
  if (damaged.empty()) return Append(line_, true);
  // A damaged line cannot be settled by a line after it (it names nothing
  // for certain): the file is written anew without it, the events and the
  // resolution with it, in one replacement.
  std::erase_if(damaged_, [&](const DamagedLine& d) {
    // The number alone is enough: any damaged line makes Open rewrite the file, after which they
    // are numbered 1, 2 and so on within the ledger.
    return std::find(damaged.begin(), damaged.end(), d.number) != damaged.end();
  });
  if (base::Error err = WriteAnew(); !err.ok()) return err;
  // The replacement is a new file, so both the descriptor and the identity checked by CheckInPlace
  // have to be taken again.
  return OpenForAppend();
}

// Changes memory alone; Wait calls it once the line is in the file.
void Ledger::Remember(const WaitingWrite& w) {
  const std::string doc = DocumentIndex(w.table, w.key);
  materials_.erase(doc);  // its verdict is known: no longer in doubt
  waiting_[doc] = w;
}

// Looks across all documents, since type and number identify a bill. The result points into bills_
// and is not a copy, so it must not be kept past an event that erases the bill.
const BillState* Ledger::Bill(std::string_view bill_type, std::string_view number) const {
  const auto it = bills_.find(BillIndex(bill_type, number));
  return it == bills_.end() ? nullptr : &it->second;
}

const MaterialState* Ledger::Material(std::string_view table, std::string_view key) const {
  const auto it = materials_.find(DocumentIndex(table, key));
  return it == materials_.end() ? nullptr : &it->second;
}

const WaitingWrite* Ledger::Waiting(std::string_view table, std::string_view key) const {
  // Spares building the index in the usual case of nothing waiting.
  if (waiting_.empty()) return nullptr;
  const auto it = waiting_.find(DocumentIndex(table, key));
  return it == waiting_.end() ? nullptr : &it->second;
}

// The pointers lead into damaged_ and do not survive a Resolve that removes lines from it.
std::vector<const DamagedLine*> Ledger::DamagedFor(std::string_view table,
                                                   std::string_view key) const {
  std::vector<const DamagedLine*> out;
  if (damaged_.empty()) return out;
  const std::string doc = DocumentIndex(table, key);
  for (const DamagedLine& d : damaged_) {
    // A line that names no document may name any.
    if (d.table.empty() || d.key.empty() || DocumentIndex(d.table, d.key) == doc) {
      out.push_back(&d);
    }
  }
  return out;
}

// Goes through by_doc_, so bills that "done" has recorded are no longer listed; AllBills still has
// them. Without a state, both accepted bills and those in doubt are returned.
std::vector<const BillState*> Ledger::BillsOf(std::string_view table, std::string_view key,
                                              std::optional<BillState::State> state) const {
  std::vector<const BillState*> out;
  const std::string doc = DocumentIndex(table, key);
  const auto bills = by_doc_.find(doc);
  if (bills == by_doc_.end()) return out;
  for (const std::string& index : bills->second) {
    const auto it = bills_.find(index);
    if (it == bills_.end() || DocumentIndex(it->second.table, it->second.key) != doc) continue;
    if (state && it->second.state != *state) continue;
    // An index can stand in the list twice, for instance when a bill went from this document to
    // another and came back, so the same bill is added once.
    if (std::find(out.begin(), out.end(), &it->second) == out.end()) out.push_back(&it->second);
  }
  SortBills(out);
  return out;
}

std::vector<const BillState*> Ledger::BillsInDoubt() const {
  std::vector<const BillState*> out;
  for (const auto& kv : bills_) {
    if (kv.second.state == BillState::State::kInDoubt) out.push_back(&kv.second);
  }
  SortBills(out);
  return out;
}

// The listing that includes recorded bills too, as far as retention has kept them.
std::vector<const BillState*> Ledger::AllBills() const {
  std::vector<const BillState*> out;
  out.reserve(bills_.size());
  for (const auto& kv : bills_) out.push_back(&kv.second);
  SortBills(out);
  return out;
}

std::vector<const BillState*> Ledger::AcceptedBills() const {
  std::vector<const BillState*> out;
  for (const auto& kv : bills_) {
    if (kv.second.state == BillState::State::kAccepted) out.push_back(&kv.second);
  }
  SortBills(out);
  return out;
}

// Oldest first by sending time. Compacted writes the materials in this order.
std::vector<const MaterialState*> Ledger::MaterialsInDoubt() const {
  std::vector<const MaterialState*> out;
  for (const auto& kv : materials_) out.push_back(&kv.second);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->sent_at < b->sent_at; });
  return out;
}

std::vector<const WaitingWrite*> Ledger::WaitingWrites() const {
  std::vector<const WaitingWrite*> out;
  for (const auto& kv : waiting_) out.push_back(&kv.second);
  // Entries taken from the old pending file have time 0 and so come before those written by this
  // ledger.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->at < b->at; });
  return out;
}

}  // namespace synceas
