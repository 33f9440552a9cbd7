// The debug-string channel: a Unix datagram socket, a file, or nowhere.
#include "platform/win32/DebugOutput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The target is re-resolved whenever the variable's text changes; the open
// descriptor is kept between calls.
struct Sink {
    std::mutex mutex;
    std::string target; // the variable's text the descriptor belongs to
    int fd = -1;
    bool socket = false;
    sockaddr_un addr{};
    socklen_t addrLen = 0;

    void Close()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
        socket = false;
        addrLen = 0;
    }

    void Open(const std::string& value)
    {
        Close();
        target = value;
        if (value.empty()) {
            return;
        }
        std::string path = value;
        bool wantSocket = false;
        if (path.compare(0, 5, "unix:") == 0) {
            path.erase(0, 5);
            wantSocket = true;
        } else {
            struct stat st;
            wantSocket = ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        }
        if (wantSocket) {
            if (path.size() >= sizeof(addr.sun_path)) {
                return;
            }
            fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return;
            }
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
            socket = true;
        } else {
            // Non-blocking, so that a FIFO without a reader cannot hang the caller.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
        }
    }

    void Write(const char* text, size_t len)
    {
        if (fd < 0) {
            return;
        }
        if (socket) {
            // A datagram is limited by the socket's buffer; longer strings go
            // in pieces rather than being lost.
            const size_t kPiece = 32768;
            size_t done = 0;
            do {
                size_t n = len - done < kPiece ? len - done : kPiece;
                ssize_t r;
                do {
                    r = ::sendto(fd, text + done, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                                 addrLen);
                } while (r < 0 && errno == EINTR);
                if (r < 0) {
                    return;
                }
                done += n;
            } while (done < len);
        } else {
            size_t done = 0;
            while (done < len) {
                ssize_t r = ::write(fd, text + done, len - done);
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                if (r <= 0) {
                    return;
                }
                done += static_cast<size_t>(r);
            }
        }
    }
};

Sink& TheSink()
{
    // Never destroyed: trace lines may be written by static destructors.
    static Sink* sink = new Sink;
    return *sink;
}

} // namespace

void OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr) {
        return;
    }
    const int savedErrno = errno;
    Sink& sink = TheSink();
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        const char* value = std::getenv(platform::win32::kDebugOutputVariable);
        if (value == nullptr) {
            value = "";
        }
        if (sink.target != value || (sink.fd < 0 && *value != '\0')) {
            sink.Open(value);
        }
        sink.Write(text, std::strlen(text));
    }
    errno = savedErrno;
}
