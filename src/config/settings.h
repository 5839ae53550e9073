#pragma once

// The settings file conf/app.ini and the program directory.
//
// The records start with every field empty, zero or false (the few keys of
// our own that carry a default say so); Setup fills them from the file once,
// and the program hands them, or the parts each module uses, down.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

// Defaults of the ERP namespace URIs: neutral values, kept in this one place.
// A real deployment sets the keys to the namespaces its ERP declares.
inline constexpr std::string_view kDefaultEasLoginNamespace = "urn:eas:login";
inline constexpr std::string_view kDefaultEasMaterialNamespace = "urn:eas:material";
inline constexpr std::string_view kDefaultEasScmNamespace = "urn:eas:scm";
// Default limit, in seconds, for one whole exchange with the ERP; 0 means none.
inline constexpr int64_t kDefaultEasTimeout = 300;

// Default days an accepted bill stays known after its document was recorded.
inline constexpr int64_t kDefaultAcceptedBillRetentionDays = 400;
// Default seconds a record refused once waits, and the longest wait.
inline constexpr int64_t kDefaultRefusalBackoffBase = 600;
inline constexpr int64_t kDefaultRefusalBackoffMax = 86400;

using Duration = std::chrono::nanoseconds;  // a signed 64-bit count of nanoseconds

// Section "app".
struct App {
  std::string JwtSecret;
  int64_t PageSize = 0;
  std::string PrefixUrl;
  std::string RuntimeRootPath;
  std::string FileSavePath;
  int64_t FileMaxSize = 0;
  std::vector<std::string> FileAllowType;
  std::string ImageSavePath;
  int64_t ImageMaxSize = 0;
  std::vector<std::string> ImageAllowExts;
  std::string ThumbnailSavePath;
  int64_t ThumbnailMaxWidth = 0;
  int64_t ThumbnailMaxHeight = 0;
  std::string ExportSavePath;
  std::string QrCodeSavePath;
  std::string FontSavePath;
  std::string LogSavePath;
  std::string LogSaveName;
  std::string LogFileExt;
  std::string TimeFormat;
  // Keys of our own, optional in the file.
  // Where easync writes its metrics file at the end of each run (the
  // node_exporter textfile format); empty: no file. A relative path is below
  // the program directory, like the log directory.
  std::string MetricsFile;
  // Whether the batch reads the next record's document while the ERP works
  // on the current one. Off: each record is read at its own turn, after the
  // record before it was written back.
  bool ReadAhead = false;
  // Days a bill the ERP accepted stays known after its document was
  // recorded, so that no other document sends the same bill again; 0 keeps
  // them for ever.
  int64_t AcceptedBillRetentionDays = kDefaultAcceptedBillRetentionDays;
  // The batch's backoff for records the ERP refused (batch/refusal_history.h):
  // off, every run sends every failed record. Seconds after the first
  // refusal, doubled per further refusal in a row, at most the maximum; the
  // refusals in a row that park a record (0: never).
  bool RefusalBackoff = false;
  int64_t RefusalBackoffBase = kDefaultRefusalBackoffBase;
  int64_t RefusalBackoffMax = kDefaultRefusalBackoffMax;
  int64_t ParkAfterRefusals = 0;
};

// Section "server".
struct Server {
  std::string Env;
  std::string RunMode;
  int64_t HttpPort = 0;
  Duration ReadTimeout{0};
  Duration WriteTimeout{0};
  int64_t NoAuth = 0;
  std::string Mdns_servicename;  // NOLINT(readability-identifier-naming)
  int64_t Mdns_serviceport = 0;  // NOLINT(readability-identifier-naming)
  int64_t HttpsPort = 0;
  int64_t Https = 0;
  std::string CrtPath;
  std::string KeyPath;
  std::string MailStart;
  std::string CronFormula;
  std::string WXworkStart;
  std::string WXworkAgentid;
  std::string WXworkSecret;
  std::string WXworkCorpid;
  std::string ServerName;
  std::string DisplayName;
  std::string Description;
  std::string EasName;
  std::string EasPassword;
  std::string EasUrl;
  std::string EasUrlTem;
  // Keys of our own, optional in the file.
  std::string EasLoginNamespace{kDefaultEasLoginNamespace};
  std::string EasMaterialNamespace{kDefaultEasMaterialNamespace};
  std::string EasScmNamespace{kDefaultEasScmNamespace};
  int64_t EasTimeout = kDefaultEasTimeout;
};

// Section "database".
struct Database {
  std::string Type;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Name;
  bool ShowSqllog = false;
  bool ShowGetSqllog = false;
  bool CacheApiSql = false;
  std::string TablePrefix;
  std::string Dsn;
  // Keys of our own, optional in the file: the engine's connection as the
  // tls and tlsCaFile options of a connection text (db/connection_options.h);
  // empty adds nothing to the connection text.
  std::string Tls;
  std::string TlsCaFile;
};

// Section "comm": serial-port options, stored only.
struct Comm {
  std::string PortName;
  uint64_t BaudRate = 0;
  uint64_t DataBits = 0;
  uint64_t StopBits = 0;
  int64_t ParityMode = 0;
  bool RTSCTSFlowControl = false;
  uint64_t InterCharacterTimeout = 0;
  uint64_t MinimumReadSize = 0;
  bool Rs485Enable = false;
  bool Rs485RtsHighDuringSend = false;
  bool Rs485RtsHighAfterSend = false;
  bool Rs485RxDuringTx = false;
  int64_t Rs485DelayRtsBeforeSend = 0;
  int64_t Rs485DelayRtsAfterSend = 0;
};

// The four records of the settings file.
struct AppIni {
  App app;
  Server server;
  Database database;
  Comm comm;
};

// How both lines of a settings failure begin: the first ends with the
// program directory, the second with the reason.
inline constexpr std::string_view kParseFailure = "setting.Setup, fail to parse 'conf/app.ini': ";

// Records the process's argument vector for GetCurrentPath. main calls it
// first; with argc == 0 the executable's directory is unknown.
void SetArgs(int argc, const char* const* argv);

// The executable's directory, absolute, ending in "/": argument 0 (or a PATH
// search for a bare name), made absolute and cleaned lexically; symbolic
// links are not resolved. Fails with the lookup's error text.
base::Result<std::string> GetCurrentPath();

// Loads program_dir + "conf/app.ini" into the four records. The error is the
// reader's; the caller writes the two kParseFailure lines and ends the run.
base::Result<AppIni> Setup(const std::string& program_dir);

}  // namespace config
