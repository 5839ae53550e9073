#include "batch/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace batch {
namespace {

using ::testing::HasSubstr;

RunFigures Figures() {
  RunFigures f;
  f.start = SystemTime(std::chrono::seconds(1715000000));
  f.duration = std::chrono::milliseconds(2345);
  f.counts.selected = 12;
  f.counts.accepted = 9;
  f.counts.refused = 2;
  f.counts.failed = 1;
  f.counts.in_doubt = 0;
  f.counts.skipped = 1;
  f.documents_in_doubt = 3;
  f.exit_status = 0;
  f.last_clean = SystemTime(std::chrono::seconds(1714990000));
  return f;
}

TEST(RenderMetrics, Golden) {
  EXPECT_EQ(RenderMetrics(Figures()),
            "# HELP easync_last_run_start_timestamp_seconds When the last easync run started, in "
            "seconds since the epoch.\n"
            "# TYPE easync_last_run_start_timestamp_seconds gauge\n"
            "easync_last_run_start_timestamp_seconds 1715000000\n"
            "# HELP easync_last_run_duration_seconds How long the last easync run took.\n"
            "# TYPE easync_last_run_duration_seconds gauge\n"
            "easync_last_run_duration_seconds 2.345\n"
            "# HELP easync_last_run_selected_records Records the last run's selection found "
            "(failed before, released, not synchronised).\n"
            "# TYPE easync_last_run_selected_records gauge\n"
            "easync_last_run_selected_records 12\n"
            "# HELP easync_last_run_accepted_records Records the ERP accepted in the last run.\n"
            "# TYPE easync_last_run_accepted_records gauge\n"
            "easync_last_run_accepted_records 9\n"
            "# HELP easync_last_run_refused_records Records the ERP refused in the last run.\n"
            "# TYPE easync_last_run_refused_records gauge\n"
            "easync_last_run_refused_records 2\n"
            "# HELP easync_last_run_failed_records Records that failed on the way in the last run "
            "(database, session, transport before the request).\n"
            "# TYPE easync_last_run_failed_records gauge\n"
            "easync_last_run_failed_records 1\n"
            "# HELP easync_last_run_in_doubt_records Records of the last run whose request was "
            "written and no verdict came back (no answer, or an answer without a verdict).\n"
            "# TYPE easync_last_run_in_doubt_records gauge\n"
            "easync_last_run_in_doubt_records 0\n"
            "# HELP easync_last_run_skipped_records Records the last run left out because their "
            "unit is empty.\n"
            "# TYPE easync_last_run_skipped_records gauge\n"
            "easync_last_run_skipped_records 1\n"
            "# HELP easync_last_run_held_records Records the last run did not send again because "
            "their accepted outcome still waits in the pending file.\n"
            "# TYPE easync_last_run_held_records gauge\n"
            "easync_last_run_held_records 0\n"
            "# HELP easync_last_run_exit_status The exit status of the last run.\n"
            "# TYPE easync_last_run_exit_status gauge\n"
            "easync_last_run_exit_status 0\n"
            "# HELP easync_documents_in_doubt Requests in the journal that were written and got no "
            "verdict: the ERP may hold them.\n"
            "# TYPE easync_documents_in_doubt gauge\n"
            "easync_documents_in_doubt 3\n"
            "# HELP easync_pending_damaged_lines Damaged lines of the pending file kept for an "
            "operator to resolve.\n"
            "# TYPE easync_pending_damaged_lines gauge\n"
            "easync_pending_damaged_lines 0\n"
            "# HELP easync_clean_run_known 1 when a run in which no record failed is known, 0 "
            "when there was none yet.\n"
            "# TYPE easync_clean_run_known gauge\n"
            "easync_clean_run_known 1\n"
            "# HELP easync_last_clean_run_timestamp_seconds When the last run in which no record "
            "failed started, in seconds since the epoch.\n"
            "# TYPE easync_last_clean_run_timestamp_seconds gauge\n"
            "easync_last_clean_run_timestamp_seconds 1714990000\n");
}

// No clean run yet is a state of its own: no timestamp (never the epoch, which
// reads as decades without one).
TEST(RenderMetrics, NoCleanRunYetHasNoTimestamp) {
  RunFigures f = Figures();
  f.last_clean.reset();
  const std::string text = RenderMetrics(f);
  EXPECT_THAT(text, HasSubstr("\neasync_clean_run_known 0\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("easync_last_clean_run_timestamp_seconds")));
  EXPECT_FALSE(ReadLastClean(text).has_value());
}

// A run that ended in its start-up counted nothing: only what is known.
TEST(RenderMetrics, StartupFailureWritesWhatIsKnown) {
  RunFigures f;
  f.start = SystemTime(std::chrono::seconds(1715000000));
  f.duration = std::chrono::milliseconds(12);
  f.exit_status = 1;
  f.startup_failed = true;
  f.last_clean = SystemTime(std::chrono::seconds(1714990000));
  EXPECT_EQ(RenderMetrics(f),
            "# HELP easync_last_run_start_timestamp_seconds When the last easync run started, in "
            "seconds since the epoch.\n"
            "# TYPE easync_last_run_start_timestamp_seconds gauge\n"
            "easync_last_run_start_timestamp_seconds 1715000000\n"
            "# HELP easync_last_run_duration_seconds How long the last easync run took.\n"
            "# TYPE easync_last_run_duration_seconds gauge\n"
            "easync_last_run_duration_seconds 0.012\n"
            "# HELP easync_last_run_exit_status The exit status of the last run.\n"
            "# TYPE easync_last_run_exit_status gauge\n"
            "easync_last_run_exit_status 1\n"
            "# HELP easync_clean_run_known 1 when a run in which no record failed is known, 0 "
            "when there was none yet.\n"
            "# TYPE easync_clean_run_known gauge\n"
            "easync_clean_run_known 1\n"
            "# HELP easync_last_clean_run_timestamp_seconds When the last run in which no record "
            "failed started, in seconds since the epoch.\n"
            "# TYPE easync_last_clean_run_timestamp_seconds gauge\n"
            "easync_last_clean_run_timestamp_seconds 1714990000\n");
}

TEST(IsClean, NoRefusedRecordAndStatusZero) {
  RunFigures f = Figures();
  f.counts.refused = 0;
  f.counts.failed = 0;
  EXPECT_TRUE(IsClean(f));
  // Documents in doubt from earlier runs do not make this run unclean...
  EXPECT_EQ(f.documents_in_doubt, 3);
  // ...but a failure on the way, a request of its own in doubt or a damaged
  // pending line does.
  for (int64_t RunFigures::*n : {&RunFigures::damaged_pending}) {
    f.*n = 1;
    EXPECT_FALSE(IsClean(f));
    f.*n = 0;
  }
  for (int64_t BatchCounts::*n : {&BatchCounts::failed, &BatchCounts::in_doubt}) {
    f.counts.*n = 1;
    EXPECT_FALSE(IsClean(f));
    f.counts.*n = 0;
  }
  f.counts.skipped = 5;  // skipped records are not failures
  EXPECT_TRUE(IsClean(f));
  f.counts.refused = 1;
  EXPECT_FALSE(IsClean(f));
  f.counts.refused = 0;
  f.counts.held = 1;  // a write-back still waits in the pending file
  EXPECT_FALSE(IsClean(f));
  f.counts.held = 0;
  f.exit_status = 2;  // the selection failed: nothing was tried
  EXPECT_FALSE(IsClean(f));
}

// With the refusal backoff on: its gauges follow the others (without it the
// file is as Golden shows), and a record refused in a row before does not
// make the run unclean where a new refusal does.
TEST(RenderMetrics, RefusalBackoffFiguresFollow) {
  RunFigures f = Figures();
  const std::string before = RenderMetrics(f);
  f.counts.held_back = 7;
  f.counts.refused_again = 1;
  f.refusals =
      RefusalFigures{.backing_off = 4, .parked = 3, .new_refusals = 1, .oldest_age = 90061};
  const std::string text = RenderMetrics(f);
  ASSERT_EQ(text.substr(0, before.size()), before);
  std::string samples;
  std::istringstream in(text.substr(before.size()));
  for (std::string line; std::getline(in, line);) {
    if (line[0] != '#') samples += line + "\n";
  }
  EXPECT_EQ(samples,
            "easync_last_run_held_back_records 7\n"
            "easync_last_run_refused_again_records 1\n"
            "easync_last_run_new_refusals 1\n"
            "easync_refused_records_backing_off 4\n"
            "easync_refused_records_parked 3\n"
            "easync_oldest_refusal_age_seconds 90061\n");

  f.counts.failed = 0;
  f.counts.refused = 1;  // refused again, known
  EXPECT_TRUE(IsClean(f));
  f.counts.refused = 2;  // and one new refusal
  EXPECT_FALSE(IsClean(f));
  f.counts.refused = 0;
  f.counts.refused_again = 0;
  f.counts.held_back = 9000;  // held back records are not failures of this run
  EXPECT_TRUE(IsClean(f));
}

TEST(ReadLastClean, ReadsWhatRenderWrote) {
  const std::optional<SystemTime> back = ReadLastClean(RenderMetrics(Figures()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Figures().last_clean);

  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"", std::nullopt},                                               // no file yet
      {"easync_last_run_exit_status 0\n", std::nullopt},                // no such line
      {"easync_last_clean_run_timestamp_seconds 17\n", 17},             // the last line
      {"easync_last_clean_run_timestamp_seconds 17", 17},               // without line feed
      {"easync_last_clean_run_timestamp_seconds 1x\n", std::nullopt},   // garbage
      {"easync_last_clean_run_timestamp_seconds -5\n", std::nullopt},   // before the epoch
      {"easync_last_clean_run_timestamp_seconds 0\n", std::nullopt},    // older files: none known
      {"easync_last_clean_run_timestamp_seconds_x 9\n", std::nullopt},  // another metric
      {"# HELP easync_last_clean_run_timestamp_seconds 9\n", std::nullopt},  // a comment
  };
  for (const Case& c : cases) {
    const std::optional<SystemTime> got = ReadLastClean(c.text);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, SystemTime(std::chrono::seconds(*c.seconds))) << c.text;
    }
  }
}

class WriteFileAtomicallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/easync-metrics-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t Entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }

  std::string dir_;
};

TEST_F(WriteFileAtomicallyTest, ReplacesTheFileAndLeavesNothingElse) {
  const std::string path = dir_ + "/easync.prom";
  ASSERT_TRUE(WriteFileAtomically(path, "first\n").ok());
  EXPECT_EQ(Read(path), "first\n");
  ASSERT_TRUE(WriteFileAtomically(path, "second\n").ok());
  EXPECT_EQ(Read(path), "second\n");
  EXPECT_EQ(Entries(), 1u);  // no temporary file left behind
}

// A metrics file that is a symbolic link stays one: the file it leads to is
// replaced, in its own directory.
TEST_F(WriteFileAtomicallyTest, ASymbolicLinkStaysALink) {
  std::filesystem::create_directory(dir_ + "/collector");
  const std::string target = dir_ + "/collector/easync.prom";
  const std::string path = dir_ + "/easync.prom";
  ASSERT_TRUE(WriteFileAtomically(target, "first\n").ok());
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(WriteFileAtomically(path, "second\n").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Read(target), "second\n");
  EXPECT_EQ(Entries(), 2u);  // the link and the directory: nothing left beside them
}

// The service runs with umask 0027; the collector reads the file as another
// user, so the umask must not narrow its mode (a file there before, with a
// narrower mode, is replaced by a readable one too).
TEST_F(WriteFileAtomicallyTest, FileIsReadableByEveryoneWhateverTheUmask) {
  const std::string path = dir_ + "/easync.prom";
  ASSERT_TRUE(WriteFileAtomically(path, "old\n").ok());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const mode_t saved = ::umask(0027);
  const base::Error err = WriteFileAtomically(path, "new\n");
  ::umask(saved);
  ASSERT_TRUE(err.ok()) << err.text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(WriteFileAtomicallyTest, FailuresNameThePathAndLeaveNoTemporaryFile) {
  const base::Error missing_dir = WriteFileAtomically(dir_ + "/no/such/dir/easync.prom", "x");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_THAT(missing_dir.text(), HasSubstr("metrics file " + dir_ + "/no/such/dir/easync.prom"));
  EXPECT_THAT(missing_dir.text(), HasSubstr("No such file or directory"));

  // The target is a directory: the rename fails after the temporary was written.
  const std::string taken = dir_ + "/taken.prom";
  std::filesystem::create_directory(taken);
  std::filesystem::create_directory(taken + "/inside");
  const base::Error rename = WriteFileAtomically(taken, "x");
  ASSERT_FALSE(rename.ok());
  EXPECT_THAT(rename.text(), HasSubstr(": rename: "));
  EXPECT_EQ(Entries(), 1u);  // only the directory; the temporary file is gone
}

}  // namespace
}  // namespace batch
