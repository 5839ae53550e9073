#pragma once

// Which elements of an answer fill which fields of a Response. Both readers of
// answers (the expat decoder and the fast scanner) report the same events to
// an AnswerTree, so the two cannot disagree on what an answer means.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "erp/answer.h"

namespace erp {

// Follows the open elements of one answer by their local names (the part after
// the last ':') and fills `out` as they close:
//   root > Body > multiRef > sessionId                      a Record each multiRef
//   root > Body > synMaterialResponse > synMaterialReturn   and the other *Return fields
// Field elements collect their character data; anything else, and everything
// below an element off these chains, is skipped with its content. A field is
// set when its element closes, a later element of the same name replacing it.
// One answer per tree; one thread.
class AnswerTree {
 public:
  explicit AnswerTree(Response& out) : out_(out) {}

  // An element named `name` opens inside the innermost open one (or is the root).
  void Open(std::string_view name);
  // The innermost open element closes; true when it was the root. Call only
  // while an element is open.
  bool Close();
  // True while the innermost open element collects its character data.
  bool collecting() const { return collecting_; }
  // Character data of the innermost open element; kept only while collecting().
  void Text(std::string_view s) {
    if (collecting_) text_.append(s);
  }
  bool root_seen() const { return root_seen_; }
  // Which single fields were set, one bit per field (see Adopt).
  std::uint8_t assigned() const { return assigned_; }

  // Moves what a tree decoded into `from` over to `to` as if that tree had
  // filled `to` itself: records are appended, the fields whose bits are in
  // `assigned` replace the old values, the others stay.
  static void Adopt(Response&& from, std::uint8_t assigned, Response& to);

  enum class Node : std::uint8_t;

 private:
  void Finish(Node n);

  // The open elements on a followed chain, root first: at most the root,
  // Body, a response or multiRef and its field. Every element below one off
  // the chains is skipped too, so those are only counted.
  static constexpr std::size_t kMaxChain = 4;
  Response& out_;
  std::array<Node, kMaxChain> chain_{};
  std::size_t chain_depth_ = 0;
  std::size_t skip_depth_ = 0;  // skipped elements open above the chain's end
  std::string text_;            // character data of the open field element
  rqRecord record_;             // the multiRef being read
  bool collecting_ = false;
  bool root_seen_ = false;
  std::uint8_t assigned_ = 0;
};

}  // namespace erp
