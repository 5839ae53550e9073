/*
 * Files accepted bills and materials in two maps behind one mutex and answers lookups from them as
 * JSON text. The Keep methods take the key from the number inside the payload and drop an entry
 * that has none. A query reads its request text first, and only a well-formed request goes on to
 * the lock and the map.
 */
#include "holdings.h"

#include "verdict.h"

namespace eas_sim {
namespace {

using ordered_json = nlohmann::ordered_json;

// A bill's number as Judge::Bill reads it; "" when it has none.
std::string NumberOf(const ordered_json& bill) {
  if (!bill.is_object()) {
    return {};
  }
  // A "number" that is present but not text ends the search:
  // {"number":5,"head":{"billNumber":"A1"}} gives "", not "A1".
  if (auto it = bill.find("number"); it != bill.end()) {
    return it->is_string() ? it->get<std::string>() : std::string();
  }
  if (auto head = bill.find("head"); head != bill.end() && head->is_object()) {
    if (auto it = head->find("billNumber"); it != head->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return {};
}

ordered_json BadRequest() {
  return ordered_json{{"found", false},
                      {"message", R"(request is not a JSON object with a text "number")"}};
}

}  // namespace

bool QueryNumber(std::string_view request_json, std::string& number) {
  // With exceptions off, broken text parses to a discarded value, which is not an object, so it
  // leaves by the return below with `number` untouched.
  const ordered_json j = ordered_json::parse(request_json, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) {
    return false;
  }
  auto it = j.find("number");
  if (it == j.end() || !it->is_string()) {
    return false;
  }
  number = it->get<std::string>();
  return true;
}

void Holdings::KeepBills(std::string_view bill_type, const ordered_json& payload) {
  // Held across the whole array, so a query sees either all bills of one call or none.
  std::lock_guard<std::mutex> lock(mu_);
  auto keep = [&](const ordered_json& bill) {
    std::string number = NumberOf(bill);
    if (!number.empty()) {
      bills_[{std::string(bill_type), std::move(number)}] = bill;
    }
  };
  if (payload.is_array()) {
    for (const auto& bill : payload) {
      keep(bill);
    }
  } else {
    keep(payload);
  }
}

void Holdings::KeepMaterial(const ordered_json& material) {
  if (!material.is_object()) {
    return;
  }
  auto it = material.find("materialNumber");
  if (it == material.end() || !it->is_string()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  materials_[it->get<std::string>()] = material;
}

std::string Holdings::QueryBill(std::string_view bill_type, std::string_view request_json,
                                bool& found) const {
  found = false;
  std::string number;
  if (!QueryNumber(request_json, number)) {
    return Dump(BadRequest());
  }
  ordered_json answer{{"found", false}, {"billType", bill_type}, {"number", number}};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = bills_.find({std::string(bill_type), number});
  if (it == bills_.end()) {
    answer["message"] = "no bill " + number + " of bill type " + std::string(bill_type);
    return Dump(answer);
  }
  found = true;
  // ordered_json keeps insertion order: "found" changes in place and stays first, while "bill" is
  // appended after "number".
  answer["found"] = true;
  answer["bill"] = it->second;
  return Dump(answer);
}

std::string Holdings::QueryMaterial(std::string_view request_json, bool& found) const {
  found = false;
  std::string number;
  if (!QueryNumber(request_json, number)) {
    return Dump(BadRequest());
  }
  ordered_json answer{{"found", false}, {"number", number}};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = materials_.find(number);
  if (it == materials_.end()) {
    answer["message"] = "no material " + number;
    return Dump(answer);
  }
  found = true;
  answer["found"] = true;
  answer["material"] = it->second;
  return Dump(answer);
}

}  // namespace eas_sim
