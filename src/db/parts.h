#pragma once

// The spare-part master record as the ORM handle reads it.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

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

// A field of Parts and the column it is read from.
struct PartsField {
  using Member = std::variant<int64_t Parts::*, std::string Parts::*, TimePoint Parts::*>;
  std::string_view column;
  Member member;
};

// Every field of Parts, in declaration order: the one list that the ORM's
// column mapping and the packed row list both read.
inline const std::array<PartsField, 25> kPartsFields = {{
    {"id", &Parts::ID},
    {"partCode", &Parts::PartCode},
    {"name", &Parts::Name},
    {"specification", &Parts::Specification},
    {"unit", &Parts::Unit},
    {"category", &Parts::Category},
    {"note", &Parts::Note},
    {"purpose", &Parts::Purpose},
    {"category2", &Parts::Category2},
    {"category3", &Parts::Category3},
    {"picpath", &Parts::Picpath},
    {"workflowNote", &Parts::WorkflowNote},
    {"msg", &Parts::Msg},
    {"categoryId", &Parts::CategoryId},
    {"categoryId2", &Parts::CategoryId2},
    {"categoryId3", &Parts::CategoryId3},
    {"isCommon", &Parts::IsCommon},
    {"createPersonId", &Parts::CreatePersonId},
    {"enable", &Parts::Enable},
    {"statue", &Parts::Statue},
    {"chargeId", &Parts::ChargeId},
    {"issync", &Parts::Issync},
    {"created_at", &Parts::CreatedAt},
    {"modifyTime", &Parts::ModifyTime},
    {"chargeDate", &Parts::ChargeDate},
}};

}  // namespace db
