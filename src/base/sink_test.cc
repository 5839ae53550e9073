/*
 * Checks a sink in both modes: in memory, where Text gives back what was written, and on
 * descriptors, where pipes take the place of the console.
 */
#include "base/sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Sink, InMemoryKeepsEachStreamApart) {
  base::Sink sink;
  sink.Out("one");
  sink.Err("two");
  sink.Write(base::Sink::kOut, "three");
  EXPECT_EQ(sink.Text(base::Sink::kOut), "one\nthree");
  EXPECT_EQ(sink.Text(base::Sink::kErr), "two\n");
}

// Lines written from several threads arrive whole, never mixed.
TEST(Sink, ConcurrentLinesDoNotInterleave) {
  base::Sink sink;
  const std::string a(1000, 'a');
  const std::string b(1000, 'b');
  std::vector<std::thread> threads;
  for (const std::string* s : {&a, &b}) {
    threads.emplace_back([&sink, s] {
      for (int i = 0; i < 200; ++i) sink.Out(*s);
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string text = sink.Text(base::Sink::kOut);
  // Two threads of 200 lines, each 1000 letters and a line feed, make 400 * 1001 bytes. The loop
  // below cuts at that stride, so the size must hold first.
  ASSERT_EQ(text.size(), 400 * 1001u);
  for (std::size_t pos = 0; pos < text.size(); pos += 1001) {
    const std::string line = text.substr(pos, 1001);
    EXPECT_TRUE(line == a + "\n" || line == b + "\n") << "mixed line at " << pos;
  }
}

TEST(Sink, DescriptorsReceiveTheText) {
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  {
    base::Sink sink(out[1], err[1]);
    // Nobody reads the pipes yet; these few bytes fit in their buffers, so the writes do not wait.
    sink.Out("to out");
    sink.Err("to err");
    // Stays empty because Write returns before it reaches the kept strings.
    EXPECT_EQ(sink.Text(base::Sink::kOut), "");
  }
  ::close(out[1]);
  ::close(err[1]);
  char buf[64];
  const ssize_t n_out = ::read(out[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n_out)), "to out\n");
  const ssize_t n_err = ::read(err[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n_err)), "to err\n");
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
