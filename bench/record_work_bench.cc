// easync's own work for one record, without the round trips: building the
// material and its envelope, decoding the ERP's answer and verdict, and the
// hand-offs between the batch, its job and the session broker. bench/run.sh
// measures the whole; this shows what each piece costs.
//
//   build/bench/record_work_bench

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "db/row_set.h"
#include "erp/answer.h"
#include "erp/envelope.h"
#include "erp/json.h"
#include "erp/material_push.h"
#include "synceas/material_sync.h"

namespace {

// The answer eas-sim gives to an accepted material.
constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    " <soapenv:Body>\n"
    "  <ns1:synMaterialResponse "
    "soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:ns1=\"urn:eas:material\">\n"
    "   <synMaterialReturn xsi:type=\"soapenc:string\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "{&quot;success&quot;:&quot;1&quot;,&quot;message&quot;:&quot;ok&quot;}</synMaterialReturn>\n"
    "  </ns1:synMaterialResponse>\n"
    " </soapenv:Body>\n"
    "</soapenv:Envelope>\n";

db::Row MaterialRow() {
  auto columns = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
      "materialNumber", "materialName", "materialGroup", "model", "baseUnit", "kaClass"});
  return db::Row(columns, {"BRG-6205-0000042", "Deep groove ball bearing", "BEARING",
                           "6205-2RS 25x52x15, sealed both sides", "PCS", "A"});
}

void BM_BuildMaterialAndEnvelope(benchmark::State& state) {
  const db::Row row = MaterialRow();
  const erp::Envelopes templates;
  for (auto _ : state) {
    const erp::Parts material = synceas::BuildMaterial(row);
    const std::string json = erp::Encode(material);
    std::string envelope = templates.ReplaceStrWebSevice(
        "InsertParts", {.SessionId = "SIM-1-0123456789abcdef", .strJson = json});
    benchmark::DoNotOptimize(envelope.data());
  }
}
BENCHMARK(BM_BuildMaterialAndEnvelope);

void BM_DecodeAnswer(benchmark::State& state) {
  for (auto _ : state) {
    erp::Response answer;
    base::Error err = erp::DecodeResponse(kAnswer, answer);
    benchmark::DoNotOptimize(err.ok());
    benchmark::DoNotOptimize(answer.Body.SynMaterialResponse.SynMaterialReturn.data());
  }
}
BENCHMARK(BM_DecodeAnswer);

void BM_DecodeVerdict(benchmark::State& state) {
  const std::string ret = R"({"success":"1","message":"ok"})";
  for (auto _ : state) {
    std::map<std::string, std::string> verdict;
    (void)erp::DecodeTextMap(ret, verdict);
    benchmark::DoNotOptimize(verdict.size());
  }
}
BENCHMARK(BM_DecodeVerdict);

// One job as the batch starts it: a thread of its own, its result on a queue.
void BM_JobThreadPerRecord(benchmark::State& state) {
  base::BoundedQueue<base::Error> results(10);
  for (auto _ : state) {
    std::thread job([&results] { (void)results.Push(base::Error()); });
    auto result = results.Pop();
    job.join();
    benchmark::DoNotOptimize(result.has_value());
  }
}
BENCHMARK(BM_JobThreadPerRecord)->UseRealTime();

// One request to a thread that answers on a second queue, as the session
// broker does when its id is fresh.
void BM_QueueRoundTrip(benchmark::State& state) {
  base::BoundedQueue<int> requests(100);
  base::BoundedQueue<std::string> replies(100);
  std::thread server([&] {
    while (requests.Pop()) (void)replies.Push("SIM-1-0123456789abcdef");
  });
  for (auto _ : state) {
    (void)requests.Push(1);
    auto reply = replies.Pop();
    benchmark::DoNotOptimize(reply.has_value());
  }
  requests.Close();
  server.join();
}
BENCHMARK(BM_QueueRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
