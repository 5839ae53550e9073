/*
 * Keeps a journal of outstanding write-backs as checksummed text lines and mirrors it in memory.
 * Append and Rewrite turn entries into lines through PendingLine; Load reads the whole file and
 * hands it line by line to ParsePendingLine, noting what does not parse. Append extends the file
 * in place, while Rewrite swaps in a complete new one or removes it. The in-memory list changes
 * only after the file work has succeeded, and Contains looks at that list alone, so entries left
 * by an earlier run are unknown until Load has run.
 */
#include "synceas/pending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/text.h"

namespace synceas {
namespace {

constexpr std::string_view kVersion = "P1";
constexpr std::string_view kIssync = "issync=1";
constexpr std::string_view kMsgPrefix = "msg=";
constexpr char kHex[] = "0123456789ABCDEF";

// Tab and line feed delimit fields and lines, so neither may appear raw, and "%" must be escaped
// or a literal "%41" would read back as "A". The parameter is unsigned because bytes from 0x80 up,
// negative in a signed char, would otherwise count as below 0x20.
bool MustEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

void AppendEscaped(std::string& out, std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!MustEscape(c)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    // High half first: a tab, 0x09, gives "0" and "9", hence "%09"; "%" itself, 0x25, gives "%25".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
}

// Lower-case digits give -1 as well, since AppendEscaped writes upper case only; "%0a" is
// therefore malformed.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of AppendEscaped; false for a malformed escape or a byte that
// AppendEscaped would have escaped.
bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '%') {
      if (MustEscape(c)) return false;
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: with "%41" and i = 0, 2 >= 3 is false and decoding
    // goes on, while "%4" stops here.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// The xor comes before the multiplication, and the product wraps modulo 2^32 by unsigned
// arithmetic. Without the unsigned char cast a byte such as 0xE5 could be sign-extended and flip
// the upper bits too. Any change here makes the lines already on disk fail their checksum.
uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string Hex8(uint32_t v) {
  constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out(8, '0');
  // Fills from the right, lowest four bits first, so leading zeros remain: 0xBADC0DE becomes
  // "0badc0de".
  for (std::size_t i = 8; i-- > 0; v >>= 4) out[i] = kLowerHex[v & 0xF];
  return out;
}

// Empty fields are kept, so "a\t\tb" gives three, and an empty line gives one. The views point
// into the caller's text and must not outlive it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string Reason(int err) { return std::generic_category().message(err); }

// Closes a descriptor on every way out.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) (void)::close(fd);
  }
};

