// The floor: a minimal client doing, per spare-part record, only the round
// trips no implementation of the resend batch can avoid, so easync can be
// measured against it:
//   the catalogue lookup and the stored statement (each prepared once),
//   one HTTP POST of the synMaterial envelope on one kept-alive connection
//   (the session id comes from one login at the start),
//   START TRANSACTION, the write-back update, COMMIT.
// No logs, no XML parser (the return element is found by string search).
//
//   bench_floor ERP_BASE_URL
// The database comes from EASYNC_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD and
// _DB, as for the tests. Prints one line of counts at the end; exit status 0
// when every selected record was handled (synchronised or written back).

#include <curl/curl.h>
#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Pushes the selected parts to the ERP one after another and writes each outcome back to the
// database. For each key, SyncOne calls Material, which looks up the statement text, runs it for
// that key and hands the row to Push; Push posts it and reads the verdict. A reason string travels
// back up, empty for success, and decides which update runs. Floor carries the connection,
// statements, fetch buffers and HTTP handle between records. Database and transport errors end the
// process through Die, while a refusal by the ERP is stored on the part's row.
constexpr std::string_view kSelection =
    "SELECT id, unit FROM parts WHERE msg <>'' AND statue = 1 AND issync = 0";
constexpr std::string_view kLookup = "SELECT sqlstr,params FROM apisql WHERE sqlname = ? limit 1";
constexpr std::string_view kStatementName = "syncEASParts";
constexpr std::string_view kSynced = "update parts set issync = 1 where id =?";
constexpr std::string_view kFailed = "update parts set msg = ? where id =?";
constexpr std::string_view kLoginPath = "/ormrpc/services/EASLogin?wsdl";
constexpr std::string_view kMaterialPath = "/ormrpc/services/WSSynMasterDataFacade?wsdl";
// The material columns, in the order of the JSON record.
constexpr std::string_view kColumns[] = {"materialNumber", "materialName", "materialGroup",
                                         "model",          "baseUnit",     "kaClass"};
// Also the length of kKeys in MaterialJson and of Floor::stored_index, so adding a column means
// changing all of them together.
constexpr int kColumnCount = 6;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The sandbox's port from the environment; 0 (Connector/C's default port)
// when it is unset or not a number.
unsigned EnvPort() {
  const std::string text = Env("EASYNC_TEST_MYSQL_PORT");
  unsigned port = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc()) return 0;
  return port;
}

// Being noreturn, it lets callers go straight on after the check, without an error path of their
// own.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_floor: %s\n", what.c_str());
  std::exit(1);
}

// ---- database -------------------------------------------------------------

MYSQL* Connect() {
  MYSQL* m = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // Options take effect in the handshake, so this comes before mysql_real_connect. The Chinese
  // failure reasons below are sent as UTF-8 over this connection.
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned port = EnvPort();
  if (mysql_real_connect(m, Env("EASYNC_TEST_MYSQL_HOST").c_str(),
                         Env("EASYNC_TEST_MYSQL_USER").c_str(),
                         Env("EASYNC_TEST_MYSQL_PASSWORD").c_str(),
                         Env("EASYNC_TEST_MYSQL_DB").c_str(), port, nullptr, 0) == nullptr) {
    Die(std::string("connect: ") + mysql_error(m));
  }
  return m;
}

MYSQL_STMT* Prepare(MYSQL* m, std::string_view sql) {
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
    Die(std::string("prepare: ") + mysql_stmt_error(st));
  }
  return st;
}

// String columns fetched into growable buffers.
struct Fetched {
  // The vectors run in parallel, one element per result column. bind holds pointers into the other
  // four, so none of them may be resized once BindStrings has run.
  std::vector<std::string> value;
  std::vector<unsigned long> length;
  std::vector<my_bool> is_null, error;
  std::vector<MYSQL_BIND> bind;
};

// Needs a prepared statement and is called once for each one; the binding then holds for its later
// executions.
void BindStrings(MYSQL_STMT* st, Fetched& f) {
  const unsigned n = mysql_stmt_field_count(st);
  // 256 bytes is the first attempt for each column; ExecFirstRow fetches longer values separately.
  f.value.assign(n, std::string(256, '\0'));
  f.length.assign(n, 0);
  f.is_null.assign(n, 0);
  f.error.assign(n, 0);
  f.bind.assign(n, MYSQL_BIND{});
  for (unsigned i = 0; i < n; ++i) {
    f.bind[i].buffer_type = MYSQL_TYPE_STRING;
    f.bind[i].buffer = f.value[i].data();
    f.bind[i].buffer_length = f.value[i].size();
    f.bind[i].length = &f.length[i];
    f.bind[i].is_null = &f.is_null[i];
    f.bind[i].error = &f.error[i];
  }
  if (mysql_stmt_bind_result(st, f.bind.data()) != 0) Die(mysql_stmt_error(st));
}

