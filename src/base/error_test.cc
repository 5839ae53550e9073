#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

TEST(ErrnoTextTest, GivesTheSystemsReason) {
  struct Case {
    int err;
    std::string text;
  } cases[] = {
      // "open <path>: ..." of a missing file or directory, as tests and
      // operators know it.
      {ENOENT, "No such file or directory"},
      // Settings files, the run lock and the runtime directory of another user.
      {EACCES, "Permission denied"},
      // A full disk under the outcome files or the log.
      {ENOSPC, "No space left on device"},
      // A directory where a file is replaced.
      {EISDIR, "Is a directory"},
      // A number the system does not know still has a text, never "".
      {9999, "Unknown error 9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;
}

// Some callers gave strerror's text, others the generic category's: the one
// text must be the same as both for every number, so that no error text
// changed when they moved here.
TEST(ErrnoTextTest, IsTheTextStrerrorGives) {
  for (int err = -1; err < 140; ++err) {
    EXPECT_EQ(ErrnoText(err), std::string(std::strerror(err))) << err;
  }
}

}  // namespace
}  // namespace base
