#include "platform/win_error.h"

#include <cerrno>

namespace tarnwick::platform {

// errno -> Windows error, chosen as the number the corresponding Windows call
// reports for the same situation:
//
//   0                        -> 0
//   ENOENT                   -> 2    ERROR_FILE_NOT_FOUND
//   ENOTDIR                  -> 3    ERROR_PATH_NOT_FOUND (a parent is missing or no folder)
//   EMFILE, ENFILE           -> 4    ERROR_TOO_MANY_OPEN_FILES
//   EACCES, EPERM, EISDIR    -> 5    ERROR_ACCESS_DENIED (Windows denies writing a folder as a
//   file) EBADF                    -> 6    ERROR_INVALID_HANDLE ENOMEM                   -> 8
//   ERROR_NOT_ENOUGH_MEMORY EXDEV                    -> 17   ERROR_NOT_SAME_DEVICE EROFS -> 19
//   ERROR_WRITE_PROTECT ETXTBSY                  -> 32   ERROR_SHARING_VIOLATION ENOSYS, EOPNOTSUPP
//   -> 50   ERROR_NOT_SUPPORTED EINVAL                   -> 87   ERROR_INVALID_PARAMETER EPIPE,
//   ECONNRESET        -> 109  ERROR_BROKEN_PIPE (the other end went away) ENOSPC, EDQUOT -> 112
//   ERROR_DISK_FULL ENOTEMPTY                -> 145  ERROR_DIR_NOT_EMPTY EEXIST -> 183
//   ERROR_ALREADY_EXISTS ENAMETOOLONG             -> 206  ERROR_FILENAME_EXCED_RANGE EFBIG -> 223
//   ERROR_FILE_TOO_LARGE EAGAIN, EWOULDBLOCK, EBUSY                    -> 231  ERROR_PIPE_BUSY (the
//   peer cannot take us now) ENOTCONN                 -> 233  ERROR_PIPE_NOT_CONNECTED ECANCELED,
//   EINTR         -> 995  ERROR_OPERATION_ABORTED EIO                      -> 1117 ERROR_IO_DEVICE
//   ECONNREFUSED             -> 1225 ERROR_CONNECTION_REFUSED
//   ETIMEDOUT                -> 1460 ERROR_TIMEOUT
//   ELOOP                    -> 1921 ERROR_CANT_RESOLVE_FILENAME (also a refused symlink)
//   EADDRINUSE               -> 10048 WSAEADDRINUSE
//   anything else            -> 31   ERROR_GEN_FAILURE
std::uint32_t WinErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ETXTBSY:
      return kErrorSharingViolation;
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
    case ECONNRESET:
      return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EFBIG:
      return kErrorFileTooLarge;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
      return kErrorPipeBusy;
    case ENOTCONN:
      return kErrorPipeNotConnected;
    case ECANCELED:
    case EINTR:
      return kErrorOperationAborted;
    case EIO:
      return kErrorIoDevice;
    case ECONNREFUSED:
      return kErrorConnectionRefused;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EADDRINUSE:
      return kWsaErrorAddressInUse;
    default:
      return kErrorGenFailure;
  }
}

std::uint32_t LastWinError() { return WinErrorFromErrno(errno); }

}  // namespace tarnwick::platform
