#include "erp/answer_tree.h"

#include <utility>

namespace erp {

// What an open element is to the tree. Field elements collect their text;
// everything outside the followed chains is skipped with its content.
enum class AnswerTree::Node : std::uint8_t {
  kRoot,
  kBody,
  kMultiRef,
  kSessionId,
  kSynResponse,
  kSynReturn,
  kImportResponse,
  kImportReturn,
  kQueryPartsResponse,
  kQueryPartsReturn,
  kQueryBillResponse,
  kQueryBillReturn,
  kSkip,
};

namespace {

using Node = AnswerTree::Node;

// One bit per single field of a Response, for AnswerTree::assigned().
constexpr std::uint8_t kSynBit = 1;
constexpr std::uint8_t kImportBit = 2;
constexpr std::uint8_t kQueryPartsBit = 4;
constexpr std::uint8_t kQueryBillBit = 8;

bool IsField(Node n) {
  return n == Node::kSessionId || n == Node::kSynReturn || n == Node::kImportReturn ||
         n == Node::kQueryPartsReturn || n == Node::kQueryBillReturn;
}

std::string_view LocalName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The node a child element named `local` becomes under `parent`.
Node ChildNode(Node parent, std::string_view local) {
  switch (parent) {
    case Node::kRoot:
      return local == "Body" ? Node::kBody : Node::kSkip;
    case Node::kBody:
      if (local == "multiRef") return Node::kMultiRef;
      if (local == "synMaterialResponse") return Node::kSynResponse;
      if (local == "importBillResponse") return Node::kImportResponse;
      if (local == "queryMaterialDataResponse") return Node::kQueryPartsResponse;
      if (local == "queryScmBillDataResponse") return Node::kQueryBillResponse;
      return Node::kSkip;
    case Node::kMultiRef:
      return local == "sessionId" ? Node::kSessionId : Node::kSkip;
    case Node::kSynResponse:
      return local == "synMaterialReturn" ? Node::kSynReturn : Node::kSkip;
    case Node::kImportResponse:
      return local == "importBillReturn" ? Node::kImportReturn : Node::kSkip;
    case Node::kQueryPartsResponse:
      return local == "queryMaterialDataReturn" ? Node::kQueryPartsReturn : Node::kSkip;
    case Node::kQueryBillResponse:
      return local == "queryScmBillDataReturn" ? Node::kQueryBillReturn : Node::kSkip;
    default:
      return Node::kSkip;
  }
}

}  // namespace

void AnswerTree::Open(std::string_view name) {
  root_seen_ = true;
  collecting_ = false;
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return;
  }
  const Node n =
      chain_depth_ == 0 ? Node::kRoot : ChildNode(chain_[chain_depth_ - 1], LocalName(name));
  // A field's children are all skipped, so the chain never outgrows kMaxChain.
  if (n == Node::kSkip) {
    skip_depth_ = 1;
    return;
  }
  if (n == Node::kMultiRef) record_ = rqRecord{};
  collecting_ = IsField(n);
  if (collecting_) text_.clear();
  chain_[chain_depth_++] = n;
}

bool AnswerTree::Close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    // Back in a field, its text goes on.
    collecting_ = skip_depth_ == 0 && IsField(chain_[chain_depth_ - 1]);
    return false;
  }
  const Node n = chain_[--chain_depth_];
  collecting_ = chain_depth_ > 0 && IsField(chain_[chain_depth_ - 1]);
  Finish(n);
  return n == Node::kRoot;
}

// A field's value is set when its element ends; a multiRef joins Record when
// it ends. Both are moved: text_ is cleared when the next field opens, record_
// when the next multiRef does.
void AnswerTree::Finish(Node n) {
  rspBody& body = out_.Body;
  switch (n) {
    case Node::kSessionId:
      record_.SessionId = std::move(text_);
      break;
    case Node::kMultiRef:
      body.Record.push_back(std::move(record_));
      break;
    case Node::kSynReturn:
      body.SynMaterialResponse.SynMaterialReturn = std::move(text_);
      assigned_ |= kSynBit;
      break;
    case Node::kImportReturn:
      body.ImportBillResponse.ImportBillReturn = std::move(text_);
      assigned_ |= kImportBit;
      break;
    case Node::kQueryPartsReturn:
      body.QueryMaterialDataResponse.QueryMaterialDataReturn = std::move(text_);
      assigned_ |= kQueryPartsBit;
      break;
    case Node::kQueryBillReturn:
      body.QueryScmBillDataResponse.QueryScmBillDataReturn = std::move(text_);
      assigned_ |= kQueryBillBit;
      break;
    default:
      break;
  }
}

void AnswerTree::Adopt(Response&& from, std::uint8_t assigned, Response& to) {
  rspBody& src = from.Body;
  rspBody& dst = to.Body;
  if (dst.Record.empty()) {
    dst.Record = std::move(src.Record);
  } else {
    for (rqRecord& r : src.Record) dst.Record.push_back(std::move(r));
  }
  auto take = [assigned](std::uint8_t bit, std::string& d, std::string& s) {
    if ((assigned & bit) != 0) d = std::move(s);
  };
  take(kSynBit, dst.SynMaterialResponse.SynMaterialReturn,
       src.SynMaterialResponse.SynMaterialReturn);
  take(kImportBit, dst.ImportBillResponse.ImportBillReturn,
       src.ImportBillResponse.ImportBillReturn);
  take(kQueryPartsBit, dst.QueryMaterialDataResponse.QueryMaterialDataReturn,
       src.QueryMaterialDataResponse.QueryMaterialDataReturn);
  take(kQueryBillBit, dst.QueryScmBillDataResponse.QueryScmBillDataReturn,
       src.QueryScmBillDataResponse.QueryScmBillDataReturn);
}

}  // namespace erp
