#include "platform/linux/speech_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/journal.h"
#include "platform/linux/utf8.h"
#include "platform/linux/watchdog.h"

namespace voltiphon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the service is sent to learn when we have the floor, before the
// text that follows the tone: a blank, which every module says as
// nothing, in plain text, as no markup is said alike by every module.
constexpr const char* kPlaceholder = " ";
// The pause between the tone and its text, so that the two are heard
// apart even where the module starts speaking at once (flite does).
constexpr milliseconds kAfterTone{60};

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

enum Answer { kNobody, kHung, kAnswered };

// Whether a server at the address answers an SSIP command in time, so
// that spd_open2 cannot hang. QUIT is answered and changes nothing. A
// missing socket or one that refuses costs nothing; only one that accepts
// and then says nothing makes the caller wait, `reply_bound` at most.
Answer Answers(const SPDConnectionAddress& address, milliseconds reply_bound) {
    const auto deadline = Clock::now() + reply_bound;
    const int fd = Dial(address);
    if (fd < 0) return kNobody;
    int error = 0;
    socklen_t size = sizeof error;
    const char quit[] = "QUIT\r\n";
    char reply[64] = "";
    Answer answer = kNobody;
    if (Ready(fd, POLLOUT, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0 && send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL) == sizeof quit - 1)
        answer = !Ready(fd, POLLIN, deadline)                                  ? kHung
                 : recv(fd, reply, sizeof reply - 1, 0) > 0 && reply[0] == '2' ? kAnswered
                                                                               : kNobody;
    close(fd);
    return answer;
}

