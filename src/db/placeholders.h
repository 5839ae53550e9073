#pragma once

// Counting the "?" marks of a statement text as the server will see them.

#include <cstddef>
#include <string_view>

namespace db {

// The "?" marks of `sql` outside quoted texts ('...', "..."), quoted names
// (`...`) and comments (-- to the end of the line, # to the end of the
// line, /* ... */). Inside quotes a backslash escapes the next character and
// a doubled quote stands for itself. The content of /*! ... */ and
// /*M! ... */ is statement text, as the server runs it, so marks there count.
// An unterminated quote or comment runs to the end of the text.
std::size_t CountPlaceholders(std::string_view sql);

}  // namespace db
