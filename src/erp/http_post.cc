#include "erp/http_post.h"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/c_handle.h"
#include "base/text.h"

namespace erp {
namespace {

using CurlHandle = base::CHandle<CURL, curl_easy_cleanup>;
using MultiHandle = base::CHandle<CURLM, curl_multi_cleanup>;
using HeaderList = base::CHandle<curl_slist, curl_slist_free_all>;

constexpr long kConnectTimeoutSeconds = 30;

// The share handle through which every request finds the kept connections
// and resolved names. Made once and never freed: the process ends with
// _Exit while the broker may still be posting.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
};

void LockShare(CURL* /*h*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
  static_cast<Share*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

void UnlockShare(CURL* /*h*/, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

Share& GlobalShare() {
  static Share* const share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new Share;
    s->handle = curl_share_init();
    if (s->handle != nullptr) {
      curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, LockShare);
      curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, UnlockShare);
      curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
      curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    return s;
  }();
  return *share;
}

// The answer as it arrives, cut off at kMaxAnswerBytes.
struct AnswerBuffer {
  std::string* body = nullptr;
  bool too_large = false;
};

// Appends what curl delivers. Past the limit it keeps nothing more and
// returns short, which makes curl abort the transfer (CURLE_WRITE_ERROR).
std::size_t AppendBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* answer = static_cast<AnswerBuffer*>(user);
  const std::size_t bytes = size * n;
  if (bytes > kMaxAnswerBytes - answer->body->size()) {
    answer->too_large = true;
    return 0;
  }
  answer->body->append(data, bytes);
  return bytes;
}

HeaderList SoapHeaders() {
  curl_slist* list = nullptr;
  // "Expect:" keeps curl from waiting for "100 Continue" on large bodies.
  for (const char* h : {"Content-Type: text/xml", "SOAPAction: application/soap+xml", "Expect:"}) {
    curl_slist* grown = curl_slist_append(list, h);
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return HeaderList(list);
}

// An easy handle with what every request sets the same way: the share
// handle, POST, the header list, no signals, TCP_NODELAY, the connect
// timeout, the answer's writer and its limit. Curl keeps the error buffer,
// the header list and the answer's target by address, so they live here, on
// the heap, as long as the handle. A request sets only its URL, body and
// exchange limit (PrepareRequest). Each easy handle has a multi handle of its
// own to drive it, so the caller can act between sending and waiting (see
// Exchange). The easy handle is declared last, so it is freed first; the multi
// handle holds it only during a request.
struct KeptHandle {
  MultiHandle multi;
  HeaderList headers;
  AnswerBuffer answer;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  bool resend_refused = false;  // this request's second connection was refused (OpenSocket)
  CurlHandle curl;
};

// Whether curl has written the request (its size counts what was sent; curl
// sets it to 0 when a transfer starts).
bool RequestSent(CURL* h) {
  long sent = 0;
  return curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
}

// Opens the sockets of the handle's connections. curl sends a request again
// by itself, on a new connection, when the kept connection it was written to
// closes before any byte of the answer came; the ERP may hold the first copy
// all the same. So once the request was written, no new connection is
// opened: the transfer fails instead, in doubt.
curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* k = static_cast<KeptHandle*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && RequestSent(k->curl.get())) {
    k->resend_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

std::unique_ptr<KeptHandle> NewHandle() {
  auto k = std::make_unique<KeptHandle>();
  k->multi.reset(curl_multi_init());
  k->curl.reset(curl_easy_init());
  k->headers = SoapHeaders();
  if (!k->multi || !k->curl || !k->headers) return nullptr;
  CURL* h = k->curl.get();
  if (CURLSH* share = GlobalShare().handle; share != nullptr) {
    curl_easy_setopt(h, CURLOPT_SHARE, share);
  }
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, k->headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, k->errbuf.data());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &k->answer);
  // An answer that announces its length is refused before its body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, k.get());
  return k;
}

// Handles kept between requests, used by one thread at a time. A new handle
// per request costs a socket pair, its flags and signal handling set-up, and
// every option each time; a kept one finds its connection through the share
// handle as before.
struct IdleHandles {
  std::mutex mu;
  std::vector<std::unique_ptr<KeptHandle>> handles;  // guarded by mu
};
constexpr std::size_t kMaxIdleHandles = 4;

IdleHandles& Idle() {
  static IdleHandles* const idle = new IdleHandles;  // never freed: see Share
  return *idle;
}

std::unique_ptr<KeptHandle> TakeHandle() {
  {
    std::lock_guard lock(Idle().mu);
    if (!Idle().handles.empty()) {
      std::unique_ptr<KeptHandle> k = std::move(Idle().handles.back());
      Idle().handles.pop_back();
      return k;
    }
  }
  return NewHandle();
}

// Only a handle whose request succeeded is kept: after a failure it is freed,
// and the next request starts from a new one with nothing left of this one.
void GiveBack(std::unique_ptr<KeptHandle> k) {
  k->answer.body = nullptr;
  std::lock_guard lock(Idle().mu);
  if (Idle().handles.size() < kMaxIdleHandles) Idle().handles.push_back(std::move(k));
}

bool HasHttpScheme(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    return base::EqualFoldAscii(url.substr(0, scheme.size()), scheme);
  };
  return starts("http://") || starts("https://");
}