// Executes with one string argument; reads the first row's string values
// (false when there is no row) and discards the rest.
bool ExecFirstRow(MYSQL_STMT* st, std::string_view arg, Fetched& f, std::vector<std::string>& row) {
  MYSQL_BIND p{};
  // The bind refers to this local and to the caller's bytes, so it is built anew on each call and
  // must not be used after the return.
  unsigned long arg_length = arg.size();
  p.buffer_type = MYSQL_TYPE_STRING;
  p.buffer = const_cast<char*>(arg.data());
  p.buffer_length = arg.size();
  p.length = &arg_length;
  if (mysql_stmt_bind_param(st, &p) != 0 || mysql_stmt_execute(st) != 0) {
    Die(std::string("execute: ") + mysql_stmt_error(st));
  }
  const int rc = mysql_stmt_fetch(st);
  // Truncation still means a row arrived; the loop below sorts out which columns were cut.
  const bool found = rc == 0 || rc == MYSQL_DATA_TRUNCATED;
  // Without a row the strings are sized but not written, so a reused vector may still hold the
  // previous record's values. Callers read it only after a true result.
  row.resize(f.value.size());
  for (unsigned i = 0; found && i < f.value.size(); ++i) {
    // SQL NULL becomes an empty string, so later steps cannot tell the two apart.
    if (f.is_null[i]) {
      row[i].clear();
    } else if (!f.error[i]) {
      row[i].assign(f.value[i].data(), f.length[i]);
    } else {  // longer than the buffer: fetch it whole
      // length holds the full size even when the buffer was too small: a 300-byte value sets error
      // and length 300, the string grows to 300, and the column is read again from offset 0.
      row[i].resize(f.length[i]);
      MYSQL_BIND whole{};
      whole.buffer_type = MYSQL_TYPE_STRING;
      whole.buffer = row[i].data();
      whole.buffer_length = row[i].size();
      mysql_stmt_fetch_column(st, &whole, i, 0);
    }
  }
  // The result is unbuffered, so the remaining rows are read off before the connection is used for
  // another command.
  for (int more = rc; more == 0 || more == MYSQL_DATA_TRUNCATED;) more = mysql_stmt_fetch(st);
  mysql_stmt_free_result(st);
  return found;
}

// params must hold one bind per placeholder of the statement: one for kSynced, two for kFailed.
void ExecUpdate(MYSQL_STMT* st, MYSQL_BIND* params) {
  if (mysql_stmt_bind_param(st, params) != 0 || mysql_stmt_execute(st) != 0) {
    Die(std::string("update: ") + mysql_stmt_error(st));
  }
}

void Query(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Die(mysql_error(m));
}

std::vector<std::string> SelectKeys(MYSQL* m) {
  Query(m, kSelection);
  // Storing the whole result on the client frees the connection for the statements that follow.
  MYSQL_RES* res = mysql_store_result(m);
  if (res == nullptr) Die(mysql_error(m));
  std::vector<std::string> keys;
  while (MYSQL_ROW r = mysql_fetch_row(res)) {
    // Parts whose unit is NULL or empty are passed over here, so they do not appear in the final
    // counts either.
    if (r[1] != nullptr && r[1][0] != '\0') keys.emplace_back(r[0]);
  }
  mysql_free_result(res);
  return keys;
}

// ---- ERP ------------------------------------------------------------------

std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl may deliver one answer in several calls, and a return value other than the size
  // received would abort the transfer.
  return size * n;
}

// curl keeps the address of answer from HttpInit on, so the object has to stay where it is while
// the handle is in use. Reusing the one handle is what lets the connection stay alive between
// posts.
struct Http {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
};

