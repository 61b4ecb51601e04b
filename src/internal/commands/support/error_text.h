// Platform error texts for display: the platform's own message when the text
// ends with its error body, else at most 500 bytes, with the whole text kept
// in the workspace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovan::commands {

// Texts longer than this are shortened for display.
inline constexpr size_t kMaxErrorDisplayBytes = 500;

// The "message" of the "error" object of the JSON object that ends the text
// (only white space may follow it); "" when the text ends with no such object
// or its message is missing, empty or not a text. Runs in linear time.
std::string extractBIErrorMessage(std::string_view text);

// The embedded platform message when there is one; else the text itself when
// it is at most 500 bytes; else as much of its first 500 bytes as ends at a
// character boundary (text::CutUTF8) and "...", followed by " (完整错误已保存到 <path>)" when the
// whole text could be stored in the workspace.
std::string truncateError(std::string_view text, std::string_view workspace);

// Stores a text longer than 500 bytes, as it is, in the workspace's
// "_error_detail.json" (replacing an earlier one) and returns the file's
// path; "" when the workspace is empty, the text is short, or the write
// failed.
std::string saveErrorDetail(std::string_view workspace, std::string_view text);

}  // namespace drovan::commands
