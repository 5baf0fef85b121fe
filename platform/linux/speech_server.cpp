#include "platform/linux/speech_server.h"

#include <dirent.h>
#include <fcntl.h>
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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace voltiphon {

bool StopCue::Came() const {
    pollfd cue{fd, POLLIN, 0};
    return fd >= 0 && ended && poll(&cue, 1, 0) == 1 && ended();
}

namespace {

using Clock = ServerClock;
using std::chrono::milliseconds;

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

// Waits for the socket to become ready for `events`, until `deadline` or
// until `stop` comes.
bool Ready(int fd, short events, Clock::time_point deadline, const StopCue& stop) {
    for (;;) {
        pollfd wanted[2] = {{fd, events, 0}, {stop.fd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(wanted, 2, static_cast<int>(left)) < 0) return false;
        if ((wanted[0].revents & events) != 0) return true;
        if (wanted[1].revents != 0 && stop.Came()) return false;
    }
}

}  // namespace

Answer Answers(const SPDConnectionAddress& address, milliseconds reply_bound, const StopCue& stop) {
    const auto deadline = Clock::now() + reply_bound;
    const int fd = Dial(address);
    if (fd < 0) return kNobody;
    int error = 0;
    socklen_t size = sizeof error;
    const char quit[] = "QUIT\r\n";
    char reply[64] = "";
    Answer answer = kNobody;
    if (Ready(fd, POLLOUT, deadline, stop) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0 && send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL) == sizeof quit - 1)
        answer = stop.Came()                                                   ? kNobody
                 : !Ready(fd, POLLIN, deadline, stop)                          ? kHung
                 : recv(fd, reply, sizeof reply - 1, 0) > 0 && reply[0] == '2' ? kAnswered
                                                                               : kNobody;
    close(fd);
    return answer;
}

namespace {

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

}  // namespace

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

namespace {

// The user's systemd runs the program in a unit of its own (a service
// below user@UID.service), which a server started from it would join:
// the unit's stop would then wait for the server too, and after the
// package's removal (when systemd has forgotten the unit's KillMode) a
// server that hangs at its end would hold the stop for its whole timeout.
bool UnderUserUnit() {
    const std::string cgroup = ReadSmall("/proc/self/cgroup");
    const std::size_t line = cgroup.find("0::/");
    if (line == std::string::npos) return false;
    const std::string path = cgroup.substr(line + 3, cgroup.find('\n', line) - line - 3);
    const std::string unit = path.substr(path.rfind('/') + 1);
    return path.find("/user@") != std::string::npos && unit.rfind("user@", 0) != 0 && unit.size() > 8 &&
           unit.compare(unit.size() - 8, 8, ".service") == 0;
}

// What puts a command in a scope of its own under the user's systemd.
constexpr const char* kScopeRunner = "/usr/bin/systemd-run";

// The server that a start of ours left running, which has left the
// start's process group: the user's process, other than the start
// itself, whose command line ends with the start's arguments (the
// address among them), as the server keeps them.
pid_t FindServer(const std::string& arguments, pid_t start) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return -1;
    pid_t found = -1;
    for (dirent* entry; found < 0 && (entry = readdir(processes)) != nullptr;) {
        struct stat owner;
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || stat(folder.c_str(), &owner) != 0 ||
            owner.st_uid != getuid() || std::atoi(entry->d_name) == start)
            continue;
        const std::string command = ReadSmall(folder + "/cmdline");
        if (command.size() > arguments.size() &&
            command.compare(command.size() - arguments.size(), arguments.size(), arguments) == 0)
            found = std::atoi(entry->d_name);
    }
    closedir(processes);
    return found;
}

}  // namespace

Start Spawn(const char* server, const SPDConnectionAddress& address, Clock::time_point deadline,
            const StopCue& stop, StartedServer& started) {
    started = {};
    if (!OnThisMachine(address)) return kNotStarted;
    std::vector<std::string> args = {server, "--spawn", "--communication-method"};
    if (address.method == SPD_METHOD_UNIX_SOCKET)
        args.insert(args.end(), {"unix_socket", "--socket-path", address.unix_socket_name});
    else
        args.insert(args.end(), {"inet_socket", "--port", std::to_string(address.inet_socket_port)});
    std::string arguments;  // as /proc shows them: each after a zero, and the last ended by one
    for (std::size_t i = 1; i < args.size(); ++i) arguments += '\0' + args[i];
    arguments += '\0';
    const bool scoped = UnderUserUnit() && access(kScopeRunner, X_OK) == 0;
    if (scoped) args.insert(args.begin(), {kScopeRunner, "--user", "--scope", "--quiet", "--collect", "--"});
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
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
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
    bool exited = false, open = true, stopped = false;
    while (!exited && !stopped) {
        pollfd wanted[3] = {{ended, POLLIN, 0}, {open ? errors[0] : -1, POLLIN, 0}, {stop.fd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(wanted, 3, static_cast<int>(left)) < 0) break;
        exited = wanted[0].revents != 0;
        if (wanted[1].revents != 0) open = read_said();
        stopped = !exited && wanted[2].revents != 0 && stop.Came();
    }
    if (open) read_said();
    close(errors[0]);
    close(ended);
    if (!exited) kill(-pid, SIGKILL);  // with the output modules it has started
    int status = 0;
    waitpid(pid, &status, 0);
    if (stopped) return kNotStarted;
    if (!exited) return kStartHung;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        started = {pid, FindServer(arguments, pid)};
        return kStarted;
    }
    return said.find("already running") != std::string::npos ? kStarting : kNotStarted;
}

void EndStartedServer(StartedServer& started) {
    if (started.server > 0) kill(-started.server, SIGKILL);  // the leader of a session of its own
    if (started.server > 0) kill(started.server, SIGKILL);
    if (started.group > 0) kill(-started.group, SIGKILL);
    started = {};
}

}  // namespace voltiphon