// The exchange limit for curl in milliseconds; 0 (also for a negative
// setting) means none. A limit too large for curl is no limit either.
long ExchangeTimeoutMs(int64_t seconds) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<long>::max() / 1000;
  return seconds > 0 && seconds <= kMaxSeconds ? static_cast<long>(seconds * 1000) : 0L;
}

// The options that change between requests: URL, body and exchange limit;
// the answer goes to `body`.
void PrepareRequest(KeptHandle& k, const std::string& url, std::string_view body, long timeout_ms,
                    std::string* answer) {
  CURL* h = k.curl.get();
  k.answer = AnswerBuffer{answer};
  k.errbuf[0] = '\0';
  k.resend_refused = false;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Never a null pointer: curl would then read the body from standard input.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
}

PostResult Failed(PostResult::Stage stage, std::string text) {
  PostResult r;
  r.stage = stage;
  r.err = base::Error(std::move(text));
  return r;
}

// Runs the prepared request to its end as curl_easy_perform would, calling
// `on_way` once the request is written (on a kept connection that is the
// first step; a new one is connected first) or the transfer ended without
// it. No option of the transfer changes while it is attached to the multi
// handle: its exchange limit was set before it started (PrepareRequest), and
// the time `on_way` takes counts against it like any other. Returns the
// transfer's result.
CURLcode Transfer(KeptHandle& k, const std::function<void()>& on_way) {
  CURLM* m = k.multi.get();
  CURL* h = k.curl.get();
  if (curl_multi_add_handle(m, h) != CURLM_OK) {
    on_way();
    return CURLE_OUT_OF_MEMORY;
  }
  int running = 0;
  CURLMcode mc = curl_multi_perform(m, &running);
  while (mc == CURLM_OK && running > 0 && !RequestSent(h)) {
    mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(m, &running);
  }
  on_way();
  while (mc == CURLM_OK && running > 0) {
    // curl shortens the wait to its own next deadline (timeouts included).
    mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(m, &running);
  }
  CURLcode rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
  int left = 0;
  while (const CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
  }
  if (mc != CURLM_OK && k.errbuf[0] == '\0') {
    std::snprintf(k.errbuf.data(), k.errbuf.size(), "%s", curl_multi_strerror(mc));
  }
  curl_multi_remove_handle(m, h);
  return rc;
}

// The failure of a finished transfer; kAnswered when it succeeded.
PostResult FailedExchange(const KeptHandle& k, CURLcode rc) {
  if (k.answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Failed(PostResult::Stage::kTransfer, std::string(kAnswerTooLargeText));
  }
  if (k.resend_refused && rc != CURLE_OK) {
    return Failed(PostResult::Stage::kTransfer, std::string(kClosedAfterRequestText));
  }
  if (rc != CURLE_OK) {
    std::string text = k.errbuf[0] != '\0' ? std::string(k.errbuf.data()) : curl_easy_strerror(rc);
    // curl finds a malformed URL only when asked to perform it.
    const auto stage =
        rc == CURLE_URL_MALFORMAT ? PostResult::Stage::kBuild : PostResult::Stage::kTransfer;
    return Failed(stage, std::move(text));
  }
  return PostResult{};
}

PostResult Exchange(const std::string& url, std::string_view envelope, int64_t timeout_s,
                    const std::function<void()>& on_way) {
  if (!HasHttpScheme(url)) {
    return Failed(PostResult::Stage::kBuild,
                  "unsupported URL \"" + url + "\": it must begin with http:// or https://");
  }
  std::unique_ptr<KeptHandle> k = TakeHandle();
  if (!k) return Failed(PostResult::Stage::kBuild, "cannot set up an HTTP request");

  PostResult r;
  PrepareRequest(*k, url, envelope, ExchangeTimeoutMs(timeout_s), &r.body);
  const CURLcode rc = Transfer(*k, on_way);
  const bool sent = RequestSent(k->curl.get());
  PostResult failed = FailedExchange(*k, rc);
  failed.request_sent = sent;
  if (failed.stage != PostResult::Stage::kAnswered) return failed;
  curl_easy_getinfo(k->curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.request_sent = sent;
  GiveBack(std::move(k));
  return r;
}

}  // namespace

PostResult PostSoap(const std::string& url, std::string_view envelope, int64_t timeout_s,
                    const std::function<void()>& on_way) {
  bool called = false;
  const auto once = [&] {
    if (called) return;
    called = true;
    if (on_way) on_way();
  };
  PostResult r = Exchange(url, envelope, timeout_s, once);
  once();  // the request never got under way
  return r;
}

Delivery DeliveryOf(const SoapExchange& x) {
  if (x.err.ok()) return Delivery::kNoVerdict;
  return x.in_doubt ? Delivery::kInDoubt : Delivery::kNotSent;
}

SoapExchange CallSoap(const Client& c, const std::string& url, std::string_view envelope,
                      const std::function<void()>& on_way) {
  SoapExchange x;
  PostResult post = PostSoap(url, envelope, c.settings().EasTimeout, on_way);
  if (post.stage != PostResult::Stage::kAnswered) {
    if (post.stage == PostResult::Stage::kTransfer) c.out().Out(post.err.text());
    x.err = post.err;
    x.in_doubt = post.stage == PostResult::Stage::kTransfer && post.request_sent;
    return x;
  }
  x.body = std::move(post.body);
  x.decode = DecodeResponse(x.body, x.answer);
  if (!x.decode.ok()) c.out().Out(x.decode.text());
  return x;
}

}  // namespace erp
