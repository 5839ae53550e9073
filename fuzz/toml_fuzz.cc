// Fuzz target: the service configuration loader (conf/conf.toml), through
// config::Init on a private program directory, as the programs call it.
//
// Besides "no crash, no sanitizer report", each input checks:
//   - a file the loader accepts is valid TOML, and its exactly spelled
//     db.dsn and http.sappwd reach the records unchanged;
//   - on a failure both records are left empty and the text reads
//     "config Init : line N..." with N a line of the file;
//   - the client time limit can be computed from whatever was loaded.

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/service_config.h"
#include "fuzz_check.h"

namespace {

using fuzz::Check;

std::string program_dir;  // private to this process, ends in "/"

void RemoveProgramDir() { std::filesystem::remove_all(program_dir); }

void WriteConfFile(std::string_view text) {
  const std::string path = program_dir + "conf/conf.toml";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot create conf/conf.toml in the fuzz target's directory");
  Check(base::WriteAll(fd, text), "cannot write conf/conf.toml");
  ::close(fd);
}

config::Config conf;  // what the last Init loaded

// Init only returns its failure (the programs log it), so nothing is printed.
base::Error Load() { return config::Init(program_dir, conf); }

// The text as TOML, or nothing when it is not valid TOML.
std::optional<toml::table> ParseDirectly(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CheckAccepted(std::string_view text) {
  const std::optional<toml::table> root = ParseDirectly(text);
  Check(root.has_value(), "the loader accepted a file that is not valid TOML");
  if (const auto dsn = (*root)["db"]["dsn"].value<std::string>()) {
    Check(conf.DB.DSN == *dsn, "db.dsn did not reach the record unchanged");
  }
  if (const auto pwd = (*root)["http"]["sappwd"].value<std::string>()) {
    Check(conf.Http.SapPwd == *pwd, "http.sappwd did not reach the record unchanged");
  }
  (void)config::ClientTimeLimit(conf.Http);
}

void CheckRefused(std::string_view text, const base::Error& err) {
  const config::Config empty;
  const config::Config& c = conf;
  Check(c.DB.DSN == empty.DB.DSN && c.DB.Active == empty.DB.Active && c.DB.Idle == empty.DB.Idle &&
            c.DB.IdleTimeout == empty.DB.IdleTimeout && c.Http.TimeOut == empty.Http.TimeOut &&
            c.Http.SapName == empty.Http.SapName && c.Http.SapPwd == empty.Http.SapPwd &&
            c.Http.TimeOutHasUnit == empty.Http.TimeOutHasUnit,
        "a refused file left values in the records");
  constexpr std::string_view kPrefix = "config Init : line ";
  const std::string& why = err.text();
  Check(why.starts_with(kPrefix), "a failure that does not name its line");
  long line = 0;
  const char* first = why.data() + kPrefix.size();
  (void)std::from_chars(first, why.data() + why.size(), line);
  const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
  Check(line >= 1 && line <= lines, "a failure names a line the file does not have");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // In memory where possible: on ext4 every rewrite of a truncated file is
  // flushed to disk at close, which made the target wait on the disk.
  const bool shm = ::access("/dev/shm", W_OK) == 0;
  std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/easync-toml-fuzz-XXXXXX";
  Check(::mkdtemp(pattern.data()) != nullptr, "cannot make the fuzz target's directory");
  program_dir = pattern + "/";
  std::filesystem::create_directories(program_dir + "conf");
  std::atexit(RemoveProgramDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  WriteConfFile(text);
  const base::Error err = Load();
  Check(config::ConfPath(program_dir) == program_dir + "conf/conf.toml",
        "ConfPath is not the file read");
  if (err.ok()) {
    CheckAccepted(text);
  } else {
    CheckRefused(text, err);
  }
  return 0;
}
