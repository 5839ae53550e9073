#include "synceas/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/durable_file.h"
#include "base/regular_file.h"
#include "base/text.h"

namespace synceas {
namespace {

constexpr std::string_view kVersion = "P1";
constexpr std::string_view kIssync = "issync=1";
constexpr std::string_view kMsgPrefix = "msg=";

DamagedPending Damaged(BadLine line) {
  DamagedPending d;
  const std::vector<std::string> f = LooseFields(line.text);
  if (f.size() >= 3) {
    d.table = f[1];
    d.key = f[2];
  }
  d.line = std::move(line);
  return d;
}

}  // namespace

PendingFile::PendingFile(std::string_view dir) : dir_(dir) {
  if (!dir_.empty() && dir_.back() != '/') dir_.push_back('/');
  // Appended, not concatenated: GCC 12 at -O3 sees a false overlap in the
  // inlined copy of `dir_ + name`.
  path_ = dir_;
  path_.append(kPendingFileName);
}

base::Result<PendingLoad> PendingFile::Load() {
  bool missing = false;
  base::Result<std::string> text = base::ReadRegularFile(path_, &missing);
  if (!text.ok() && !missing) return text.error();
  PendingLoad loaded;
  std::string_view all;
  if (text.ok()) all = *text;
  for (BadLine& bad : SplitLines(all, [&](std::string_view line) {
         PendingWrite e;
         if (!ParsePendingLine(line, e)) return false;
         loaded.entries.push_back(std::move(e));
         return true;
       })) {
    if (bad.torn) {
      loaded.notes.push_back("ignored the torn last line " + std::to_string(bad.number) + " of " +
                             path_ + " (" + std::to_string(bad.text.size()) + " bytes)");
    } else {
      loaded.damaged.push_back(Damaged(std::move(bad)));
    }
  }
  entries_ = loaded.entries;
  damaged_ = loaded.damaged;
  return loaded;
}

base::Error PendingFile::Append(const PendingWrite& entry) {
  const auto fail = [&](std::string_view step, const std::string& reason) {
    return base::Error("pending write-back " + path_ + ": " + std::string(step) + ": " + reason);
  };
  bool missing = false;
  bool created = false;
  base::Result<base::Fd> f = base::OpenRegularFile(path_, O_RDWR | O_APPEND, 0600, &missing);
  if (!f.ok() && missing) {
    f = base::OpenRegularFile(path_, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0600);
    created = f.ok();
  }
  if (!f.ok()) {
    // "open <path>: <reason>" says the path twice; the reason is enough here.
    std::string text = f.error().text();
    const std::string prefix = "open " + path_ + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return fail("open", text);
  }
  if (const int err = AppendLine(f->get(), PendingLine(entry)); err != 0) {
    return fail("write", base::ErrnoText(err));
  }
  if (::fsync(f->get()) != 0) return fail("fsync", base::ErrnoText(errno));
  if (created) {
    if (const int err = base::SyncDir(dir_); err != 0) {
      return fail("fsync directory", base::ErrnoText(err));
    }
  }
  entries_.push_back(entry);
  return {};
}

base::Error PendingFile::Rewrite(const std::vector<PendingWrite>& entries) {
  std::string text;
  for (const PendingWrite& e : entries) text += PendingLine(e);
  for (const DamagedPending& d : damaged_) text.append(d.line.text).push_back('\n');
  if (base::Error err = base::ReplaceFile("pending write-back", dir_, path_, text); !err.ok()) {
    return err;
  }
  entries_ = entries;
  return {};
}

bool PendingFile::Contains(std::string_view table, std::string_view key) const {
  const std::string want = CanonicalKey(key);
  for (const PendingWrite& e : entries_) {
    if (base::EqualFoldAscii(e.table, table) && CanonicalKey(e.key) == want) return true;
  }
  for (const DamagedPending& d : damaged_) {
    if (base::EqualFoldAscii(d.table, table) && CanonicalKey(d.key) == want) return true;
  }
  return false;
}

std::string PendingLine(const PendingWrite& entry) {
  std::string what;
  if (entry.what == PendingWrite::What::kIssync) {
    what = kIssync;
  } else {
    what = base::Concat({kMsgPrefix, entry.msg});
  }
  return SealLine(kVersion, {entry.table, entry.key, what});
}

bool ParsePendingLine(std::string_view line, PendingWrite& out) {
  std::optional<std::vector<std::string>> f = OpenLine(kVersion, line);
  if (!f || f->size() != 3) return false;
  PendingWrite e;
  e.table = std::move((*f)[0]);
  e.key = std::move((*f)[1]);
  if (e.table.empty() || e.key.empty()) return false;
  const std::string& what = (*f)[2];
  if (what == kIssync) {
    e.what = PendingWrite::What::kIssync;
  } else if (what.starts_with(kMsgPrefix)) {
    e.what = PendingWrite::What::kMsg;
    e.msg = what.substr(kMsgPrefix.size());
  } else {
    return false;
  }
  out = std::move(e);
  return true;
}

}  // namespace synceas
