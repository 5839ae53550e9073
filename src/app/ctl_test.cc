/*
 * Checks how the words after the program name become one command value, and what the usage text
 * must contain. A ParseCtl test passes a list of words, asks the returned variant for the
 * alternative it expects, and reads that alternative's fields only once it is known to be there.
 * Refused input comes back as a UsageError value, so its wording is compared in full; easyncctl
 * prints the same wording after the program name, followed by the usage text. The tests keep no
 * state between them, so their order does not matter.
 */
#include "app/ctl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace app {
namespace {

// The kind must arrive as a number and the key as text, since the two are compared with 2 and
// "2001".
TEST(ParseCtl, AcceptsSyncWithKindAndKey) {
  const CtlCommand cmd = ParseCtl({"sync", "2", "2001"});
  // get_if gives null when the variant holds another alternative, so the ASSERT below must come
  // before the first use of the pointer.
  const auto* sync = std::get_if<SyncCommand>(&cmd);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->kind, 2);
  EXPECT_EQ(sync->key, "2001");
  // Long ids are digits too; the key goes on as written.
  for (std::string_view key : {"0", "18446744073709551616"}) {
    // The second key is 2^64, one more than an unsigned 64-bit integer can hold. A parser that
    // turned the key into such an integer would refuse or change it, and the comparison with the
    // text below would fail.
    const CtlCommand c = ParseCtl({"sync", "5", key});
    ASSERT_TRUE(std::holds_alternative<SyncCommand>(c)) << key;
    EXPECT_EQ(std::get<SyncCommand>(c).key, key);
  }
}

// One row per refused command line, with the whole message expected for it. Several rows break off
// at different points, so they also fix which complaint comes first: "sync --force 2" must report
// the missing KEY, which shows that the flag is not counted as KIND or KEY.
TEST(ParseCtl, UsageErrors) {
  struct Case {
    // The views point at string literals, which live as long as the program, so the rows can hold
    // them without owning any text.
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {{}, "missing command"},                        // bare program name
      {{"push", "2", "1"}, "unknown command: push"},  // only sync exists
      {{"sync"}, "sync: missing KIND"},               // nothing after sync
      {{"sync", "two", "1"}, "sync: KIND must be a number, got two"},
      {{"sync", "2x", "1"}, "sync: KIND must be a number, got 2x"},  // trailing junk
      {{"sync", "", "1"}, "sync: KIND must be a number, got "},      // empty kind
      {{"sync", "2"}, "sync: missing KEY"},
      {{"sync", "2", "1", "3"}, "sync: too many arguments"},
      // KEY: decimal digits only, checked before anything is read or sent.
      {{"sync", "2", "2001' OR '1'='1"},  // the server would compare it as 2001
       "sync: KEY must be a document id (decimal digits), got 2001' OR '1'='1"},
      {{"sync", "2", ""}, "sync: KEY must be a document id (decimal digits), got "},
      // One written form per document: "02001" would pass the pending file's
      // and the journal's guard while the server reads it as 2001.
      {{"sync", "2", "02001"},
       "sync: KEY must be written without leading zeros, got 02001 (write 2001)"},
      {{"preview", "2", "00"},
       "preview: KEY must be written without leading zeros, got 00 (write 0)"},
      {{"sync", "2", "-1"}, "sync: KEY must be a document id (decimal digits), got -1"},
      {{"sync", "2", "+1"}, "sync: KEY must be a document id (decimal digits), got +1"},
      {{"sync", "2", " 1"}, "sync: KEY must be a document id (decimal digits), got  1"},
      {{"sync", "2", "1 "}, "sync: KEY must be a document id (decimal digits), got 1 "},
      {{"sync", "2", "1e3"}, "sync: KEY must be a document id (decimal digits), got 1e3"},
      {{"sync", "2", "0x10"}, "sync: KEY must be a document id (decimal digits), got 0x10"},
      {{"sync", "2", "LY-0001"}, "sync: KEY must be a document id (decimal digits), got LY-0001"},
      {{"sync", "2", "١٢"},  // Arabic-Indic digits are not decimal digits here
       "sync: KEY must be a document id (decimal digits), got ١٢"},
      {{"check", "--force"}, "check: unknown argument --force"},  // only --no-erp
      {{"pending", "--xml"}, "pending: unknown argument --xml"},  // only --json
      {{"preview"}, "preview: missing KIND"},
      {{"preview", "x", "1"}, "preview: KIND must be a number, got x"},
      {{"preview", "2"}, "preview: missing KEY"},
      {{"preview", "2", "1", "--force"}, "preview: too many arguments"},  // sync's flag only
      {{"version", "x"}, "version: too many arguments"},
      // --force changes nothing else of sync's parsing.
      {{"sync", "--force"}, "sync: missing KIND"},
      {{"sync", "--force", "2"}, "sync: missing KEY"},
      {{"sync", "2", "1", "3", "--force"}, "sync: too many arguments"},
      {{"retry"}, "retry: missing KEY or --all"},
      {{"retry", "2", "3"}, "retry: too many arguments"},
      {{"retry", "--all", "2"}, "retry: too many arguments"},
      {{"retry", "002"}, "retry: KEY must be written without leading zeros, got 002 (write 2)"},
      {{"retry", "OBS-2"}, "retry: KEY must be a document id (decimal digits), got OBS-2"},
  };
  // The message is printed on failure because it tells the rows apart. A row that yields no
  // UsageError ends the whole test at the ASSERT, while a row with other wording is reported and
  // the loop goes on.
  for (const Case& c : cases) {
    // The result needs a name of its own: get_if takes the address of the variant, and the pointer
    // it gives is good only while that variant lives.
    const CtlCommand cmd = ParseCtl(c.args);
    const auto* err = std::get_if<UsageError>(&cmd);
    ASSERT_NE(err, nullptr) << c.message;
    EXPECT_EQ(err->message, c.message);
  }
}

