#include "db/placeholders.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(CountPlaceholders, CountsOnlyMarksTheServerBinds) {
  struct Case {
    const char* sql;
    std::size_t marks;
  } cases[] = {
      {"SELECT * FROM t WHERE id = ?", 1},
      {"SELECT * FROM t WHERE id = ? OR code = ?", 2},  // two marks: two arguments
      {"SELECT * FROM t", 0},
      {"", 0},
      // Quoted texts and names hide their marks.
      {"SELECT 'why?' AS q FROM t WHERE id = ?", 1},
      {"SELECT \"a?b\" FROM t WHERE id = ?", 1},
      {"SELECT `odd?name` FROM t WHERE id = ?", 1},
      // An escaped quote does not end the text; a doubled one neither.
      {R"(SELECT 'it\'s ?' FROM t WHERE id = ?)", 1},
      {"SELECT 'it''s ?' FROM t WHERE id = ?", 1},
      {"SELECT `a``?` FROM t WHERE id = ?", 1},
      // A backslash inside a quoted name is an ordinary character.
      {"SELECT `a\\` FROM t WHERE id = ?", 1},
      // Comments hide their marks, to the end of the line or of the comment.
      {"SELECT id FROM t -- which one?\nWHERE id = ?", 1},
      {"SELECT id FROM t # which one?\nWHERE id = ?", 1},
      {"SELECT id /* id? */ FROM t WHERE id = ?", 1},
      // "--" without a blank after it is two minus signs, not a comment.
      {"SELECT 1--? FROM t", 1},
      // The server executes what stands in /*! */ and /*M! */.
      {"SELECT id FROM t WHERE id = /*! ? */ 1", 1},
      {"SELECT id FROM t WHERE id = /*M!100000 ? */ 1", 1},
      // An unterminated quote or comment swallows the rest.
      {"SELECT 'open ? FROM t WHERE id = ?", 0},
      {"SELECT id /* open ? FROM t WHERE id = ?", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountPlaceholders(c.sql), c.marks) << c.sql;
  }
}

}  // namespace
}  // namespace db
