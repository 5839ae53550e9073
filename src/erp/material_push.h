#pragma once

// The material push call (synMaterial).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "erp/client.h"
#include "erp/http_post.h"
#include "erp/json.h"

namespace erp {

// The material as the ERP receives it.
struct Parts {
  std::string MaterialNumber;
  std::string MaterialName;
  std::string MaterialGroup;
  std::string Model;
  std::string BaseUnit;
  int64_t Status = 0;
  std::string KaClass;

  void WriteJson(JsonWriter& w) const;
};

// Sends one material to url (or the client's base URL when url is empty) and
// judges the verdict with JudgeMaterialReturn (material_verdict.h): a text
// "0", a zero or false "success" fails with "message"; a null, array or
// object "success", or none, fails with the whole answer body; anything else
// succeeds. Writes the JSON
// text and a line feed to standard error first; transport and decoding
// failures also go to standard output, each on a line of its own. Safe from
// any thread. `delivery`, when given, receives how far the request got.
// `while_waiting`, when given, runs once after the JSON line,
// while the ERP works on the request (see PostSoap's `on_way`); it must print
// nothing and be quick, as its time counts against the exchange limit.
base::Error EASWebServicInsertParts(const Client& c, std::string_view SessionId, const Parts& parts,
                                    std::string_view url,
                                    const std::function<void()>& while_waiting = {},
                                    Delivery* delivery = nullptr);

}  // namespace erp
