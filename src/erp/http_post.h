#pragma once

// POSTing SOAP envelopes to the ERP with libcurl, and the exchange the three
// calls (login, material push, bill import) share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "erp/answer.h"
#include "erp/client.h"

namespace erp {

// The largest ERP answer body taken (real answers are a few KB). A larger
// one is not read further and fails with kAnswerTooLargeText.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;
inline constexpr std::string_view kAnswerTooLargeText = "ERP answer larger than 4 MiB";
// A kept connection closed after the request was written and before any
// answer came: the request is not sent again on a new connection.
inline constexpr std::string_view kClosedAfterRequestText =
    "the ERP closed the connection after the request was written, without an answer; the "
    "request was not sent again";

// The outcome of one POST.
struct PostResult {
  enum class Stage {
    kAnswered,  // an answer arrived; body holds it, whatever the HTTP status
    kBuild,     // the request could not be built (unusable URL); nothing was sent
    kTransfer,  // connecting, sending or reading the answer failed
  };
  Stage stage = Stage::kAnswered;
  base::Error err;   // the failure of kBuild and kTransfer
  std::string body;  // the whole answer body
  long status = 0;   // the HTTP status; the calls do not look at it
  // Whether any of the request was written to the connection: a kTransfer
  // failure after that leaves the request's fate unknown (the ERP may have
  // received and acted on it).
  bool request_sent = false;
};

// POSTs `envelope` to `url` with "Content-Type: text/xml" and
// "SOAPAction: application/soap+xml". The URL must start with http:// or
// https://; anything curl cannot parse is a kBuild failure too (text from
// curl). Connecting may take 30 s, the whole exchange `timeout_s` seconds
// (0 or less means no limit). Connections are kept and reused across calls
// and threads. Transfer failures carry curl's message; an answer body over
// kMaxAnswerBytes is a kTransfer failure with the text kAnswerTooLargeText
// (reading stops at the limit, the body is dropped). A request is written at
// most once: when the connection it went out on closes without an answer, it
// is a kTransfer failure with kClosedAfterRequestText, never sent again on
// another connection. Safe from any thread.
//
// `on_way`, when given, is called exactly once, on the calling thread: as
// soon as the request is on its way (written to the connection, before the
// answer is read), or before PostSoap returns when it never got that far. It
// must be quick (hand work to another thread rather than do it there): the
// time it takes counts against `timeout_s` like the rest of the exchange, and
// an answer that arrived meanwhile is not read when the limit has passed.
PostResult PostSoap(const std::string& url, std::string_view envelope, int64_t timeout_s,
                    const std::function<void()>& on_way = {});

// How far a call's request got, for the record of the document it carried.
enum class Delivery {
  kNotSent,    // nothing reached the ERP (no session, unusable URL, no connection)
  kInDoubt,    // the request was written and no answer came back: the ERP may hold it
  kVerdict,    // the ERP answered with a verdict (accepted or refused)
  kNoVerdict,  // an answer came that holds no verdict (a fault, garbage)
};

// Whether a request that got this far leaves its document in doubt: it was
// written and no verdict came back, none at all or none in the answer. The
// one place that says so.
inline bool LeftInDoubt(Delivery d) { return d == Delivery::kInDoubt || d == Delivery::kNoVerdict; }

// What a call has after posting an envelope and decoding the answer.
struct SoapExchange {
  base::Error err;        // a build or transfer failure: the call returns it at once
  bool in_doubt = false;  // err came after the request was written (PostResult::request_sent)
  std::string body;       // the whole answer body
  Response answer;        // what was decoded, also after a decoding failure
  base::Error decode;     // the decoding failure, if any
};

// Posts with the client's exchange limit and decodes as every call does: a
// transfer failure's text and a decoding failure's text are each written to
// the client's standard output on a line of their own; a build failure
// prints nothing. `on_way` as for PostSoap: called once, before anything is
// printed.
// How far the exchange got: kNotSent, kInDoubt or, when an answer arrived,
// kNoVerdict (the call refines it to kVerdict once it found one).
Delivery DeliveryOf(const SoapExchange& x);

SoapExchange CallSoap(const Client& c, const std::string& url, std::string_view envelope,
                      const std::function<void()>& on_way = {});

}  // namespace erp
