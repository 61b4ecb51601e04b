// Column type names folded into one canonical spelling.
#pragma once

#include <string>
#include <string_view>

namespace drovan::runner::fields {

// Trims surrounding Unicode white space, upper-cases (Unicode simple case
// mapping) and maps the spelling to one of "INTEGER", "DECIMAL", "STRING",
// "BOOLEAN", "DATE", "TIMESTAMP", "ARRAY"; anything else gives "UNKNOWN".
std::string NormalizeType(std::string_view type);

}  // namespace drovan::runner::fields
