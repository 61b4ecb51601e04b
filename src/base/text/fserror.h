// File-system errors with Go's texts: "open etl.go: no such file or
// directory". The errno stays inside the error so callers can test it.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::text {

// The errno carried by a file-system error.
struct ErrnoDetail : ErrorDetail {
  explicit ErrnoDetail(int e) : err(e) {}
  int err;
};

// Go's text of a Linux errno ("permission denied"); "errno N" for an
// unknown one.
std::string ErrnoText(int err);

// Go's os.PathError: op + " " + path + ": " + ErrnoText(err).
Error PathError(std::string_view op, std::string_view path, int err);
// Go's os.LinkError (rename, link, symlink): op + " " + from + " " + to + ": " + text.
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

// The errno found along the error's chain, or 0.
int ErrnoOf(const Error& e);
// Go's os.IsNotExist / os.IsExist for errors made above.
bool IsNotExist(const Error& e);
bool IsExist(const Error& e);

}  // namespace drovan::text
