// Private to this package: white-space trimming with Unicode White_Space, as
// Go's strings.TrimSpace does. (To be replaced by the shared text helpers
// once they exist.)
#pragma once

#include <string_view>

namespace drovan::commands::detail {

std::string_view TrimSpace(std::string_view s);

}  // namespace drovan::commands::detail
