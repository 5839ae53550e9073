/*
 * Checks the text of logger and error-log lines against regular expressions, because the timestamp
 * differs from run to run. The LineLogger tests write into a pipe through Collect and match what
 * comes out of the other end. The ErrorLog tests write to a base::Sink and read back its
 * standard-error text, or compare a returned string directly.
 */
#include "logging/std_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "logging/error_log.h"

namespace logging {
namespace {

using testing::MatchesRegex;

// The trailing blank is part of the stamp, so a pattern puts the message straight after it.
constexpr std::string_view kLoggerStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Everything written to the write end of a pipe, read after `write` returns.
template <class F>
std::string Collect(F write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Nothing reads while the callback runs, so its whole output must fit the pipe's buffer or the
  // write would block. The threaded test sends 800 lines of 26 bytes, 20,800 bytes in all.
  write(fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // read returns 0 only once every write end is closed, so the close above is what ends this loop.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  return out;
}

TEST(LineLoggerTest, LineLayout) {
  const std::string out = Collect([](int fd) {
    LineLogger logger(fd, "[P]");
    logger.Print("one");
    logger.Print("two\n");  // no second line feed
    logger.PrintWithPrefix("\r\n", "three");
    logger.PrintWithPrefix("\r\n", "");
  });
  const std::string s(kLoggerStamp);
  EXPECT_THAT(out, MatchesRegex("\\[P\\]" + s + "one\n\\[P\\]" + s + "two\n\r\n" + s +
                                "three\n\r\n" + s + "\n"));
}

TEST(LineLoggerTest, ConcurrentPrefixedLinesStayWhole) {
  // Each thread sets its own prefix with every line; no line may carry another's.
  const std::string out = Collect([](int fd) {
    LineLogger logger(fd, "");
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < 200; ++i) {
          logger.PrintWithPrefix("<" + std::to_string(t) + ">", "t" + std::to_string(t));
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  int lines = 0;
  for (std::size_t pos = 0; pos < out.size(); ++lines) {
    const std::size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end - pos);
    // The digit after "<" names the thread, and the pattern demands the same digit after the
    // stamp, so a line that mixes two threads fails.
    const std::string t = line.substr(1, 1);
    std::string pattern = "<" + t + ">";
    pattern.append(kLoggerStamp).append("t").append(t);
    EXPECT_THAT(line, MatchesRegex(pattern));
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800);
}

TEST(ErrorLogTest, ErrorWrapsAndWritesParams) {
  base::Sink sink;
  const base::Error err = errlog::Error(
      sink, "dao Setup", base::Error("dial tcp: refused"),
      {std::string("plain \"text\""), nlohmann::json{{"Bill", "A-1"}, {"Qty", {1, 2}}}});
  // An error that holds no failure still leaves a line, "<nil>", and comes back as ok.
  const base::Error nil = errlog::Error(sink, "nothing", base::Error());
  const std::string out = sink.Text(base::Sink::kErr);
  EXPECT_EQ(err.text(), "dao Setup: dial tcp: refused");
  EXPECT_TRUE(nil.ok());
  const std::string s(kLoggerStamp);
  EXPECT_THAT(
      out, MatchesRegex(s + "dao Setup: dial tcp: refused\n" +  //
                        s + "plain \"text\"\n" +                //
                        s + "\\{\n  \"Bill\": \"A-1\",\n  \"Qty\": \\[\n    1,\n    2\n  ]\n}\n" +
                        s + "<nil>\n"));
}

// The byte \xff is not valid UTF-8. The expected text goes straight from the error line to "next",
// so the bad parameter leaves no line and does not stop the ones after it.
TEST(ErrorLogTest, UnencodableParamIsSkipped) {
  base::Sink sink;
  (void)errlog::Error(sink, "f", base::Error("e"),
                      {nlohmann::json("bad \xff utf-8"), std::string("next")});
  const std::string out = sink.Text(base::Sink::kErr);
  EXPECT_THAT(out, MatchesRegex(std::string(kLoggerStamp) + "f: e\n" + std::string(kLoggerStamp) +
                                "next\n"));
}

TEST(ErrorLogTest, FatalText) {
  // The blank that ends the first argument is kept, hence two blanks before "error".
  EXPECT_EQ(errlog::FatalText("dao Setup ", base::Error("bad dsn")), "dao Setup  error: : bad dsn");
}

}  // namespace
}  // namespace logging
