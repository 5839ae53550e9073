// End to end: the built eas-sim on a free loopback port, spoken to over HTTP
// with envelopes shaped like easync's own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/run_program.h"

namespace {

using Json = nlohmann::json;

const std::string kSimPath = std::string(EASYNC_BUILD_DIR) + "/eas-sim";
constexpr const char* kLoginPath = "/ormrpc/services/EASLogin?wsdl";
constexpr const char* kMaterialPath = "/ormrpc/services/WSSynMasterDataFacade?wsdl";
constexpr const char* kBillPath = "/ormrpc/services/WSSCMWebServiceFacade?wsdl";

// eas-sim started in the background with --port 0 --port-file; stopped by
// its own pid with SIGTERM.
class SimProcess {
 public:
  SimProcess(const std::string& dir, std::vector<std::string> args) {
    std::string port_file = dir + "sim.port";
    std::vector<std::string> argv = {kSimPath, "--port", "0", "--port-file", port_file};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto& a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "sim.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "sim.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, kSimPath.c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
    }
    // Wait until it listens: the port file appears once the socket is bound
    // (bounded, and cut short if the program ends).
    for (int i = 0; i < 3000 && pid_ > 0 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) {
        port_ = 0;
      }
      if (port_ == 0) {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
          pid_ = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  int port() const { return port_; }

  // Sends `sig` (SIGTERM or SIGINT stop it cleanly) and waits; returns the
  // exit status (128 + signal when killed).
  int Stop(int sig = SIGTERM) {
    if (pid_ > 0) {
      kill(pid_, sig);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
};

std::string XmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The session header as easync writes it: the id, a line feed, eight blanks.
std::string Header(const std::string& session) {
  return "<soapenv:Header>\n<ns1:SessionId\n xmlns:ns1=\"urn:eas:login\">" + session +
         "\n        </ns1:SessionId>\n</soapenv:Header>";
}

std::string Envelope(const std::string& header, const std::string& body) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">" + header +
         "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>\n";
}

std::string LoginEnvelope(const std::string& user, const std::string& password) {
  return Envelope("<soapenv:Header/>", "<log:login xmlns:log=\"urn:eas:login\"><userName>" + user +
                                           "</userName><password>" + password +
                                           "</password><slnName>eas</slnName></log:login>");
}

std::string MaterialEnvelope(const std::string& session, const nlohmann::ordered_json& material) {
  return Envelope(Header(session), "<web:synMaterial xmlns:web=\"urn:eas:material\"><request>" +
                                       XmlText(material.dump()) + "</request></web:synMaterial>");
}

std::string BillEnvelope(const std::string& session, const std::string& type, const Json& bills) {
  return Envelope(Header(session),
                  "<app:importBill xmlns:app=\"urn:eas:scm\"><billType>" + type +
                      "</billType><billDataJSON>" + XmlText(bills.dump()) +
                      "</billDataJSON><billStatus>2</billStatus></app:importBill>");
}

std::vector<Json> LogLines(const std::string& path) {
  std::vector<Json> lines;
  std::istringstream in(testsupport::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Json::parse(line));
  }
  return lines;
}

TEST(EasSim, AnswersLoginMaterialsAndBillsWithScriptedVerdicts) {
  testsupport::TempDir dir;
  std::string log = dir.path() + "requests.log";
  SimProcess sim(dir.path(),
                 {"--log", log, "--reject-material", "^OBS-", "--reject-bill", "-RK-1$"});
  ASSERT_GT(sim.port(), 0) << testsupport::ReadFile(dir.path() + "sim.err");
  httplib::Client cli("127.0.0.1", sim.port());
  cli.set_keep_alive(true);

  auto login = cli.Post(kLoginPath, LoginEnvelope("demo", "pw-Secret-42"), "text/xml");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  std::string session = testsupport::ElementText(login->body, "sessionId");
  EXPECT_EQ(session.rfind("SIM-", 0), 0u) << login->body;
  EXPECT_GE(session.size(), 7u);
  EXPECT_NE(login->body.find("<multiRef"), std::string::npos);

  struct MaterialCase {
    std::string session, number, success, message;
  } materials[] = {
      // an ordinary part is accepted
      {session, "BRG-6205-2RS", "1", "ok"},
      // the pattern rejects with a message that names the number
      {session, "OBS-3301", "0",
       "material OBS-3301 is disabled in the ERP: obsolete parts cannot be synchronised"},
      // an id no login handed out is refused whatever the number
      {"SIM-0-0000000000000000", "BRG-6205-2RS", "0", "session invalid or expired"},
  };
  for (const auto& c : materials) {
    // Keys out of alphabetical order, as easync's record order sends them.
    nlohmann::ordered_json material = {{"materialNumber", c.number},
                                       {"materialName", "Seal & gasket <kit>"}};
    auto res = cli.Post(kMaterialPath, MaterialEnvelope(c.session, material), "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json verdict = Json::parse(testsupport::ElementText(res->body, "synMaterialReturn"));
    EXPECT_EQ(verdict["success"], c.success) << c.number;
    EXPECT_EQ(verdict["message"], c.message) << c.number;
  }

  struct BillCase {
    std::string session;
    Json bills;
    std::string status, first_error;
  } bills[] = {
      // a zero-stock receipt batch whose numbers do not match
      {session, Json::array({{{"number", "LY001-RK"}}, {{"number", "LY001-RK-2"}}}), "0", ""},
      // one bill of the array matches: the call is refused, naming that bill
      {session, Json::array({{{"number", "LY001-RK"}}, {{"number", "LY001-RK-1"}}}), "1",
       "bill LY001-RK-1: the accounting period of its business date is closed"},
      // an issue bill object carries its number in head.billNumber
      {session,
       {{"head", {{"billNumber", "LY009-RK-1"}}}, {"entrys", Json::array()}},
       "1",
       "bill LY009-RK-1: the accounting period of its business date is closed"},
      // an unknown session is refused
      {"nobody", Json::array({{{"number", "LY001-RK"}}}), "1", "session invalid or expired"},
  };
  for (const auto& c : bills) {
    auto res = cli.Post(kBillPath, BillEnvelope(c.session, "006", c.bills), "text/xml");
    ASSERT_TRUE(res);
    Json verdict = Json::parse(testsupport::ElementText(res->body, "importBillReturn"));
    EXPECT_EQ(verdict["status"], c.status) << c.bills;
    if (!c.first_error.empty()) {
      EXPECT_EQ(verdict["billErrors"][0]["errorMsgs"][0], c.first_error) << c.bills;
    }
  }

  // One keep-alive connection carried everything so far; a second client is
  // a second connection.
  auto stats = Json::parse(cli.Get("/stats")->body);
  EXPECT_EQ(stats, Json::parse(R"({"connections":1,"logins":1,"materials":3,"bills":4,
                                   "queries":0,"rejected":5,"faults":0})"));
  httplib::Client other("127.0.0.1", sim.port());
  EXPECT_EQ(Json::parse(other.Get("/stats")->body)["connections"], 2);

  // Closed connections let the server stop at once instead of waiting out
  // their keep-alive time.
  cli.stop();
  other.stop();
  EXPECT_EQ(sim.Stop(), 0);
  std::string log_text = testsupport::ReadFile(log);
  EXPECT_EQ(log_text.find("pw-Secret-42"), std::string::npos);
  auto lines = LogLines(log);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0]["service"], "login");
  EXPECT_EQ(lines[0]["session"], session);
  EXPECT_EQ(lines[2]["service"], "material");
  EXPECT_EQ(lines[2]["payload"]["materialName"], "Seal & gasket <kit>");
  // The log keeps the payload's keys in the order they were sent.
  EXPECT_NE(log_text.find(R"("payload":{"materialNumber":"OBS-3301","materialName":)"),
            std::string::npos)
      << log_text;
  EXPECT_EQ(lines[2]["verdict"], "rejected");
  EXPECT_EQ(lines[5]["billType"], "006");
  EXPECT_EQ(lines[5]["payload"][1]["number"], "LY001-RK-1");
}

std::string QueryEnvelope(const std::string& session, const std::string& operation,
                          const std::string& bill_type, const std::string& number) {
  const bool bill = operation == "queryScmBillData";
  const std::string prefix = bill ? "app" : "web";
  const std::string ns = bill ? "urn:eas:scm" : "urn:eas:material";
  return Envelope(Header(session), "<" + prefix + ":" + operation + " xmlns:" + prefix + "=\"" +
                                       ns + "\">" +
                                       (bill ? "<billType>" + bill_type + "</billType>" : "") +
                                       "<request>" + XmlText(Json{{"number", number}}.dump()) +
                                       "</request></" + prefix + ":" + operation + ">");
}

// The queries answer from what the stand-in accepted: the bill or material
// as received, or an answer saying it holds none; --delay-number delays only
// the imports and pushes whose number matches, after keeping them.
TEST(EasSim, QueriesAnswerFromWhatItHolds) {
  testsupport::TempDir dir;
  std::string log = dir.path() + "requests.log";
  SimProcess sim(dir.path(), {"--log", log, "--reject-bill", "-X$", "--delay-number", "-SLOW$",
                              "--delay-ms", "1500"});
  ASSERT_GT(sim.port(), 0) << testsupport::ReadFile(dir.path() + "sim.err");
  httplib::Client cli("127.0.0.1", sim.port());
  cli.set_read_timeout(10, 0);
  const std::string session = testsupport::ElementText(
      cli.Post(kLoginPath, LoginEnvelope("demo", "pw"), "text/xml")->body, "sessionId");
  const Json receipts =
      Json::array({{{"number", "LY\"<&1-RK"}, {"qty", "2"}}, {{"number", "LY1-RK-1"}}});
  ASSERT_TRUE(cli.Post(kBillPath, BillEnvelope(session, "006", receipts), "text/xml"));
  ASSERT_TRUE(cli.Post(kBillPath, BillEnvelope(session, "100", {{"head", {{"billNumber", "LY1"}}}}),
                       "text/xml"));
  // Refused: not held.
  ASSERT_TRUE(cli.Post(kBillPath, BillEnvelope(session, "100", {{"number", "LY2-X"}}), "text/xml"));
  ASSERT_TRUE(cli.Post(kMaterialPath, MaterialEnvelope(session, {{"materialNumber", "BRG-1"}}),
                       "text/xml"));

  const auto ask = [&](const char* path, const std::string& body, const char* element) {
    auto res = cli.Post(path, body, "text/xml");
    EXPECT_TRUE(res);
    return res ? Json::parse(testsupport::ElementText(res->body, element)) : Json();
  };
  const char* kBillReturn = "queryScmBillDataReturn";
  const Json held =
      ask(kBillPath, QueryEnvelope(session, "queryScmBillData", "006", "LY\"<&1-RK"), kBillReturn);
  EXPECT_EQ(held["found"], true);
  EXPECT_EQ(held["billType"], "006");
  EXPECT_EQ(held["bill"], receipts[0]);
  EXPECT_EQ(ask(kBillPath, QueryEnvelope(session, "queryScmBillData", "100", "LY1"),
                kBillReturn)["bill"]["head"]["billNumber"],
            "LY1");
  // Another bill type, a refused bill, an unknown number: none held.
  for (const auto& [type, number] :
       {std::pair<std::string, std::string>{"100", "LY1-RK-1"}, {"100", "LY2-X"}, {"006", "LY9"}}) {
    const Json none =
        ask(kBillPath, QueryEnvelope(session, "queryScmBillData", type, number), kBillReturn);
    EXPECT_EQ(none["found"], false) << number;
    EXPECT_EQ(none["message"], "no bill " + number + " of bill type " + type);
  }
  const Json material = ask(kMaterialPath, QueryEnvelope(session, "queryMaterialData", "", "BRG-1"),
                            "queryMaterialDataReturn");
  EXPECT_EQ(material["found"], true);
  EXPECT_EQ(material["material"]["materialNumber"], "BRG-1");
  EXPECT_EQ(ask(kMaterialPath, QueryEnvelope("nobody", "queryMaterialData", "", "BRG-1"),
                "queryMaterialDataReturn"),
            Json::parse(R"({"found":false,"message":"session invalid or expired"})"));

  // A slow import is held before its answer comes.
  httplib::Client slow("127.0.0.1", sim.port());
  slow.set_read_timeout(0, 200000);
  EXPECT_FALSE(
      slow.Post(kBillPath, BillEnvelope(session, "006", {{"number", "LY3-SLOW"}}), "text/xml"));
  EXPECT_EQ(ask(kBillPath, QueryEnvelope(session, "queryScmBillData", "006", "LY3-SLOW"),
                kBillReturn)["found"],
            true);

  EXPECT_EQ(Json::parse(cli.Get("/stats")->body)["queries"], 8);
  cli.stop();
  slow.stop();
  EXPECT_EQ(sim.Stop(), 0);
  std::vector<Json> queries;
  for (const Json& line : LogLines(log)) {
    if (line["service"] == "bill-query") queries.push_back(line);
  }
  ASSERT_EQ(queries.size(), 6U);
  EXPECT_EQ(queries[0]["payload"]["number"], "LY\"<&1-RK");
  EXPECT_EQ(queries[0]["verdict"], "held");
  EXPECT_EQ(queries[2]["verdict"], "not held");
}

TEST(EasSim, FaultOptionsAnswerSoapFaults) {
  testsupport::TempDir dir;
  SimProcess sim(dir.path(), {"--fault", "--reject-login", "--delay-ms", "1"});
  ASSERT_GT(sim.port(), 0) << testsupport::ReadFile(dir.path() + "sim.err");
  httplib::Client cli("127.0.0.1", sim.port());
  struct Case {
    const char* path;
    std::string body;
    const char* absent;  // the element a client looks for, which a fault lacks
  } cases[] = {
      {kLoginPath, LoginEnvelope("demo", "pw"), "multiRef"},
      {kMaterialPath, MaterialEnvelope("S", {{"materialNumber", "BRG-1"}}), "synMaterialReturn"},
      {kBillPath, BillEnvelope("S", "100", Json::object()), "importBillReturn"},
  };
  for (const auto& c : cases) {
    auto res = cli.Post(c.path, c.body, "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << c.path;
    EXPECT_NE(res->body.find(":Fault>"), std::string::npos) << c.path;
    EXPECT_EQ(res->body.find(c.absent), std::string::npos) << c.path;
  }
  EXPECT_EQ(Json::parse(cli.Get("/stats")->body)["faults"], 3);
  cli.stop();
  EXPECT_EQ(sim.Stop(SIGINT), 0);
}

TEST(EasSim, CommandLineErrorsAndHelp) {
  // A port that is taken, for the listen failure.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(sock, 1), 0);
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string taken = std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;  // found in standard output (status 0) or error
  } cases[] = {
      // help names every option
      {{"--help"}, 0, "--reject-material RE"},
      {{"-h"}, 0, "--port-file FILE"},
      // unknown options and missing or malformed values are usage errors
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--port"}, 2, "option '--port' needs a value"},
      {{"--port=70000"}, 2, "--port: '70000' is not a whole number from 0 to 65535"},
      {{"--delay-ms", "-5"}, 2, "--delay-ms:"},
      {{"--reject-bill", "(unclosed"}, 2, "invalid regular expression '(unclosed'"},
      // a port in use cannot be listened on
      {{"--port", taken}, 1, "cannot listen on 127.0.0.1:" + taken},
  };
  for (const auto& c : cases) {
    auto run = testsupport::RunProgram(kSimPath, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    const std::string& text = c.status == 0 ? run.out : run.err;
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.args[0] << ": " << text;
  }
  close(sock);
  std::string help = testsupport::RunProgram(kSimPath, {"--help"}).out;
  for (const char* opt : {"--port N", "--log FILE", "--reject-login", "--reject-bill RE",
                          "--reject-message TEXT", "--fault", "--delay-ms N", "--delay-number RE",
                          "--threads N", "queryScmBillData", "queryMaterialData"}) {
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  }
}

}  // namespace
