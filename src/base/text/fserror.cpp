/*
 * Turns errno values into errors that hold both a Go-style sentence and the number itself.
 * PathError and LinkError take the wording from ErrnoText and attach the errno as an ErrnoDetail;
 * ErrnoOf digs that detail out again, and IsNotExist and IsExist judge by it. The tests therefore
 * depend on the number alone, and the wording can change without affecting them.
 */
#include "base/text/fserror.h"

#include <cerrno>
#include <memory>

namespace drovan::text {

std::string ErrnoText(int err) {
  switch (err) {
    case EPERM: return "operation not permitted";
    case ENOENT: return "no such file or directory";
    case ESRCH: return "no such process";
    case EINTR: return "interrupted system call";
    case EIO: return "input/output error";
    case ENXIO: return "no such device or address";
    case E2BIG: return "argument list too long";
    case ENOEXEC: return "exec format error";
    case EBADF: return "bad file descriptor";
    case ECHILD: return "no child processes";
    // On Linux EWOULDBLOCK has this same value, so it is covered here, and a label of its own
    // would be a duplicate case that does not compile.
    case EAGAIN: return "resource temporarily unavailable";
    case ENOMEM: return "cannot allocate memory";
    case EACCES: return "permission denied";
    case EFAULT: return "bad address";
    case EBUSY: return "device or resource busy";
    case EEXIST: return "file exists";
    case EXDEV: return "invalid cross-device link";
    case ENODEV: return "no such device";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case ENFILE: return "too many open files in system";
    case EMFILE: return "too many open files";
    case ETXTBSY: return "text file busy";
    case EFBIG: return "file too large";
    case ENOSPC: return "no space left on device";
    case ESPIPE: return "illegal seek";
    case EROFS: return "read-only file system";
    case EMLINK: return "too many links";
    case EPIPE: return "broken pipe";
    case ENAMETOOLONG: return "file name too long";
    case ENOSYS: return "function not implemented";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case EOPNOTSUPP: return "operation not supported";
    case ETIMEDOUT: return "connection timed out";
    case ECONNREFUSED: return "connection refused";
    case EDQUOT: return "disk quota exceeded";
    default: return "errno " + std::to_string(err);
  }
}

Error PathError(std::string_view op, std::string_view path, int err) {
  // The errno comes in as a parameter, so the allocations made here cannot disturb it. The views
  // are copied, because the text has to outlive them.
  std::string text = std::string(op) + " " + std::string(path) + ": " + ErrnoText(err);
  return Error::WithDetail(std::move(text), std::make_shared<ErrnoDetail>(err));
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string text = std::string(op) + " " + std::string(from) + " " + std::string(to) + ": " + ErrnoText(err);
  return Error::WithDetail(std::move(text), std::make_shared<ErrnoDetail>(err));
}

int ErrnoOf(const Error& e) {
  const ErrnoDetail* d = e.As<ErrnoDetail>();
  // 0 stands for "no errno attached", so an error built with err 0 cannot be told from one without
  // the detail.
  return d ? d->err : 0;
}

bool IsNotExist(const Error& e) { return ErrnoOf(e) == ENOENT; }
bool IsExist(const Error& e) {
  int err = ErrnoOf(e);
  // ENOTEMPTY counts too: a directory that still has entries is in the way just as an existing
  // file is.
  return err == EEXIST || err == ENOTEMPTY;
}

}  // namespace drovan::text
