#pragma once

// Failure texts made to fit the `msg` column they are written into: valid
// UTF-8 holding only characters of the column's character set, cut at a
// character boundary to the column's declared length; set and length are read
// from the server once per table and run.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/column_limit.h"
#include "db/engine.h"
#include "logging/log.h"

namespace synceas {

inline constexpr std::string_view kMsgColumn = "msg";
// The limit used while a table's own cannot be read: the byte length of a
// TEXT column, the type of every msg column of the sample schema.
inline constexpr std::size_t kFallbackMsgBytes = 65535;

class MsgFitter {
 public:
  MsgFitter(db::Engine& engine, logging::Log& log) : engine_(engine), log_(log) {}
  ~MsgFitter() = default;
  MsgFitter(const MsgFitter&) = delete;
  MsgFitter& operator=(const MsgFitter&) = delete;

  // Returns `text` as it will fit <table>.msg: each invalid UTF-8 sequence
  // replaced by U+FFFD, each character the column's set cannot hold (U+FFFD
  // included) by "?", and the text cut after the last whole character within
  // the column's character and byte limits (base::FitUtf8 with the column's
  // base::Repertoire). Only the written text is fitted: callers keep the
  // whole text for the console and the log. The limits are
  // read with db::ReadColumnLimit at the table's first text and kept for the
  // rest of the run (table names compared without regard to case, as the
  // server compares them). When they cannot be read (the server away, no such
  // column) the failure is logged, nothing is kept, and the text is fitted to
  // kFallbackMsgBytes bytes of any character. Safe from any thread; no lock is held while the
  // server is asked.
  std::string Fit(std::string_view table, std::string_view text);

  // Reads the table's limits now unless they are known (as Fit does at the
  // table's first text): a run reads them when it opens, so that a
  // write-back is its transaction's statements only. Nothing when they
  // cannot be read (logged).
  std::optional<db::ColumnLimit> Prepare(std::string_view table);

 private:
  db::Engine& engine_;
  logging::Log& log_;
  std::mutex mu_;
  std::map<std::string, db::ColumnLimit> limits_;  // guarded by mu_; keyed by lower-case table
};

}  // namespace synceas
