#pragma once

// What the stand-in holds: every bill and material it accepted, as it
// received them, for the two query services (queryScmBillData,
// queryMaterialData) to answer from.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace eas_sim {

// Thread-safe: any thread.
class Holdings {
 public:
  // Keeps each bill of an accepted importBill payload (one bill object or an
  // array of them) under `bill_type` and its number ("number", or
  // head.billNumber of an issue bill); a later bill of the same number
  // replaces an earlier one.
  void KeepBills(std::string_view bill_type, const nlohmann::ordered_json& payload);
  // Keeps an accepted material under its materialNumber.
  void KeepMaterial(const nlohmann::ordered_json& material);

  // The answer to a query whose request text is `request_json`
  // ({"number":"..."}), in the stand-in's own JSON form:
  //   {"found":true,"billType":"006","number":"LY001-RK","bill":{...as received...}}
  //   {"found":false,"billType":"006","number":"LY001-RK","message":"no bill ..."}
  // and for a material "material" in place of "billType" and "bill". A
  // request that is not such an object: {"found":false,"message":...}.
  // `found` is set to whether it holds it.
  std::string QueryBill(std::string_view bill_type, std::string_view request_json,
                        bool& found) const;
  std::string QueryMaterial(std::string_view request_json, bool& found) const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, nlohmann::ordered_json> bills_;  // guarded by mu_
  std::map<std::string, nlohmann::ordered_json> materials_;                      // guarded by mu_
};

// The number a query's request text asks for, or nothing when it is not an
// object with a text "number".
bool QueryNumber(std::string_view request_json, std::string& number);

}  // namespace eas_sim
