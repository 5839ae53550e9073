#pragma once

// A db::Engine for the unit tests of what writes back: it keeps no data,
// records every call its sessions and queries see, in order, and fails a
// begin, a statement or a commit when a test says so. The integration tests
// run the same code against MariaDB; this one lets a test reach the branches
// a real server seldom takes on cue (a commit that fails after its statement
// worked). Used from one thread.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/engine.h"

namespace synceas::testing {

class FakeEngine final : public db::Engine {
 public:
  // Begin fails with `text`: the session stays without a transaction, so a
  // Commit or Rollback after it does nothing and reports nothing, as a real
  // session's.
  void FailBegin(std::string text) { begin_err_ = std::move(text); }
  // Every Exec whose statement contains `part` fails with `text`.
  void FailExec(std::string part, std::string text) {
    exec_err_ = {std::move(part), std::move(text)};
  }
  // A Commit of an open transaction fails with `text`.
  void FailCommit(std::string text) { commit_err_ = std::move(text); }
  // What Query answers for exactly `sql`; any other query fails.
  void Answer(std::string sql, db::RowSet rows) { answers_[std::move(sql)] = std::move(rows); }

  // Every call so far, one line each: "Begin", "Exec <sql> <args>",
  // "Commit", "Rollback", "Close", "Query <sql> <args>", where the args read
  // ['text', 5]: a text argument quoted, an integer bare.
  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  base::Result<db::RowSet> Query(std::string_view sql, std::span<const db::Arg> args) override {
    calls_.push_back(Call("Query", sql, args));
    auto it = answers_.find(std::string(sql));
    if (it == answers_.end()) return base::Error("no answer for: " + std::string(sql));
    return it->second;
  }
  std::unique_ptr<db::Queries> HoldConnection() override { return std::make_unique<Held>(*this); }
  std::unique_ptr<db::Session> NewSession() override { return std::make_unique<Session>(*this); }
  base::Result<db::StatementShape> Describe(std::string_view sql) override {
    return base::Error("no shape for: " + std::string(sql));
  }

 private:
  class Held final : public db::Queries {
   public:
    explicit Held(FakeEngine& engine) : engine_(engine) {}
    base::Result<db::RowSet> Query(std::string_view sql, std::span<const db::Arg> args) override {
      return engine_.Query(sql, args);
    }

   private:
    FakeEngine& engine_;
  };

  class Session final : public db::Session {
   public:
    explicit Session(FakeEngine& engine) : engine_(engine) {}
    base::Error Begin() override {
      engine_.calls_.emplace_back("Begin");
      if (engine_.begin_err_) return base::Error(*engine_.begin_err_);
      open_ = true;
      return {};
    }
    base::Result<int64_t> Exec(std::string_view sql, std::span<const db::Arg> args) override {
      engine_.calls_.push_back(Call("Exec", sql, args));
      const auto& fail = engine_.exec_err_;
      if (fail && sql.find(fail->first) != std::string_view::npos) {
        return base::Error(fail->second);
      }
      return int64_t{1};
    }
    base::Error Commit() override {
      engine_.calls_.emplace_back("Commit");
      if (!std::exchange(open_, false)) return {};
      if (engine_.commit_err_) return base::Error(*engine_.commit_err_);
      return {};
    }
    base::Error Rollback() override {
      engine_.calls_.emplace_back("Rollback");
      open_ = false;
      return {};
    }
    base::Error Close() override {
      engine_.calls_.emplace_back("Close");
      open_ = false;
      return {};
    }

   private:
    FakeEngine& engine_;
    bool open_ = false;
  };

  static std::string Call(std::string_view what, std::string_view sql,
                          std::span<const db::Arg> args) {
    std::string line = std::string(what) + " " + std::string(sql) + " [";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ", ";
      const auto* text = std::get_if<std::string>(&args[i]);
      line += text != nullptr ? "'" + *text + "'" : db::ArgText(args[i]);
    }
    return line + "]";
  }

  std::optional<std::string> begin_err_;
  std::optional<std::pair<std::string, std::string>> exec_err_;
  std::optional<std::string> commit_err_;
  std::map<std::string, db::RowSet> answers_;
  std::vector<std::string> calls_;
};

}  // namespace synceas::testing
