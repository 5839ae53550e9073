/*
 * Writes the two settings files of a staged program, both pointing at the same test schema,
 * through WriteFile, which creates conf/ when needed.
 */
#include "tests/support/settings_files.h"

#include "tests/support/run_program.h"

namespace testsupport {

void WriteSettings(const std::string& dir, const TestSchema& schema, const std::string& url,
                   int timeout_s) {
  const auto& s = schema.server();
  // Paths are joined by plain concatenation, so `dir` must end in "/". The text goes in unescaped:
  // a line feed in `url` would start a new setting.
  WriteFile(dir + "conf/app.ini",
            "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
            "LogFileExt = log\nTimeFormat = 20060102\n[server]\nEasName = alice\n"
            "EasPassword = pw\nEasUrl = " +
                url + "\nEasTimeout = " + std::to_string(timeout_s) + "\n[database]\nUser = " +
                s.user + "\nPassword = `" + s.password + "`\nHost = " + s.host + ":" +
                std::to_string(s.port) + "\nName = " + schema.name() + "\n");
  WriteFile(dir + "conf/conf.toml", "[db]\ndsn = \"" + schema.Dsn() + "\"\n");
}

}  // namespace testsupport