void HttpInit(Http& http) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  http.h = curl_easy_init();
  // "Expect:" with no value removes the Expect: 100-continue header that libcurl may add to larger
  // posts, and with it the wait for the server's go-ahead.
  for (const char* line :
       {"Content-Type: text/xml", "SOAPAction: application/soap+xml", "Expect:"}) {
    http.headers = curl_slist_append(http.headers, line);
  }
  curl_easy_setopt(http.h, CURLOPT_HTTPHEADER, http.headers);
  curl_easy_setopt(http.h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(http.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(http.h, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(http.h, CURLOPT_WRITEDATA, &http.answer);
}

// The returned reference is http.answer itself, so it, and any view into it, holds until the next
// Post.
const std::string& Post(Http& http, const std::string& url, const std::string& body) {
  http.answer.clear();
  curl_easy_setopt(http.h, CURLOPT_URL, url.c_str());
  // libcurl does not copy the body; it stays valid because the caller's string outlives
  // curl_easy_perform.
  curl_easy_setopt(http.h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(http.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  const CURLcode rc = curl_easy_perform(http.h);
  // This catches transport failures; an answer with an HTTP error status is returned like any
  // other.
  if (rc != CURLE_OK) Die(std::string("POST ") + url + ": " + curl_easy_strerror(rc));
  return http.answer;
}

// The text of the first element whose name ends in `name`, or "".
std::string_view ElementText(std::string_view body, std::string_view name) {
  const std::string open = std::string(name);
  for (std::size_t at = body.find(open); at != std::string_view::npos;
       at = body.find(open, at + 1)) {
    // A match counts when it follows '<' or a prefix's ':', so the closing tag, where '/' comes
    // before the name, is passed over.
    if (at == 0 || (body[at - 1] != '<' && body[at - 1] != ':')) continue;
    const std::size_t gt = body.find('>', at);
    // If no '>' was found, searching from npos gives npos again, so one check after both searches
    // is enough.
    const std::size_t end = body.find("</", gt);
    if (gt == std::string_view::npos || end == std::string_view::npos) break;
    // In "<a:sessionId>abc</a:sessionId>" gt is 12 and end is 16, so this takes 3 characters from
    // 13: "abc". The result is a view into body, with entities left undecoded.
    return body.substr(gt + 1, end - gt - 1);
  }
  return {};
}

// Enough for element text; quotes stay as they are, so it does not suit attribute values.
void AppendXml(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  // unsigned char keeps UTF-8 bytes from 0x80 up out of the c < 0x20 test, so they are copied
  // unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string MaterialJson(const std::vector<std::string>& row) {
  static constexpr std::string_view kKeys[] = {"materialNumber", "materialName", "materialGroup",
                                               "model",          "baseUnit",     "kaClass"};
  std::string json = "{";
  for (int i = 0; i < kColumnCount; ++i) {
    // status is a bare number and has no source column; it goes in just before kaClass, index 5,
    // so the order is baseUnit, status, kaClass.
    if (i == 5) json += "\"status\":0,";
    json += '"';
    json += kKeys[i];
    json += "\":";
    AppendJsonString(json, row[static_cast<std::size_t>(i)]);
    if (i + 1 < kColumnCount) json += ',';
  }
  return json + "}";
}

// Ends inside the open Envelope tag, so each envelope builder adds its own namespace and the
// closing '>'.
constexpr std::string_view kEnvelopeHead =
    "<soapenv:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" ";

std::string LoginEnvelope() {
  std::string e(kEnvelopeHead);
  e += "xmlns:log=\"urn:eas:login\">\n   <soapenv:Header/>\n   <soapenv:Body>\n"
       "      <log:login soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
  for (const char* p :
       {"<userName>floor</userName>", "<password>floor</password>", "<slnName>eas</slnName>",
        "<dcName>RENK</dcName>", "<language>L2</language>", "<dbType>1</dbType>"}) {
    e.append("         ").append(p).append("\n");
  }
  return e + "      </log:login>\n   </soapenv:Body>\n</soapenv:Envelope>\n";
}

std::string MaterialEnvelope(std::string_view session, std::string_view json) {
  std::string e(kEnvelopeHead);
  e += "xmlns:web=\"urn:eas:material\">\n    <soapenv:Header>\n        <ns1:SessionId\n"
       "            xmlns:ns1=\"urn:eas:login\">";
  AppendXml(e, session);
  e += "\n        </ns1:SessionId>\n    </soapenv:Header>\n   <soapenv:Body>\n"
       "      <web:synMaterial "
       "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
       "         <request xsi:type=\"soapenc:string\" "
       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
  AppendXml(e, json);
  return e + "</request>\n      </web:synMaterial>\n   </soapenv:Body>\n</soapenv:Envelope>\n";
}

// ---- one record -----------------------------------------------------------

struct Floor {
  MYSQL* m = nullptr;
  MYSQL_STMT* lookup = nullptr;
  MYSQL_STMT* stored = nullptr;  // prepared again only when its text changes
  MYSQL_STMT* synced = nullptr;
  MYSQL_STMT* failed = nullptr;
  // Text of the statement now held in stored, compared with each lookup to decide whether to
  // prepare again.
  std::string stored_sql;
  Fetched lookup_cols, stored_cols;
  // For each entry of kColumns, its position in the stored statement's result, or -1 when the
  // result lacks it.
  int stored_index[kColumnCount] = {};
  std::vector<std::string> row, material;
  Http http;
  std::string material_url, session;
};

void PrepareStored(Floor& f, const std::string& sql) {
  if (f.stored != nullptr) mysql_stmt_close(f.stored);
  f.stored = Prepare(f.m, sql);
  f.stored_sql = sql;
  // A new statement may return other columns, so the buffers and the index below are rebuilt with
  // it.
  BindStrings(f.stored, f.stored_cols);
  MYSQL_RES* meta = mysql_stmt_result_metadata(f.stored);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  for (int c = 0; c < kColumnCount; ++c) {
    f.stored_index[c] = -1;
    // The search runs to the end, so if two result columns share a name the last one wins.
    for (unsigned i = 0; i < mysql_num_fields(meta); ++i) {
      if (kColumns[c] == fields[i].name) f.stored_index[c] = static_cast<int>(i);
    }
  }
  // The field names belong to meta, so it is freed after the last comparison.
  mysql_free_result(meta);
}

// The ERP's verdict, or the reason of a failure ("" on success).
std::string Push(Floor& f) {
  // A column missing from the stored statement's result is sent as an empty string.
  f.material.assign(kColumnCount, std::string());
  for (int c = 0; c < kColumnCount; ++c) {
    if (f.stored_index[c] >= 0) f.material[c] = f.row[static_cast<std::size_t>(f.stored_index[c])];
  }
  const std::string& body =
      Post(f.http, f.material_url, MaterialEnvelope(f.session, MaterialJson(f.material)));
  const std::string_view ret = ElementText(body, "synMaterialReturn");
  if (ret.empty()) return body;
  // ElementText leaves entities undecoded, so the search uses the escaped form of "success":"0".
  // Another non-empty verdict counts as accepted.
  if (ret.find("&quot;success&quot;:&quot;0&quot;") != std::string_view::npos) {
    return std::string(ret);
  }
  return {};
}

// The lookup runs for each record although the name never changes, since it is one of the round
// trips being measured. Of its two columns, only sqlstr is used, as found[0].
std::string Material(Floor& f, const std::string& key) {
  std::vector<std::string> found;
  if (!ExecFirstRow(f.lookup, kStatementName, f.lookup_cols, found)) return "查询结果为空";
  if (found[0] != f.stored_sql) PrepareStored(f, found[0]);
  if (!ExecFirstRow(f.stored, key, f.stored_cols, f.row)) return "查询结果为空";
  return Push(f);
}

bool SyncOne(Floor& f, const std::string& key) {
  const std::string reason = Material(f, key);
  // The transaction starts after the ERP has answered, so none is open during the HTTP request.
  Query(f.m, "START TRANSACTION");
  MYSQL_BIND p[2] = {};
  // The binds point at these lengths, which therefore live until the update has run.
  unsigned long lengths[2] = {reason.size(), key.size()};
  const std::string* values[2] = {&reason, &key};
  for (int i = 0; i < 2; ++i) {
    p[i].buffer_type = MYSQL_TYPE_STRING;
    p[i].buffer = const_cast<char*>(values[i]->data());
    p[i].buffer_length = lengths[i];
    p[i].length = &lengths[i];
  }
  if (reason.empty()) {
    // kSynced has the id as its single placeholder, so the array is passed from its second
    // element; kFailed takes both, reason first.
    ExecUpdate(f.synced, &p[1]);
  } else {
    // Prepared on the first failure, so a run without failures does not pay for that round trip.
    if (f.failed == nullptr) f.failed = Prepare(f.m, kFailed);
    ExecUpdate(f.failed, p);
  }
  if (mysql_commit(f.m) != 0) Die(mysql_error(f.m));
  return reason.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, while Die exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_floor ERP_BASE_URL (database from EASYNC_TEST_MYSQL_*)\n");
    return 2;
  }
  const std::string base = argv[1];
  Floor f;
  f.m = Connect();
  // The list is read once up front, so the updates made along the way do not affect which parts
  // are handled.
  const std::vector<std::string> keys = SelectKeys(f.m);
  HttpInit(f.http);
  // Copied into a string because the view points into http.answer, which the next Post overwrites.
  f.session = std::string(
      ElementText(Post(f.http, base + std::string(kLoginPath), LoginEnvelope()), "sessionId"));
  if (f.session.size() < 7) Die("login gave no session id");
  f.material_url = base + std::string(kMaterialPath);
  f.lookup = Prepare(f.m, kLookup);
  f.synced = Prepare(f.m, kSynced);
  // The lookup's buffers are bound once here and reused for each record.
  BindStrings(f.lookup, f.lookup_cols);
  std::size_t synced = 0;
  for (const std::string& key : keys) synced += SyncOne(f, key) ? 1 : 0;
  std::printf("bench_floor: %zu records, %zu synchronised, %zu failed\n", keys.size(), synced,
              keys.size() - synced);
  return 0;
}