// A small file of /proc, whole.
std::string ReadSmall(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; text.size() < 65536 && (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// Whether the address is this machine's: the service is started only here.
bool OnThisMachine(const SPDConnectionAddress& address) {
    if (address.method == SPD_METHOD_UNIX_SOCKET) return address.unix_socket_name != nullptr;
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (address.inet_socket_host == nullptr ||
        getaddrinfo(address.inet_socket_host, nullptr, &hints, &found) != 0)
        return false;
    bool here = true;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            here = here && (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
        else
            here = here && a->ai_family == AF_INET6 &&
                   IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    }
    freeaddrinfo(found);
    return here;
}

// Whether Orca, the screen reader, runs for the user with the program's
// runtime folder (where speech-dispatcher keeps the lock that lets one
// server start per folder).
bool ScreenReaderRuns() {
    const char* mine = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = std::string("XDG_RUNTIME_DIR=") + (mine != nullptr ? mine : "");
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return false;
    bool found = false;
    for (dirent* entry; !found && (entry = readdir(processes)) != nullptr;) {
        struct stat owner;
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || stat(folder.c_str(), &owner) != 0 ||
            owner.st_uid != getuid())
            continue;
        // "orca", or "python3 /usr/bin/orca" as it runs from its start.
        const std::string command = ReadSmall(folder + "/cmdline");
        const std::size_t second = command.find('\0') + 1;
        bool orca = false;
        for (const std::string& arg :
             {command.substr(0, second - 1), second < command.size()
                                                 ? command.substr(second, command.find('\0', second) - second)
                                                 : std::string()})
            orca = orca || arg == "orca" || (arg.size() > 5 && arg.compare(arg.size() - 5, 5, "/orca") == 0);
        if (!orca) continue;
        const std::string environment = ReadSmall(folder + "/environ");
        const std::size_t at = environment.find("XDG_RUNTIME_DIR=");
        const std::string theirs = at == std::string::npos
                                       ? "XDG_RUNTIME_DIR="
                                       : environment.substr(at, environment.find('\0', at) - at);
        found = (at == 0 || at == std::string::npos || environment[at - 1] == '\0') && theirs == runtime;
    }
    closedir(processes);
    return found;
}

enum Start { kNotStarted, kStarted, kStarting, kStartHung };

// Runs `server --spawn` for the address, with the arguments libspeechd
// gives it, and waits until `deadline` for it to end: it ends once its
// server listens (kStarted), at once where another client's start holds
// the server's lock (kStarting: that server listens soon), and with a
// reason where it may not start one (kNotStarted). One still running at
// the deadline is killed, with the output modules it has started
// (kStartHung). The server gets the program's environment, and none of
// its descriptors or blocked signals.
Start Spawn(const char* server, const SPDConnectionAddress& address, Clock::time_point deadline) {
    if (!OnThisMachine(address)) return kNotStarted;
    std::vector<std::string> args = {server, "--spawn", "--communication-method"};
    if (address.method == SPD_METHOD_UNIX_SOCKET)
        args.insert(args.end(), {"unix_socket", "--socket-path", address.unix_socket_name});
    else
        args.insert(args.end(), {"inet_socket", "--port", std::to_string(address.inet_socket_port)});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int errors[2];
    if (pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) return kNotStarted;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);  // so that what it started ends with it
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, server, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(errors[1]);
    const int ended = failed != 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (failed != 0 || ended < 0) {
        if (failed == 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(errors[0]);
        return kNotStarted;
    }
    // Its words, read as they come (the pipe must not fill), until it ends.
    std::string said;
    const auto read_said = [&] {
        char buffer[512];
        ssize_t got;
        while ((got = read(errors[0], buffer, sizeof buffer)) > 0)
            if (said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
        return got != 0;  // 0: its end, as every copy of it has been closed
    };
    bool exited = false, open = true;
    while (!exited) {
        pollfd wanted[2] = {{ended, POLLIN, 0}, {open ? errors[0] : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(wanted, 2, static_cast<int>(left)) < 0) break;
        exited = wanted[0].revents != 0;
        if (wanted[1].revents != 0) open = read_said();
    }
    if (open) read_said();
    close(errors[0]);
    close(ended);
    if (!exited) kill(-pid, SIGKILL);  // with the output modules it has started
    int status = 0;
    waitpid(pid, &status, 0);
    if (!exited) return kStartHung;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kStarted;
    return said.find("already running") != std::string::npos ? kStarting : kNotStarted;
}

// The sentence's words only: a line break (the greeting ends with one)
// makes the service mark the text, which some modules cannot say.
void ToWords(char* text) {
    char* end = text;
    for (char* c = text; *c != 0; ++c) {
        if (*c == '\n' || *c == '\r') *c = ' ';
        if (*c != ' ') end = c + 1;
    }
    *end = 0;
}

// The address as SPEECHD_ADDRESS writes it, for the journal.
std::string AddressText(const SPDConnectionAddress& address) {
    if (address.method == SPD_METHOD_UNIX_SOCKET)
        return std::string("unix_socket:") +
               (address.unix_socket_name != nullptr ? address.unix_socket_name : "");
    return std::string("inet_socket:") +
           (address.inet_socket_host != nullptr ? address.inet_socket_host : "") + ":" +
           std::to_string(address.inet_socket_port);
}

class ServiceVoice final : public Voice {
public:
    bool Start(AudioOutput& output, Voice* fallback, const ServiceBounds& bounds, const std::string& language,
               const char* server) {
        server_ = server;
        output_ = &output;
        fallback_ = fallback;
        bounds_ = bounds;
        language_ = language;
        if (Connect()) return true;
        Journal("speaking with the embedded voice: no speech service answers at ");
        return fallback_ != nullptr;
    }

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        if (text == nullptr || text[0] == 0) return;  // an empty message wedges the connection
        if (Connect()) {
            if (Say(text)) {
                tone_.due = false;  // given up with its text, if it was
                return;
            }
            // Killed, hung or gone: the embedded voice says this sentence.
            // A server that hung is not tried again for a while.
            if (watchdog_.Broken() && !watchdog_.PeerGone()) hung_at_ = Clock::now();
            Drop();
            Journal("speaking with the embedded voice: the speech service stopped answering at ");
        }
        PlayDueTone();
        if (fallback_ != nullptr) fallback_->Speak(text, flags, stream_number);
    }

    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        tone_ = {true, frequency, duration_ms};
        if (!Connect()) PlayDueTone();
    }

    bool Connected() const { return connection_ != nullptr; }

    // The library's reader thread reports our messages here.
    static void OnEvent(std::size_t message, std::size_t, SPDNotificationType type);

private:
    // Connects when not connected and a server answers at the address
    // (looked up afresh, as the service may have come or moved), or one
    // started there now does, and it speaks through a real module.
    bool Connect() {
        if (connection_ != nullptr) return true;
        if (hung_at_ && Clock::now() - *hung_at_ < bounds_.hung_retry) return false;
        char* error = nullptr;
        SPDConnectionAddress* address = spd_get_default_address(&error);
        std::free(error);
        if (address == nullptr) return false;
        address_ = AddressText(*address);
        Answer answer = Answers(*address, bounds_.reply);
        if (answer == kNobody && (!refused_at_ || Clock::now() - *refused_at_ >= bounds_.hung_retry))
            answer = StartServer(*address);
        hung_at_.reset();
        if (answer == kHung) hung_at_ = Clock::now();
        if (answer == kAnswered) {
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
        watchdog_.Start(socket_);
        // A new server counts its messages from 1 again.
        watchdog_.Update([&] { begun_ = ended_ = cancelled_ = 0; });
        connection_->callback_begin = connection_->callback_end = connection_->callback_cancel = OnEvent;
        if (!Usable()) {
            // Given up as one that failed to answer: a server with no voice
            // but the dummy module would otherwise be connected to, and
            // left again, at every sentence. One that went away meanwhile
            // is looked for again at the next sentence.
            if (!watchdog_.PeerGone()) hung_at_ = Clock::now();
            Drop();
            return false;
        }
        watchdog_.Disarm();
        Journal("speaking through the speech service at ");
        return true;
    }

    // Starts the user's server at the address as its clients do, and waits
    // for it to answer; all within `bounds_.reply`, each stage a server
    // that hung when it passes.
    Answer StartServer(const SPDConnectionAddress& address) {
        // Orca starts the service as it starts, and where its start finds
        // another's under way it gives up speaking for good (its library
        // takes the server's "already running" for a failure): so while
        // it runs and no server answers, its server is waited for first.
        if (ScreenReaderRuns()) {
            const Answer answer = AwaitServer(address, Clock::now() + bounds_.reply);
            if (answer != kNobody) return answer;
        }
        const auto deadline = Clock::now() + bounds_.reply;
        refused_at_.reset();
        switch (Spawn(server_, address, deadline)) {
            case kNotStarted:
                // Refused, or not to be had: another client's server is
                // looked for at each sentence, and the start made again
                // only after a while, as it costs a process.
                refused_at_ = Clock::now();
                return kNobody;
            case kStartHung: return kHung;
            case kStarted: return Answers(address, bounds_.reply);
            case kStarting: break;
        }
        // Another client (the screen reader) is starting it: its server
        // listens once it has read its settings.
        const Answer answer = AwaitServer(address, deadline);
        return answer == kNobody ? kHung : answer;
    }

    // Looks for a server at the address until one answers or `deadline`.
    Answer AwaitServer(const SPDConnectionAddress& address, Clock::time_point deadline) {
        for (;;) {
            const Answer answer = Answers(address, bounds_.reply);
            if (answer != kNobody || Clock::now() >= deadline) return answer;
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    // Says how it speaks now, when that changed; never with a sentence.
    void Journal(const char* how) {
        if (fallback_ != nullptr || connection_ != nullptr)
            JournalVoice(connection_ != nullptr, (how + address_).c_str());
    }

    // The calls that read the server's settings crash once it has gone,
    // so they are made here only, while every answer has come in time.
    bool Usable() {
        for (SPDNotification kind : {SPD_BEGIN, SPD_END, SPD_CANCEL}) {
            watchdog_.Arm(bounds_.reply);
            if (spd_set_notification_on(connection_, kind) != 0) return false;
        }
        watchdog_.Arm(bounds_.reply);
        if (spd_set_language(connection_, language_.c_str()) != 0) return false;
        watchdog_.Arm(bounds_.reply);
        char** modules = spd_list_modules(connection_);
        bool real = false;
        for (char** module = modules; module != nullptr && *module != nullptr; ++module)
            real = real || std::strcmp(*module, "dummy") != 0;
        if (modules != nullptr) free_spd_modules(modules);
        return real && !watchdog_.Broken();
    }

    // Cancels what is left of our own speech (no other client's), says the
    // text at the priority that neither cuts the screen reader nor is cut
    // by it, and waits for its end; says it again once when another cut it
    // off. A due tone first waits for the floor: a blank message of ours,
    // whose beginning means that everyone queued ahead of us has been
    // heard; the tone plays then, and the text is sent once it has
    // sounded, so that it cannot begin under the tone. False when the
    // service failed; true when it spoke the text or the text was given up.
    bool Say(const char16_t* text) {
        ToUtf8(text, utf8_);
        ToWords(utf8_);
        if (utf8_[0] == 0) return true;  // no words, nothing to say
        watchdog_.Arm(bounds_.reply);
        if (spd_cancel(connection_) != 0) return false;
        const auto give_up = Clock::now() + bounds_.sentence;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Outcome outcome = kEnded;
            if (tone_.due) {
                outcome = Utter(kPlaceholder, true, give_up);
                if (outcome == kEnded) {
                    PlayDueTone();  // where the service reported no beginning
                    std::this_thread::sleep_for(kAfterTone);
                }
            }
            if (outcome == kEnded) outcome = Utter(utf8_, false, give_up);
            switch (outcome) {
                case kEnded: return true;
                case kFailed: return false;
                case kCut: continue;
                case kStale:
                    watchdog_.Arm(bounds_.reply);
                    if (spd_cancel(connection_) != 0) return false;
                    watchdog_.Disarm();
                    return true;
            }
        }
        watchdog_.Disarm();
        return true;  // cut off twice: someone wants silence
    }

    enum Outcome { kEnded, kCut, kStale, kFailed };

    // Sends one message of ours and waits for it (see Await).
    Outcome Utter(const char* text, bool lead, Clock::time_point give_up) {
        watchdog_.Arm(bounds_.reply);
        const int said = spd_say(connection_, SPD_MESSAGE, text);
        if (said <= 0) return kFailed;
        return Await(static_cast<std::size_t>(said), lead, give_up);
    }

    // Waits for the message's end while the service answers; with `lead`,
    // plays the tone when the message begins.
    Outcome Await(std::size_t message, bool lead, Clock::time_point give_up) {
        for (;;) {
            const auto now = Clock::now();
            if (now >= give_up) return kStale;
            // The watchdog only looks for a server that has gone.
            watchdog_.Arm(give_up - now + bounds_.reply);
            const auto waited = watchdog_.WaitFor(
                [&] {
                    return ended_ >= message || cancelled_ >= message ||
                           (lead && tone_.due && begun_ >= message);
                },
                std::min<Clock::duration>(bounds_.alive, give_up - now));
            if (waited == Watchdog::kBroken) return kFailed;
            if (waited == Watchdog::kTimedOut) {
                watchdog_.Arm(bounds_.reply);
                if (spd_set_notification_on(connection_, SPD_BEGIN) != 0) return kFailed;
                continue;
            }
            bool ended = false, cut = false;
            watchdog_.Update([&] {
                ended = ended_ >= message;
                cut = !ended && cancelled_ >= message;
            });
            if (ended || cut) {
                watchdog_.Disarm();
                return ended ? kEnded : kCut;
            }
            PlayDueTone();
        }
    }

    void PlayDueTone() {
        if (!tone_.due) return;
        tone_.due = false;
        output_->Tone(tone_.frequency, tone_.duration_ms);
    }

    // Leaves the connection; the server drops what we left queued. The
    // stream is cut first, so that the library's reader thread reads its
    // end, closes it and ends; then the library's close joins that thread
    // (which frees its stack) and frees the connection. Called while that
    // thread still reads, the close would cancel it and close the stream
    // itself, with no lock between the two: at the cut stream both could
    // close it. A thread that has not ended within `reply` is not at the
    // stream's end but waits for us to take a reply nobody asked for (a
    // late one), and there the library's close cancels it cleanly.
    void Drop() {
        watchdog_.Stop();
        shutdown(socket_, SHUT_RDWR);
        const auto deadline = Clock::now() + bounds_.reply;
        while (__atomic_load_n(&connection_->stream, __ATOMIC_ACQUIRE) != nullptr && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        spd_close(connection_);
        close(socket_);
        socket_ = -1;
        connection_ = nullptr;
    }

    struct Tone {
        bool due;
        std::uint32_t frequency, duration_ms;
    };

    ServiceBounds bounds_ = kServiceBounds;
    const char* server_ = kSpeechServer;
    AudioOutput* output_ = nullptr;
    Voice* fallback_ = nullptr;
    std::string language_;
    SPDConnection* connection_ = nullptr;
    int socket_ = -1;  // the connection's socket, to watch and to cut
    Watchdog watchdog_;
    std::string address_ = "(none)";               // the last address looked up
    std::optional<Clock::time_point> hung_at_;     // when a server last failed to answer
    std::optional<Clock::time_point> refused_at_;  // when a start of the service last failed
    Tone tone_ = {false, 0, 0};
    // The last of our messages begun, ended and cancelled, under the watchdog's lock.
    std::size_t begun_ = 0, ended_ = 0, cancelled_ = 0;
    Utf8Text utf8_ = {};
};

ServiceVoice voice;

void ServiceVoice::OnEvent(std::size_t message, std::size_t, SPDNotificationType type) {
    voice.watchdog_.Update([&] {
        std::size_t& last = type == SPD_EVENT_BEGIN ? voice.begun_
                            : type == SPD_EVENT_END ? voice.ended_
                                                    : voice.cancelled_;
        last = std::max(last, message);
    });
}

}  // namespace

Voice* StartSpeechService(AudioOutput& output, Voice* fallback, const ServiceBounds& bounds,
                          const std::string& language, const char* server) {
    return voice.Start(output, fallback, bounds, language, server) ? &voice : nullptr;
}

bool SpeechServiceConnected() { return voice.Connected(); }

}  // namespace voltiphon
