#pragma once

// The spare-part master record as the ORM handle reads it.

#include <chrono>
#include <cstdint>
#include <string>

namespace db {

using TimePoint = std::chrono::system_clock::time_point;  // zero value: the epoch

// One row of the spare-part master table (read as `Parts`). NULL reads as the
// field's zero value.
struct Parts {
  int64_t ID = 0;
  std::string PartCode;
  std::string Name;
  std::string Specification;
  std::string Unit;
  std::string Category;
  std::string Note;
  std::string Purpose;
  std::string Category2;
  std::string Category3;
  std::string Picpath;
  std::string WorkflowNote;
  std::string Msg;
  int64_t CategoryId = 0;
  int64_t CategoryId2 = 0;
  int64_t CategoryId3 = 0;
  int64_t IsCommon = 0;
  int64_t CreatePersonId = 0;
  int64_t Enable = 0;
  int64_t Statue = 0;
  int64_t ChargeId = 0;
  int64_t Issync = 0;
  TimePoint CreatedAt{};
  TimePoint ModifyTime{};
  TimePoint ChargeDate{};

  bool operator==(const Parts&) const = default;
};

}  // namespace db