// Both forms give the same type, so code that handles a RetryCommand has to look at `all` to tell
// them apart. The usage errors above cover the mix of the two: "retry --all 2" is refused.
TEST(ParseCtl, RetryOneKeyOrAll) {
  const CtlCommand one = ParseCtl({"retry", "101"});
  ASSERT_TRUE(std::holds_alternative<RetryCommand>(one));
  EXPECT_EQ(std::get<RetryCommand>(one).key, "101");
  EXPECT_FALSE(std::get<RetryCommand>(one).all);
  const CtlCommand all = ParseCtl({"retry", "--all"});
  ASSERT_TRUE(std::holds_alternative<RetryCommand>(all));
  EXPECT_TRUE(std::get<RetryCommand>(all).all);
  EXPECT_EQ(std::get<RetryCommand>(all).key, "");
}

// The option is negative but the field is positive: `erp` is true unless --no-erp is given.
// easyncctl copies the field unchanged into the input of its checks, so a reversed default would
// change what a plain "check" does.
TEST(ParseCtl, CheckWithOrWithoutTheErp) {
  const CtlCommand plain = ParseCtl({"check"});
  ASSERT_TRUE(std::holds_alternative<CheckCommand>(plain));
  EXPECT_TRUE(std::get<CheckCommand>(plain).erp);
  const CtlCommand no_erp = ParseCtl({"check", "--no-erp"});
  ASSERT_TRUE(std::holds_alternative<CheckCommand>(no_erp));
  EXPECT_FALSE(std::get<CheckCommand>(no_erp).erp);
}

