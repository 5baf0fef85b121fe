#include "platform/linux/speechd.h"

#include <fcntl.h>
#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/utf8.h"

namespace voltiphon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server that accepts and never answers blocks every library call for
// ever, and one whose audio is broken begins a message and never ends it;
// so every step has a bound.
constexpr milliseconds kReply{2000};   // a live server answers a command at once
constexpr milliseconds kQueue{30000};  // the screen reader's sentence ahead of ours
constexpr milliseconds kSlack{3000};   // starting the module, the audio's latency and drain
constexpr milliseconds kPerChar{200};  // the slowest rate of any module, about 60 words a minute
constexpr milliseconds kCheck{100};    // how often a socket is looked at while we wait on it

// Opens a non-blocking stream socket to the address; -1 when there is none.
int Dial(const SPDConnectionAddress& address) {
    if (address.method == SPD_METHOD_UNIX_SOCKET) {
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        if (address.unix_socket_name == nullptr ||
            std::strlen(address.unix_socket_name) >= sizeof name.sun_path)
            return -1;
        std::strcpy(name.sun_path, address.unix_socket_name);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 && errno != EAGAIN) {
            close(fd);
            return -1;
        }
        return fd;
    }
    char port[16];
    std::snprintf(port, sizeof port, "%d", address.inet_socket_port);
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (getaddrinfo(address.inet_socket_host, port, &hints, &found) != 0) return -1;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return fd;
}

