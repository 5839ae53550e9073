// The journal's own costs: opening a journal of N entries (read, index,
// compaction check), a lookup by bill identity, and a bill's "sent" entry made
// durable before its request (one write and one fdatasync).
//
//   build/bench/ledger_bench [--benchmark_filter=...]
//
// The journal is written in a directory below $TMPDIR (default /tmp): run it
// with TMPDIR on the disk the runtime directory lives on to measure that
// disk's fdatasync.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "synceas/ledger.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;

// A temporary directory, removed with what it holds.
class Dir {
 public:
  Dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/easync-ledger-bench.XXXXXX";
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~Dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A journal of `n` bills: one in ten in doubt, the rest accepted and recorded
// (as the retention time keeps them), each of its own document.
void Fill(const std::string& dir, int64_t n) {
  synceas::Ledger ledger(dir);
  (void)ledger.Open(kNow);
  for (int64_t i = 0; i < n; ++i) {
    const std::string key = std::to_string(100000 + i);
    const synceas::LedgerRequest r{"bigpartUse", key, "100", {"LY" + key}};
    (void)ledger.Sent(r, kNow - 1000 + (i % 1000), false);
    if (i % 10 == 0) continue;
    (void)ledger.Accepted(r, kNow);
    (void)ledger.Done(r.table, r.key, kNow);
  }
}

void BM_OpenJournal(benchmark::State& state) {
  const Dir dir;
  Fill(dir.path(), state.range(0));
  for (auto _ : state) {
    synceas::Ledger ledger(dir.path());
    auto notes = ledger.Open(kNow);
    if (!notes.ok()) state.SkipWithError(notes.error().text().c_str());
    benchmark::DoNotOptimize(ledger.bill_count());
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OpenJournal)->Arg(10'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_LookUpBill(benchmark::State& state) {
  const Dir dir;
  Fill(dir.path(), state.range(0));
  synceas::Ledger ledger(dir.path());
  (void)ledger.Open(kNow);
  int64_t i = 0;
  for (auto _ : state) {
    const std::string number = "LY" + std::to_string(100000 + (i++ % state.range(0)));
    benchmark::DoNotOptimize(ledger.Bill("100", number));
  }
}
BENCHMARK(BM_LookUpBill)->Arg(100'000);

// A bill's entry before its request: written and made durable.
void BM_DurableBillEntry(benchmark::State& state) {
  const Dir dir;
  synceas::Ledger ledger(dir.path());
  (void)ledger.Open(kNow);
  int64_t i = 0;
  for (auto _ : state) {
    const std::string key = std::to_string(i++);
    const synceas::LedgerRequest r{"bigpartUse", key, "100", {"LY" + key}};
    if (base::Error err = ledger.Sent(r, kNow, true); !err.ok()) {
      state.SkipWithError(err.text().c_str());
    }
  }
}
BENCHMARK(BM_DurableBillEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
