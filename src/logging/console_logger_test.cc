#include "logging/console_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace logging {
namespace {

using std::chrono::system_clock;

// Sets the process's time zone for one test and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  ~ZoneGuard() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2021-10-05 06:03:07 UTC
const system_clock::time_point kWhen = system_clock::from_time_t(1633413787);

TEST(ConsoleLoggerTest, TimeIsRfc3339LocalWithZone) {
  struct Case {
    const char* tz;
    std::string_view time;
  } cases[] = {
      {"UTC0", "2021-10-05T06:03:07Z"},  // "Z" for a zero offset
      {"CST-8", "2021-10-05T14:03:07+08:00"},
      {"XST+3:30", "2021-10-05T02:33:07-03:30"},  // negative offset with minutes
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.tz);
    EXPECT_EQ(FormatConsoleLine(kWhen, ConsoleLevel::info, "ok"),
              "time=\"" + std::string(c.time) + "\" level=info msg=ok\n");
  }
}

TEST(ConsoleLoggerTest, MessageQuoting) {
  ZoneGuard zone("UTC0");
  struct Case {
    std::string_view msg, written;
  } cases[] = {
      {"plain-a.b/c_d@e^f+g09", "msg=plain-a.b/c_d@e^f+g09"},     // every bare character
      {"EasBatch() :timeout", "msg=\"EasBatch() :timeout\""},     // blank and parentheses
      {"say \"hi\"", "msg=\"say \\\"hi\\\"\""},                   // inner quotes escaped
      {"C:\\dir", "msg=\"C:\\\\dir\""},                           // backslash escaped
      {"a\nb\tc\rd", "msg=\"a\\nb\\tc\\rd\""},                    // common control escapes
      {std::string_view("x\x01\x7f", 3), "msg=\"x\\x01\\x7f\""},  // other controls as \x
      {"查询结果为空", "msg=\"查询结果为空\""},                   // Chinese kept, but quoted
      {"a\xff", "msg=\"a\\xff\""},                                // invalid UTF-8 byte
      {"nb\xc2\xa0sp", "msg=\"nb\\u00a0sp\""},                    // invisible no-break space
      {"a=b", "msg=\"a=b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatConsoleLine(kWhen, ConsoleLevel::error, c.msg),
              "time=\"2021-10-05T06:03:07Z\" level=error " + std::string(c.written) + "\n")
        << c.msg;
  }
  // An empty message leaves the msg pair out.
  EXPECT_EQ(FormatConsoleLine(kWhen, ConsoleLevel::warning, ""),
            "time=\"2021-10-05T06:03:07Z\" level=warning\n");
}

TEST(ConsoleLoggerTest, ThresholdIsDebugAfterLogInit) {
  base::Sink sink;
  ConsoleLogger console(sink);
  console.Log(ConsoleLevel::debug, "before");  // the default threshold is info
  console.Log(ConsoleLevel::info, "info-before");
  console.logInit();
  console.Log(ConsoleLevel::trace, "dropped");
  console.Log(ConsoleLevel::debug, "kept-debug");
  console.Error("kept error");
  EXPECT_THAT(sink.Text(base::Sink::kErr),
              testing::MatchesRegex("time=\"[^\"]+\" level=info msg=info-before\n"
                                    "time=\"[^\"]+\" level=debug msg=kept-debug\n"
                                    "time=\"[^\"]+\" level=error msg=\"kept error\"\n"));
  EXPECT_EQ(sink.Text(base::Sink::kOut), "");
}

}  // namespace
}  // namespace logging