// Waits for the socket to become ready for `events`, until `deadline`.
bool Ready(int fd, short events, Clock::time_point deadline) {
    pollfd wanted{fd, events, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 && poll(&wanted, 1, static_cast<int>(left)) == 1 && (wanted.revents & events) != 0;
}

// True when a server at the address answers an SSIP command in time, so
// that spd_open2 cannot hang. QUIT is answered and changes nothing.
bool Answers(const SPDConnectionAddress& address) {
    const auto deadline = Clock::now() + kReply;
    const int fd = Dial(address);
    if (fd < 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    const char quit[] = "QUIT\r\n";
    char reply[64] = "";
    const bool answered =
        Ready(fd, POLLOUT, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0 && send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL) == sizeof quit - 1 &&
        Ready(fd, POLLIN, deadline) && recv(fd, reply, sizeof reply - 1, 0) > 0 && reply[0] == '2';
    close(fd);
    return answered;
}

class ServiceVoice final : public Voice {
public:
    bool Start(Voice* fallback) {
        fallback_ = fallback;
        char* error = nullptr;
        SPDConnectionAddress* address = spd_get_default_address(&error);
        std::free(error);
        if (address == nullptr) return false;
        if (Answers(*address)) {
            error = nullptr;
            connection_ = spd_open2("voltiphon", "main", nullptr, SPD_MODE_THREADED, address, 0, &error);
            std::free(error);
        }
        SPDConnectionAddress__free(address);
        if (connection_ == nullptr) return false;
        // The library closes its socket when it reads the end of the
        // stream, and its number may then be reused: ours is a copy.
        socket_ = fcntl(connection_->socket, F_DUPFD_CLOEXEC, 0);
        if (socket_ < 0) {
            spd_close(connection_);
            connection_ = nullptr;
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            broken_ = quit_ = armed_ = false;
            begun_ = ended_ = 0;
        }
        watchdog_ = std::thread(&ServiceVoice::Watch, this);
        connection_->callback_begin = connection_->callback_end = connection_->callback_cancel = OnEvent;
        if (!Usable()) {
            Drop(!Broken());
            return false;
        }
        Disarm();
        return true;
    }

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        if (text == nullptr || text[0] == 0) return;  // an empty message wedges the connection
        if (connection_ != nullptr && Say(text)) return;
        // Killed, hung or silent: the embedded voice says this sentence and
        // every later one.
        if (connection_ != nullptr) Drop(false);
        if (fallback_ != nullptr) fallback_->Speak(text, flags, stream_number);
    }

    // The tone stays on the program's own output; it returns once played.
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        if (fallback_ != nullptr) fallback_->Beep(frequency, duration_ms);
    }

    // The library's reader thread reports our messages here.
    static void OnEvent(std::size_t message, std::size_t, SPDNotificationType type);

private:
    // The calls that read the server's settings crash once it has gone,
    // so they are made here only, while every answer has come in time.
    bool Usable() {
        for (SPDNotification kind : {SPD_BEGIN, SPD_END, SPD_CANCEL}) {
            Arm(kReply);
            if (spd_set_notification_on(connection_, kind) != 0) return false;
        }
        Arm(kReply);
        if (spd_set_language(connection_, "en") != 0) return false;
        Arm(kReply);
        char** modules = spd_list_modules(connection_);
        bool real = false;
        for (char** module = modules; module != nullptr && *module != nullptr; ++module)
            real = real || std::strcmp(*module, "dummy") != 0;
        if (modules != nullptr) free_spd_modules(modules);
        return real && !Broken();
    }

    // Cancels what is left of our own speech (no other client's), says the
    // text at the priority that neither cuts the screen reader nor is cut
    // by it, and waits for its end. False when the service failed.
    bool Say(const char16_t* text) {
        const int length = ToUtf8(text, utf8_);
        Arm(kReply);
        if (spd_cancel(connection_) != 0) return false;
        Arm(kReply);
        const int said = spd_say(connection_, SPD_MESSAGE, utf8_);
        if (said <= 0) return false;
        const std::size_t message = static_cast<std::size_t>(said);
        Arm(kQueue);
        if (!WaitFor([&] { return begun_ >= message || ended_ >= message; })) return false;
        Arm(kSlack + kPerChar * length);
        if (!WaitFor([&] { return ended_ >= message; })) return false;
        Disarm();
        return true;
    }

    template <typename Done>
    bool WaitFor(Done done) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return broken_ || done(); });
        return !broken_;
    }

    bool Broken() {
        std::lock_guard<std::mutex> hold(lock_);
        return broken_;
    }

    void Arm(Clock::duration limit) {
        std::lock_guard<std::mutex> hold(lock_);
        deadline_ = Clock::now() + limit;
        armed_ = true;
        changed_.notify_all();
    }

    void Disarm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = false;
    }

    // Sleeps until a deadline is set; while one is, looks at the socket
    // every kCheck, and cuts the connection when the deadline has passed or
    // the server has gone: the call blocked on it then returns with an
    // error, and a dead server is left at once rather than at the deadline.
    void Watch() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!quit_) {
            if (!armed_) {
                changed_.wait(hold);
                continue;
            }
            changed_.wait_until(hold, std::min(deadline_, Clock::now() + kCheck));
            pollfd socket{socket_, POLLRDHUP, 0};
            const bool gone = poll(&socket, 1, 0) == 1 && socket.revents != 0;
            if (armed_ && !quit_ && (gone || Clock::now() >= deadline_)) {
                broken_ = true;
                armed_ = false;
                shutdown(socket_, SHUT_RDWR);
                changed_.notify_all();
            }
        }
    }

    // Ends the connection for good; the server drops what we left queued.
    // Once the server has failed, the library's own close would close its
    // socket a second time (maybe someone else's by then): the connection
    // is left to its reader thread, which ends at the cut stream.
    void Drop(bool healthy) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
            changed_.notify_all();
        }
        watchdog_.join();
        if (healthy)
            spd_close(connection_);
        else
            shutdown(socket_, SHUT_RDWR);
        close(socket_);
        socket_ = -1;
        connection_ = nullptr;
    }

    SPDConnection* connection_ = nullptr;
    int socket_ = -1;  // the connection's socket, to watch and to cut
    Voice* fallback_ = nullptr;
    std::thread watchdog_;
    std::mutex lock_;
    std::condition_variable changed_;
    Clock::time_point deadline_;
    bool armed_ = false, broken_ = false, quit_ = false;
    std::size_t begun_ = 0, ended_ = 0;  // the last of our messages begun, and ended or cancelled
    Utf8Text utf8_ = {};
};

ServiceVoice voice;

void ServiceVoice::OnEvent(std::size_t message, std::size_t, SPDNotificationType type) {
    std::lock_guard<std::mutex> hold(voice.lock_);
    std::size_t& last = type == SPD_EVENT_BEGIN ? voice.begun_ : voice.ended_;
    last = std::max(last, message);
    voice.changed_.notify_all();
}

}  // namespace

Voice* StartSpeechService(Voice* fallback) { return voice.Start(fallback) ? &voice : nullptr; }

}  // namespace voltiphon
