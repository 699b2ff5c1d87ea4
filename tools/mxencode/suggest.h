// Names close to one the user mistyped: what an "unknown name" message offers.
#pragma once

#include <string>
#include <vector>

namespace mxencode_tool {

// The names of `known` close to `word`: those that start with it, or one or
// two edits away (none for a word of two letters), the closest first; at
// most `limit`.
std::vector<std::string> close_names(const std::string& word, const std::vector<std::string>& known,
                                     std::size_t limit = 3);

// "unknown <what> '<word>'; did you mean a, b?", or "...; known: a, b, c"
// when no name is close.
std::string unknown_name_message(const std::string& what, const std::string& word,
                                 const std::vector<std::string>& known);

} // namespace mxencode_tool