// The whole file; `missing` set (and no error) when it does not exist.
base::Result<std::string> ReadAll(const std::string& path, bool& missing) {
  missing = false;
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return base::Error("read " + path + ": " + Reason(errno));
  }
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error("read " + path + ": " + Reason(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Makes a created, renamed or removed entry of `dir` durable.
int SyncDir(const std::string& dir) {
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) return errno;
  return ::fsync(d.fd) == 0 ? 0 : errno;
}

// Whether the file ends in something other than a line feed: the rest of an
// append that a crash cut short.
bool EndsTorn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char last = '\n';
  // Reading needs a descriptor opened for reading as well, which is why Append uses O_RDWR.
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// Folds ASCII letters only, independent of the locale: "B" (66) becomes "b" (98), and other bytes
// must match exactly.
bool SameTable(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

PendingFile::PendingFile(std::string_view dir) : dir_(dir) {
  if (!dir_.empty() && dir_.back() != '/') dir_.push_back('/');
  path_ = dir_ + std::string(kPendingFileName);
}

base::Result<PendingLoad> PendingFile::Load() {
  bool missing = false;
  base::Result<std::string> text = ReadAll(path_, missing);
  if (!text.ok()) return text.error();
  PendingLoad loaded;
  std::string_view rest = *text;
  // `number` counts skipped and blank lines too, so a note gives the line's real position in the
  // file.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const auto lf = rest.find('\n');
    const bool last = lf == std::string_view::npos;
    PendingWrite e;
    if (ParsePendingLine(rest.substr(0, lf), e)) {
      // Also a last line that lost only its line feed: the checksum shows it whole.
      loaded.entries.push_back(std::move(e));
    } else if (last) {
      loaded.notes.push_back("ignored the torn last line " + std::to_string(number) + " of " +
                             path_ + " (" + std::to_string(rest.size()) + " bytes)");
    } else {
      loaded.notes.push_back("ignored line " + std::to_string(number) + " of " + path_ +
                             ": not a pending write-back");
    }
    // The last line is handled apart because npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    rest.remove_prefix(last ? rest.size() : lf + 1);
  }
  entries_ = loaded.entries;
  return loaded;
}

base::Error PendingFile::Append(const PendingWrite& entry) {
  const auto fail = [&](std::string_view step, int err) {
    return base::Error("pending write-back " + path_ + ": " + std::string(step) + ": " +
                       Reason(err));
  };
  bool created = false;
  Fd f(::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
  if (f.fd < 0 && errno == ENOENT) {
    // O_EXCL makes `created` true only when this call made the file, and that decides whether the
    // directory needs syncing below. Mode 0600 keeps the file to its owner.
    f.fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = f.fd >= 0;
  }
  if (f.fd < 0) return fail("open", errno);
  std::string line = PendingLine(entry);
  // Without this line feed the new entry would join the torn text, and the checksum would reject
  // both as one line.
  if (!created && EndsTorn(f.fd)) line.insert(0, "\n");
  if (!base::WriteAll(f.fd, line)) return fail("write", errno);
  if (::fsync(f.fd) != 0) return fail("fsync", errno);
  if (created) {
    if (const int err = SyncDir(dir_); err != 0) return fail("fsync directory", err);
  }
  entries_.push_back(entry);
  return {};
}

base::Error PendingFile::Rewrite(const std::vector<PendingWrite>& entries) {
  const auto fail = [&](std::string_view step, int err) {
    return base::Error("pending write-back " + path_ + ": " + std::string(step) + ": " +
                       Reason(err));
  };
  if (entries.empty()) {
    // A file that is already gone is the wanted result, so ENOENT is no error.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail("remove", errno);
  } else {
    // The temporary file sits in the same directory because rename replaces a file atomically only
    // within one filesystem.
    const std::string tmp = path_ + ".tmp";
    std::string text;
    for (const PendingWrite& e : entries) text += PendingLine(e);
    // O_TRUNC drops whatever an interrupted earlier rewrite left under this name.
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0) {
      const int err = errno;  // before the text below may allocate
      return fail("open " + tmp, err);
    }
    // The data must be synced before the rename, or a crash could leave the journal's name on
    // incomplete contents.
    if (!base::WriteAll(f.fd, text) || ::fsync(f.fd) != 0) {
      const int err = errno;
      (void)::unlink(tmp.c_str());
      return fail("write " + tmp, err);
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      (void)::unlink(tmp.c_str());
      return fail("rename", err);
    }
  }
  if (const int err = SyncDir(dir_); err != 0) return fail("fsync directory", err);
  entries_ = entries;
  return {};
}

bool PendingFile::Contains(std::string_view table, std::string_view key) const {
  for (const PendingWrite& e : entries_) {
    if (e.key == key && SameTable(e.table, table)) return true;
  }
  return false;
}

std::string PendingLine(const PendingWrite& entry) {
  std::string line(kVersion);
  line.push_back('\t');
  AppendEscaped(line, entry.table);
  line.push_back('\t');
  AppendEscaped(line, entry.key);
  line.push_back('\t');
  if (entry.what == PendingWrite::What::kIssync) {
    line.append(kIssync);
  } else {
    line.append(kMsgPrefix);
    AppendEscaped(line, entry.msg);
  }
  // The sum is taken before its own tab is added, matching the part ParsePendingLine hashes, up to
  // the last tab.
  const std::string sum = Hex8(Fnv1a(line));
  line.append("\t").append(sum).push_back('\n');
  return line;
}

bool ParsePendingLine(std::string_view line, PendingWrite& out) {
  const auto last_tab = line.rfind('\t');
  if (last_tab == std::string_view::npos) return false;
  if (line.substr(last_tab + 1) != Hex8(Fnv1a(line.substr(0, last_tab)))) return false;
  const std::vector<std::string_view> f = SplitTabs(line.substr(0, last_tab));
  // Escaping leaves no raw tab inside a field, so a valid line has exactly four here: version,
  // table, key and what.
  if (f.size() != 4 || f[0] != kVersion) return false;
  // Parsed into a local first, so `out` is untouched when any check fails.
  PendingWrite e;
  if (!Unescape(f[1], e.table) || e.table.empty()) return false;
  if (!Unescape(f[2], e.key) || e.key.empty()) return false;
  if (f[3] == kIssync) {
    e.what = PendingWrite::What::kIssync;
  } else if (f[3].starts_with(kMsgPrefix)) {
    e.what = PendingWrite::What::kMsg;
    if (!Unescape(f[3].substr(kMsgPrefix.size()), e.msg)) return false;
  } else {
    return false;
  }
  out = std::move(e);
  return true;
}

}  // namespace synceas
