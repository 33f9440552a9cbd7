// Win32 error numbers: the errno table, the per-thread last error and texts.
#include "platform/win32/Errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps one Win32 error number per thread, translates errno values into such numbers and turns
// numbers into English texts. SetLastErrorFromErrno maps through Win32ErrorFromErrno and stores
// the result in this slot, while the two mapping functions merely return a code. FormatMessageA
// fetches its text through Win32ErrorText and copies it either into the caller's buffer or into a
// malloc block that LocalFree later releases. Its failures are reported through the same slot; a
// success leaves the slot as it was.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One row of the text table. Rows are searched from the top, so their order does not affect the
// result, but with a repeated code only the first row would ever be found.
struct ErrorText {
    DWORD code;
    const char* text;
};

// English system texts, as the system returns them (with the line break).
const ErrorText kTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {53, "The network path was not found.\r\n"},
    {64, "The specified network name is no longer available.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
     "or the system's memory image of the file is corrupted, or the file could not be recovered because the "
     "alternate copy or log was absent or corrupted.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1168, "Element not found.\r\n"},
    {1225, "The remote computer refused the network connection.\r\n"},
    {1231,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help.\r\n"},
    {1232,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help.\r\n"},
    {1236, "The network connection was aborted by the local system.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {10009, "The file handle supplied is not valid.\r\n"},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {10014,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call.\r\n"},
    {10022, "An invalid argument was supplied.\r\n"},
    {10024, "Too many open sockets.\r\n"},
    {10035, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {10036, "A blocking operation is currently executing.\r\n"},
    {10037,
     "An operation was attempted on a non-blocking socket that already had an operation in progress.\r\n"},
    {10038, "An operation was attempted on something that is not a socket.\r\n"},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit, or the buffer used to receive a datagram into was smaller than the datagram itself.\r\n"},
    {10047, "An address incompatible with the requested protocol was used.\r\n"},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally permitted.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "A socket operation encountered a dead network.\r\n"},
    {10051, "A socket operation was attempted to an unreachable network.\r\n"},
    {10053, "An established connection was aborted by the software in your host machine.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10057, "A request to send or receive data was disallowed because the socket is not connected and (when "
            "sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {10058,
     "A request to send or receive data was disallowed because the socket had already been shut down in "
     "that direction with a previous shutdown call.\r\n"},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
    {10065, "A socket operation was attempted to an unreachable host.\r\n"},
    {11001, "No such host is known.\r\n"},
};

} // namespace

// Reading does not reset the value, so it stays until this thread stores another one. A thread
// that has stored nothing yet reads ERROR_SUCCESS.
DWORD GetLastError()
{
    return t_lastError;
}

// Changes the calling thread's number only; an error recorded on a worker thread has to be handed
// over explicitly if another thread is to see it.
void SetLastError(DWORD code)
{
    t_lastError = code;
}

namespace platform::win32 {

// Pure mapping that leaves the last error alone. Several errno values share one result, for
// example EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED, so the original errno cannot be
// recovered from the code.
DWORD Win32ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    // errno does not tell a missing file from a missing folder on the way to it; both arrive as
    // ENOENT and become "file not found". A caller that needs "path not found" must decide that
    // itself, as QueryStatvfs does.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so giving it a case of its own would not
    // compile. This answer suits a refused file lock; for sockets WsaErrorFromErrno gives
    // WSAEWOULDBLOCK instead.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EIO: return ERROR_GEN_FAILURE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED:
    case EINTR: return ERROR_OPERATION_ABORTED;
    case ENOSYS:
    // ENOTSUP and EOPNOTSUPP are one number on Linux, so this label covers both.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV: return ERROR_NOT_READY;
    case ESPIPE: return ERROR_SEEK;
    case ELOOP: return ERROR_INVALID_NAME;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EFAULT: return ERROR_NOACCESS;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECONNABORTED: return ERROR_CONNECTION_ABORTED;
    case ECONNRESET: return ERROR_NETNAME_DELETED;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    // An errno without a row still becomes an error: apart from 0 itself, no input is mapped to
    // ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
    }
}

// The socket counterpart of Win32ErrorFromErrno. The same errno can give a different number here:
// EINTR is WSAEINTR rather than ERROR_OPERATION_ABORTED, and ECONNRESET is WSAECONNRESET rather
// than ERROR_NETNAME_DELETED. The result is only returned; a caller that wants it as the last
// error must store it.
DWORD WsaErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOTCONN: return WSAENOTCONN;
    // Sending on a socket whose write side is already shut down raises EPIPE, which is why it is
    // reported as a shutdown here and as a broken pipe in the general mapping.
    case EPIPE: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // The result is therefore not always a WSA number: ENOMEM, for instance, has no case above and
    // comes back as ERROR_NOT_ENOUGH_MEMORY.
    default: return Win32ErrorFromErrno(err);
    }
}

// Returns the code it has stored, so a caller can record and test an error in one step. Passing 0
// stores ERROR_SUCCESS and so clears an earlier error.
DWORD SetLastErrorFromErrno(int err)
{
    DWORD code = Win32ErrorFromErrno(err);
    t_lastError = code;
    return code;
}

DWORD SetLastErrorFromErrno()
{
    // errno is read at this point, so the call must follow the failing system call directly; a
    // library call in between, even a successful one, may overwrite it.
    return SetLastErrorFromErrno(errno);
}

// The pointer refers to a string literal: it stays valid for the whole run and must be neither
// changed nor freed. An unlisted code gives null, which callers have to check before using the
// text.
const char* Win32ErrorText(DWORD code)
{
    for (const ErrorText& e : kTexts) {
        if (e.code == code) {
            return e.text;
        }
    }
    return nullptr;
}

} // namespace platform::win32

// Returns the text's length without the terminating null, or 0 on failure with the reason in the
// last error. For messageId 5 the text "Access is denied." plus CR LF makes 19 characters, so the
// result is 19 and a caller's own buffer needs a size of at least 20.
DWORD FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/, LPSTR buffer,
                     DWORD size, void* arguments)
{
    // Only system texts can be delivered, so the flag is required. The buffer is needed in both
    // modes, since with FORMAT_MESSAGE_ALLOCATE_BUFFER it is where the new pointer gets stored.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = platform::win32::Win32ErrorText(messageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND); // the system has no text for this number
        return 0;
    }
    // A text with inserts needs its arguments; this stand-in has none to give.
    if (std::strchr(text, '%') != nullptr && (flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 &&
        arguments == nullptr) {
        // Among the listed texts only number 193 contains a '%' (its "%1"). With
        // FORMAT_MESSAGE_IGNORE_INSERTS that text passes this test and is delivered with "%1"
        // still in it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t len = std::strlen(text);
    // In this mode buffer is not a character array but the address of the caller's char pointer,
    // cast to LPSTR. The size argument is not consulted, and the caller owns the block and returns
    // it through LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* mem = static_cast<char*>(std::malloc(len + 1));
        if (mem == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(mem, text, len + 1);
        *reinterpret_cast<char**>(buffer) = mem;
    } else {
        // size counts the terminating null too: the 19-character text of code 5 fails with size 19
        // and fits with 20. A text is never cut short; when it does not fit, the buffer stays
        // untouched.
        if (size < len + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, text, len + 1);
    }
    return static_cast<DWORD>(len);
}

// Counterpart of the malloc in FormatMessageA; the two must keep using the same allocator. A null
// pointer is accepted, because free ignores it. The null result is the Win32 sign of success, and
// no failure is ever reported.
HLOCAL LocalFree(HLOCAL mem)
{
    std::free(mem);
    return nullptr;
}