TEST(ParseCtl, SyncForceStandsAnywhereAfterTheCommandWord) {
  // Each list spells out its vector type because a range-for over a braced list must deduce one
  // element type, which it cannot do from bare nested braces.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"sync", "--force", "3", "2001"},
        std::vector<std::string_view>{"sync", "3", "--force", "2001"},
        std::vector<std::string_view>{"sync", "3", "2001", "--force"}}) {
    const CtlCommand cmd = ParseCtl(args);
    const auto* sync = std::get_if<SyncCommand>(&cmd);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->kind, 3);
    // Kind and key are compared in each round to show that the flag leaves the positions of the
    // others alone: with "3 --force 2001" the key is still 2001, not the flag.
    EXPECT_EQ(sync->key, "2001");
    EXPECT_TRUE(sync->force);
  }
  // The counterpart without the flag: `force` must be off unless asked for, because easyncctl
  // passes it straight on to the context the document is sent with.
  const CtlCommand plain = ParseCtl({"sync", "3", "2001"});
  ASSERT_TRUE(std::holds_alternative<SyncCommand>(plain));
  EXPECT_FALSE(std::get<SyncCommand>(plain).force);
}

TEST(ParseCtl, PreviewWithKindAndKey) {
  // A kind of two digits shows that the whole word is read as the number, not just its first
  // digit.
  const CtlCommand preview = ParseCtl({"preview", "10", "3002"});
  ASSERT_TRUE(std::holds_alternative<PreviewCommand>(preview));
  EXPECT_EQ(std::get<PreviewCommand>(preview).kind, 10);
  EXPECT_EQ(std::get<PreviewCommand>(preview).key, "3002");
}

// Text is the default form and --json the only change to it, so both calls must give the same type
// and differ in the flag.
TEST(ParseCtl, PendingAsTextOrJson) {
  const CtlCommand text = ParseCtl({"pending"});
  ASSERT_TRUE(std::holds_alternative<PendingCommand>(text));
  EXPECT_FALSE(std::get<PendingCommand>(text).json);
  const CtlCommand json = ParseCtl({"pending", "--json"});
  ASSERT_TRUE(std::holds_alternative<PendingCommand>(json));
  EXPECT_TRUE(std::get<PendingCommand>(json).json);
}

TEST(ParseCtl, LookupWithKindAndKey) {
  const CtlCommand lookup = ParseCtl({"lookup", "2", "2001"});
  ASSERT_TRUE(std::holds_alternative<LookupCommand>(lookup));
  EXPECT_EQ(std::get<LookupCommand>(lookup).kind, 2);
  EXPECT_EQ(std::get<LookupCommand>(lookup).key, "2001");
}

// Each row names the same document, kind 2 and key 2001, so the loop can compare those two with
// constants and take only the finding and the bill from the row.
TEST(ParseCtl, ResolveWithItsFindingAndOneBill) {
  struct Case {
    std::vector<std::string_view> args;
    bool held;
    // No value means that --bill was not given, which the parser has to keep apart from a bill
    // that was named.
    std::optional<std::string> bill;
  } cases[] = {
      {{"resolve", "2", "2001", "held"}, true, std::nullopt},
      {{"resolve", "2", "2001", "absent"}, false, std::nullopt},
      // --bill stands anywhere after the command word, also joined by "=".
      {{"resolve", "--bill", "LY-1", "2", "2001", "held"}, true, "LY-1"},
      {{"resolve", "2", "2001", "absent", "--bill=LY\"<&"}, false, "LY\"<&"},
      // A bill number may look like an option or a finding: it is the value.
      {{"resolve", "2", "--bill", "held", "2001", "absent"}, false, "held"},
  };
  for (const Case& c : cases) {
    const CtlCommand cmd = ParseCtl(c.args);
    const auto* resolve = std::get_if<ResolveCommand>(&cmd);
    // The number of words hints at the row that failed: 4 for the two without a bill, 5 for the
    // one joined by "=", 6 for those with --bill as a word of its own.
    ASSERT_NE(resolve, nullptr) << c.args.size();
    EXPECT_EQ(resolve->kind, 2);
    EXPECT_EQ(resolve->key, "2001");
    // The last row is the telling one: its words include both "held" and "absent". Taking "held"
    // as the finding would make this true, but it belongs to --bill, so false is expected here and
    // "held" as the bill.
    EXPECT_EQ(resolve->held, c.held);
    // Two optionals are equal when both are empty or both hold equal values, so this one line
    // covers the rows with and without a bill.
    EXPECT_EQ(resolve->bill, c.bill);
  }
}

