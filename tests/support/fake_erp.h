#pragma once

// An in-process ERP stand-in for tests: an HTTP server on 127.0.0.1 (a free
// port) with scripted answers per path and a record of every request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

// The service paths (without the "?wsdl" query the client adds).
inline constexpr std::string_view kErpLoginPath = "/ormrpc/services/EASLogin";
inline constexpr std::string_view kErpMaterialPath = "/ormrpc/services/WSSynMasterDataFacade";
inline constexpr std::string_view kErpBillPath = "/ormrpc/services/WSSCMWebServiceFacade";

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a header, its name compared without case; "" if absent.
  std::string Header(std::string_view name) const;
};

struct ErpAnswer {
  int status = 200;
  std::string body;
  // Time before the answer is written; cut short when the server stops.
  std::chrono::milliseconds delay{0};
  // Sent in chunks without a Content-Length header.
  bool chunked = false;
};

class FakeErp {
 public:
  using Handler = std::function<ErpAnswer(const RecordedRequest&)>;

  // Starts listening at once; requests queue until the server thread runs.
  // A failure to bind is reported as a test failure (port() is then 0).
  FakeErp();
  // Ends any scripted delay, stops the server and joins its threads.
  ~FakeErp();
  FakeErp(const FakeErp&) = delete;
  FakeErp& operator=(const FakeErp&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const;
  int port() const { return port_; }

  // Answers every later request to `path` (any method). A path without an
  // answer or handler gets status 404 with a SOAP fault.
  void SetAnswer(std::string path, int status, std::string body,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Computes the answer per request (called on a server thread).
  void SetHandler(std::string path, Handler handler);

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  // Accepted TCP connections since start (not reset by Clear).
  int connections() const { return connections_.load(); }
  // Forgets answers, handlers and recorded requests.
  void Clear();

 private:
  class CountingQueue;
  ErpAnswer Serve(const RecordedRequest& req);
  void Wait(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> connections_{0};

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;  // guarded by mu_
  std::vector<RecordedRequest> requests_;    // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::condition_variable stop_cv_;          // wakes delayed answers when stopping_
};

// Answer bodies as the ERP writes them: eas-sim's answers
// (tools/eas_sim/answers.h) in their compact layout, each on one line. Texts
// are XML-escaped (quotation marks and apostrophes too, as the ERP does). The
// login answer's user name is "user"; the fault's code is
// soapenv:Server.userException.
std::string LoginAnswer(std::string_view session_id);
std::string SynMaterialAnswer(std::string_view json);
std::string ImportBillAnswer(std::string_view json);
std::string SoapFault(std::string_view faultstring);

// The text of the first element whose local name is `local` (any prefix),
// up to the next tag, with the five predefined entities resolved; "<absent>"
// when there is no such element.
std::string ElementText(std::string_view xml, std::string_view local);

}  // namespace testsupport
