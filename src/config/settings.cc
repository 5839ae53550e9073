/*
 * Loads the settings file and spreads its sections over four typed records. Setup reads the file
 * and passes it to ApplySettings, which calls one mapTo overload per record and then converts
 * units and completes paths. Each mapTo lists its fields as bindings of key and pointer, and Store
 * picks the conversion from the pointer's type. Only a failed load makes Setup fail: a missing key
 * or a value that does not convert leaves the field at its default.
 */
#include "config/settings.h"

#include <initializer_list>
#include <type_traits>
#include <variant>

#include "base/text.h"
#include "config/convert.h"
#include "config/ini.h"
#include "config/settings_internal.h"

namespace config {

namespace {

// Has no leading slash because Setup appends it straight to a directory that ends in one.
constexpr std::string_view kSettingsFile = "conf/app.ini";

// One record field and the key it is read from (the field's own name).
using FieldPtr =
    std::variant<std::string*, int64_t*, uint64_t*, bool*, Duration*, std::vector<std::string>*>;
// Owns nothing: the key views a string literal and the pointer leads into the caller's record,
// which must outlive the MapFields call.
struct Binding {
  std::string_view key;
  FieldPtr field;
};

// Converts `value` by the field's type and stores it; a value that does not
// convert leaves the field as it was.
void Store(const std::string& value, const FieldPtr& field) {
  // The variant's active pointer type selects the branch at compile time, so a field's declared
  // type alone decides how its text is read.
  std::visit(
      [&](auto* f) {
        using T = std::remove_pointer_t<decltype(f)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // An empty text counts as not set, so a key written without a value keeps a default such
          // as "urn:eas:login".
          if (!value.empty()) *f = value;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // An empty optional means the text did not convert. EasTimeout, for one, then stays at
          // 300 and no error is reported.
          if (auto v = ParseInteger(value)) *f = *v;
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          if (auto v = ParseUnsigned(value)) *f = *v;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (auto v = ParseBoolean(value)) *f = *v;
        } else if constexpr (std::is_same_v<T, Duration>) {
          if (auto v = ParseDurationField(value)) *f = *v;
        } else {
          // Reached by the list type alone. A non-empty value replaces the whole list and does not
          // add to it.
          if (!value.empty()) *f = SplitList(value);
        }
      },
      field);
}

void MapFields(const ini::File& cfg, std::string_view section,
               std::initializer_list<Binding> fields) {
  for (const Binding& b : fields) {
    // An absent key never reaches Store, which is how defaults set in the record's declaration
    // survive.
    if (const std::optional<std::string> value = cfg.Value(section, b.key)) Store(*value, b.field);
  }
}

// A * b with the wrap-around of 64-bit two's complement arithmetic.
int64_t WrappingMul(int64_t a, int64_t b) {
  // Signed overflow is undefined in C++, while unsigned multiplication wraps modulo 2^64. For
  // example, 10,000,000,000 times 1,000,000,000 gives -8,446,744,073,709,551,616.
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

// Takes the key from the member's spelling, so renaming a member also renames the key looked up in
// the file. A member whose type is not among the FieldPtr alternatives does not compile.
#define EASYNC_FIELD(rec, name) \
  Binding { #name, &(rec).name }

// A member left out of this list is never read from the file. ImageMaxSize is stored here as the
// plain number written; ApplySettings turns it into bytes afterwards.
void mapTo(const ini::File& cfg, std::string_view section, App& r) {
  MapFields(cfg, section,
            {EASYNC_FIELD(r, JwtSecret),
             EASYNC_FIELD(r, PageSize),
             EASYNC_FIELD(r, PrefixUrl),
             EASYNC_FIELD(r, RuntimeRootPath),
             EASYNC_FIELD(r, FileSavePath),
             EASYNC_FIELD(r, FileMaxSize),
             EASYNC_FIELD(r, FileAllowType),
             EASYNC_FIELD(r, ImageSavePath),
             EASYNC_FIELD(r, ImageMaxSize),
             EASYNC_FIELD(r, ImageAllowExts),
             EASYNC_FIELD(r, ThumbnailSavePath),
             EASYNC_FIELD(r, ThumbnailMaxWidth),
             EASYNC_FIELD(r, ThumbnailMaxHeight),
             EASYNC_FIELD(r, ExportSavePath),
             EASYNC_FIELD(r, QrCodeSavePath),
             EASYNC_FIELD(r, FontSavePath),
             EASYNC_FIELD(r, LogSavePath),
             EASYNC_FIELD(r, LogSaveName),
             EASYNC_FIELD(r, LogFileExt),
             EASYNC_FIELD(r, TimeFormat),
             EASYNC_FIELD(r, MetricsFile),
             EASYNC_FIELD(r, ReadAhead),
             EASYNC_FIELD(r, AcceptedBillRetentionDays),
             EASYNC_FIELD(r, RefusalBackoff),
             EASYNC_FIELD(r, RefusalBackoffBase),
             EASYNC_FIELD(r, RefusalBackoffMax),
             EASYNC_FIELD(r, ParkAfterRefusals)});
}

// ReadTimeout, WriteTimeout, CrtPath and KeyPath are only intermediate values after this call,
// completed by ApplySettings. EasTimeout gets no such step and remains a count of seconds.
void mapTo(const ini::File& cfg, std::string_view section, Server& r) {
  MapFields(cfg, section,
            {EASYNC_FIELD(r, Env),
             EASYNC_FIELD(r, RunMode),
             EASYNC_FIELD(r, HttpPort),
             EASYNC_FIELD(r, ReadTimeout),
             EASYNC_FIELD(r, WriteTimeout),
             EASYNC_FIELD(r, NoAuth),
             EASYNC_FIELD(r, Mdns_servicename),
             EASYNC_FIELD(r, Mdns_serviceport),
             EASYNC_FIELD(r, HttpsPort),
             EASYNC_FIELD(r, Https),
             EASYNC_FIELD(r, CrtPath),
             EASYNC_FIELD(r, KeyPath),
             EASYNC_FIELD(r, MailStart),
             EASYNC_FIELD(r, CronFormula),
             EASYNC_FIELD(r, WXworkStart),
             EASYNC_FIELD(r, WXworkAgentid),
             EASYNC_FIELD(r, WXworkSecret),
             EASYNC_FIELD(r, WXworkCorpid),
             EASYNC_FIELD(r, ServerName),
             EASYNC_FIELD(r, DisplayName),
             EASYNC_FIELD(r, Description),
             EASYNC_FIELD(r, EasName),
             EASYNC_FIELD(r, EasPassword),
             EASYNC_FIELD(r, EasUrl),
             EASYNC_FIELD(r, EasUrlTem),
             EASYNC_FIELD(r, EasLoginNamespace),
             EASYNC_FIELD(r, EasMaterialNamespace),
             EASYNC_FIELD(r, EasScmNamespace),
             EASYNC_FIELD(r, EasTimeout)});
}

// The three flags are bound like other fields; ApplySettings gives them a known value first.
void mapTo(const ini::File& cfg, std::string_view section, Database& r) {
  MapFields(
      cfg, section,
      {EASYNC_FIELD(r, Type), EASYNC_FIELD(r, User), EASYNC_FIELD(r, Password),
       EASYNC_FIELD(r, Host), EASYNC_FIELD(r, Name), EASYNC_FIELD(r, ShowSqllog),
       EASYNC_FIELD(r, ShowGetSqllog), EASYNC_FIELD(r, CacheApiSql), EASYNC_FIELD(r, TablePrefix),
       EASYNC_FIELD(r, Dsn), EASYNC_FIELD(r, Tls), EASYNC_FIELD(r, TlsCaFile)});
}

// These values are final as stored, with no later conversion in ApplySettings.
void mapTo(const ini::File& cfg, std::string_view section, Comm& r) {
  MapFields(
      cfg, section,
      {EASYNC_FIELD(r, PortName), EASYNC_FIELD(r, BaudRate), EASYNC_FIELD(r, DataBits),
       EASYNC_FIELD(r, StopBits), EASYNC_FIELD(r, ParityMode), EASYNC_FIELD(r, RTSCTSFlowControl),
       EASYNC_FIELD(r, InterCharacterTimeout), EASYNC_FIELD(r, MinimumReadSize),
       EASYNC_FIELD(r, Rs485Enable), EASYNC_FIELD(r, Rs485RtsHighDuringSend),
       EASYNC_FIELD(r, Rs485RtsHighAfterSend), EASYNC_FIELD(r, Rs485RxDuringTx),
       EASYNC_FIELD(r, Rs485DelayRtsBeforeSend), EASYNC_FIELD(r, Rs485DelayRtsAfterSend)});
}

#undef EASYNC_FIELD

// Meant for one pass over fresh records. On a second pass, a timeout or path whose key is absent
// from the file would be scaled or prefixed again.
void ApplySettings(const ini::File& cfg, const std::string& program_dir, Settings& s) {
  // Cleared before the mapping, so a missing or unreadable flag ends up false whatever the record
  // held; after it, this would wipe the file's values.
  s.database.ShowSqllog = false;
  s.database.ShowGetSqllog = false;
  s.database.CacheApiSql = false;
  mapTo(cfg, "app", s.app);
  mapTo(cfg, "server", s.server);
  mapTo(cfg, "database", s.database);
  mapTo(cfg, "comm", s.comm);
  // Mebibytes to bytes, and whole seconds to durations. A duration written
  // with a unit is scaled a second time; neither value is used.
  s.app.ImageMaxSize = static_cast<int64_t>(static_cast<uint64_t>(s.app.ImageMaxSize) << 20);
  // Has to follow mapTo, which stores the count as parsed: a count of 30 becomes 30,000,000,000
  // ns, or 30 s.
  s.server.ReadTimeout = Duration(WrappingMul(s.server.ReadTimeout.count(), 1'000'000'000));
  s.server.WriteTimeout = Duration(WrappingMul(s.server.WriteTimeout.count(), 1'000'000'000));
  // Plain concatenation, so program_dir must end in "/" and the file's value counts as relative to
  // it: "/opt/app/" and "conf/a.crt" give "/opt/app/conf/a.crt". An empty value yields the
  // directory itself.
  s.server.CrtPath = program_dir + s.server.CrtPath;
  s.server.KeyPath = program_dir + s.server.KeyPath;
}

base::Result<AppIni> Setup(const std::string& program_dir) {
  base::Result<ini::File> loaded = ini::Load(program_dir + std::string(kSettingsFile));
  // Returned before a record is built, so the caller gets either a complete AppIni or the reader's
  // error.
  if (!loaded.ok()) return loaded.error();
  AppIni out;
  // Refers to the records inside out, so what ApplySettings writes through it is what gets
  // returned.
  Settings refs{out.app, out.server, out.database, out.comm};
  ApplySettings(*loaded, program_dir, refs);
  return out;
}

}  // namespace config