// The rows fix the wording and the limits of both commands: the finding is matched with its case,
// so HELD is refused, and --bill without a number gives one message whether it ends the line or is
// followed by a bare "=".
TEST(ParseCtl, ResolveAndLookupUsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {{"lookup"}, "lookup: missing KIND"},
      {{"lookup", "x", "1"}, "lookup: KIND must be a number, got x"},
      {{"lookup", "2"}, "lookup: missing KEY"},
      {{"lookup", "2", "1", "held"}, "lookup: too many arguments"},
      {{"lookup", "2", "02001"},
       "lookup: KEY must be written without leading zeros, got 02001 (write 2001)"},
      {{"resolve"}, "resolve: missing KIND"},
      {{"resolve", "x", "1", "held"}, "resolve: KIND must be a number, got x"},
      {{"resolve", "2"}, "resolve: missing KEY"},
      {{"resolve", "2", "1"}, "resolve: missing the finding: held or absent"},
      {{"resolve", "2", "1", "maybe"}, "resolve: the finding must be held or absent, got maybe"},
      {{"resolve", "2", "1", "HELD"}, "resolve: the finding must be held or absent, got HELD"},
      {{"resolve", "2", "1", "held", "x"}, "resolve: too many arguments"},
      {{"resolve", "2", "1' OR 1", "held"},
       "resolve: KEY must be a document id (decimal digits), got 1' OR 1"},
      {{"resolve", "2", "1", "held", "--bill"}, "resolve: --bill needs a bill number"},
      {{"resolve", "2", "1", "held", "--bill="}, "resolve: --bill needs a bill number"},
      {{"resolve", "2", "1", "held", "--bill", "A", "--bill", "B"}, "resolve: --bill given twice"},
  };
  // Works as the loop over the usage errors of the other commands does: the type is checked first,
  // then the full text.
  for (const Case& c : cases) {
    const CtlCommand cmd = ParseCtl(c.args);
    const auto* err = std::get_if<UsageError>(&cmd);
    ASSERT_NE(err, nullptr) << c.message;
    EXPECT_EQ(err->message, c.message);
  }
}

// The word and the option must give the same request, which easyncctl answers before it starts any
// service.
TEST(ParseCtl, VersionWords) {
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(ParseCtl({"version"})));
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(ParseCtl({"--version"})));
}

TEST(ParseCtl, HelpWords) {
  for (std::string_view word : {"-h", "-help", "--help", "help"}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(ParseCtl({word}))) << word;
  }
}

TEST(CtlUsage, ListsEveryKindWithItsTable) {
  const std::string usage = CtlUsage("easyncctl");
  // Searching backwards from position 0 can match only at the very start, so this demands that the
  // text begins with the sync line.
  EXPECT_EQ(usage.rfind("Usage: easyncctl sync [--force] KIND KEY\n", 0), 0u);
  // The seven spaces match the width of "Usage: ", so the line feed and the spaces together pin
  // the command to the start of its own, aligned line.
  EXPECT_NE(usage.find("\n       easyncctl lookup KIND KEY\n"), std::string::npos);
  EXPECT_NE(usage.find("\n       easyncctl resolve KIND KEY held|absent [--bill NUMBER]\n"),
            std::string::npos);
  // The search respects case, so the names must appear in the usage text exactly as spelled here,
  // capitals included.
  for (const char* table :
       {"bigpartlaid", "bigpartUse", "bigpartquit", "bigPartRefund", "parts", "bigparttransfer"}) {
    EXPECT_NE(usage.find(table), std::string::npos) << table;
  }
}

}  // namespace
}  // namespace app
