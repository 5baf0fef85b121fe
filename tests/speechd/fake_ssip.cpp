/*
 * Runs a scripted speech server on a Unix socket, in one thread that polls a wake pipe, the
 * listener and the clients. Bytes received are cut into lines, and each line queues timed replies
 * and events, which the same loop sends when they fall due. Connections, queue and message counter
 * belong to that thread alone, so they need no lock. The wake pipe is the way in from outside:
 * Start makes it before the thread, and Kill writes to it, joins the thread, then closes it.
 */
#include "tests/speechd/fake_ssip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace voltiphon::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSaying{200};  // how long a message takes to say
constexpr milliseconds kDying{100};   // from a killed message's begin to the server's death

// What the server sends on one connection, and when.
struct Out {
    // Entries with the same time go out in the order they were queued.
    Clock::time_point at;
    int fd;
    std::string text;  // empty: the server dies
};

struct Connection {
    int fd;
    std::string input;
    bool receiving = false;  // the text of a SPEAK, up to "."
    std::string text;
    // A CANCEL answers each of these with a 703, so an id leaves the list once its end is queued.
    std::vector<int> open;  // its messages not ended yet
};

// Event(701, 3, "BEGIN") gives "701-3", "701-1" and "701 BEGIN", each ended by CR LF; the client
// number is 1 on every connection.
std::string Event(int code, int message, const char* text) {
    const std::string c = std::to_string(code);
    return c + "-" + std::to_string(message) + "\r\n" + c + "-1\r\n" + c + " " + text + "\r\n";
}

// Only the line is folded to upper case, so the prefix must be given in capitals.
bool Starts(const std::string& line, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

// The reply to a command other than SPEAK's and CANCEL's.
std::string Reply(const std::string& line, const std::vector<std::string>& modules) {
    // The first matching prefix wins, so the bare "SET" has to stay below the longer ones or it
    // would answer for them.
    static const std::pair<const char*, const char*> kReplies[] = {
        {"SET SELF CLIENT_NAME", "208 OK CLIENT NAME SET"},
        {"SET SELF NOTIFICATION", "220 OK NOTIFICATION SET"},
        {"SET SELF LANGUAGE", "201 OK LANGUAGE SET"},
        {"SET SELF SSML_MODE", "219 OK SSML MODE SET"},
        {"SET SELF PRIORITY", "202 OK PRIORITY SET"},
        {"SET", "203 OK SET"},
        {"QUIT", "231 HAPPY HACKING"},
    };
    if (Starts(line, "LIST OUTPUT_MODULES")) {
        std::string reply;
        for (const std::string& module : modules) reply += "250-" + module + "\r\n";
        return reply + "250 OK MODULE LIST SENT\r\n";
    }
    for (const auto& [prefix, reply] : kReplies)
        if (Starts(line, prefix)) return std::string(reply) + "\r\n";
    return "300 ERR UNKNOWN COMMAND\r\n";
}

}  // namespace

FakeSsip::FakeSsip(std::string path, std::function<void(const std::string&)> note)
    : path_(std::move(path)), note_(std::move(note)) {}

FakeSsip::~FakeSsip() { Kill(); }

// Throws when the path is too long or the socket cannot be set up; no thread is started then.
void FakeSsip::Start(Script script) {
    Kill();
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // The length must be below the array's size, to leave room for the zero that strcpy adds.
    if (path_.size() >= sizeof name.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(name.sun_path, path_.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails on a path that already exists, even a socket file nobody listens on.
    unlink(path_.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        listen(listener, 8) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen at " + path_);
    // The thread takes over the listener and closes it when it ends.
    thread_ = std::thread(&FakeSsip::Serve, this, std::move(script), listener);
}

// Does nothing without a thread. After a scripted death the thread has ended but is still
// joinable, so the pipe is closed here in that case too. Not to be called from `note_`, which runs
// on the thread being joined.
void FakeSsip::Kill() {
    if (!thread_.joinable()) return;
    const char byte = 'k';
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

void FakeSsip::Serve(Script script, int listener) {
    std::vector<Connection> connections;
    std::vector<Out> outs;  // in the order sent
    int messages = 0;
    bool hung = script.hung;
    const auto send_at = [&](Clock::time_point at, int fd, std::string text) {
        outs.push_back({at, fd, std::move(text)});
        // Stable, because a message's 225 reply and its 701 share one time and the reply must go
        // first.
        std::stable_sort(outs.begin(), outs.end(), [](const Out& a, const Out& b) { return a.at < b.at; });
    };
    const auto handle = [&](Connection& c, const std::string& line) {
        // The delay counts from when the line is handled, so commands that arrive together are
        // answered together, not one delay apart.
        const auto reply_at = Clock::now() + script.delay;
        if (c.receiving) {
            if (line != ".") {
                c.text += (c.text.empty() ? "" : "\n") + line;
                return;
            }
            c.receiving = false;
            note_("SPEAK " + c.text);
            c.text.clear();
            // Indexed before the counter rises: the first message takes fates[0] and gets id 1.
            // The count runs across all connections.
            const Fate fate = static_cast<std::size_t>(messages) < script.fates.size()
                                  ? script.fates[static_cast<std::size_t>(messages)]
                                  : kSpoken;
            const int id = ++messages;
            if (fate == kHangs) {
                hung = true;
                return;
            }
            send_at(reply_at, c.fd, "225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n");
            c.open.push_back(id);
            if (fate == kNeverBegun) return;
            if (fate == kBegunAndEnded || fate == kEndedUnbegun) {
                // One entry means one send, which lets both events reach the client in a single
                // read.
                send_at(reply_at, c.fd,
                        (fate == kBegunAndEnded ? Event(701, id, "BEGIN") : "") + Event(702, id, "END"));
                c.open.pop_back();
                return;
            }
            send_at(reply_at, c.fd, Event(701, id, "BEGIN"));
            if (fate == kBegunNeverEnded) return;
            if (fate == kKilled) {
                // The empty text marks the death; the id stays open, so a CANCEL within those 100
                // ms is still answered with a 703.
                send_at(reply_at + kDying, c.fd, "");
                return;
            }
            send_at(reply_at + kSaying, c.fd,
                    Event(fate == kCut ? 703 : 702, id, fate == kCut ? "CANCELED" : "END"));
            // Its end is already queued, so a later CANCEL must not add a second one.
            c.open.erase(std::find(c.open.begin(), c.open.end(), id));
            return;
        }
        note_(line);
        if (Starts(line, "SPEAK")) {
            c.receiving = true;
            send_at(reply_at, c.fd, "230 OK RECEIVING DATA\r\n");
        } else if (Starts(line, "CANCEL")) {
            send_at(reply_at, c.fd, "213 OK CANCELED\r\n");
            for (int id : c.open) send_at(reply_at, c.fd, Event(703, id, "CANCELED"));
            c.open.clear();
        } else {
            send_at(reply_at, c.fd, Reply(line, script.modules));
        }
    };

    bool dead = false;
    while (!dead) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener, POLLIN, 0}};
        // A hung server still accepts connections but no longer reads from them or sends what is
        // queued.
        if (!hung)
            for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        int timeout = -1;
        // The cast drops the fraction, so one is added to avoid waking early and spinning: 0.4 ms
        // left waits 1 ms, and 5 ms overdue gives -4, raised to 0.
        if (!outs.empty() && !hung)
            timeout = static_cast<int>(std::max<long>(
                0, std::chrono::duration_cast<milliseconds>(outs.front().at - Clock::now()).count() + 1));
        poll(fds.data(), fds.size(), timeout);
        // Kill ends the loop at once; replies still queued are dropped.
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back({fd, "", false, "", {}});
                note_("connected");
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // Looked up by descriptor, since erasing a connection shifts the positions of those
            // after it.
            auto c = std::find_if(connections.begin(), connections.end(),
                                  [&](const Connection& x) { return x.fd == fds[i].fd; });
            char buffer[4096];
            const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
            if (got <= 0) {  // the client left
                close(c->fd);
                // The system may give this descriptor number to the next client, which would then
                // receive the old one's replies.
                outs.erase(
                    std::remove_if(outs.begin(), outs.end(), [&](const Out& o) { return o.fd == c->fd; }),
                    outs.end());
                connections.erase(c);
                continue;
            }
            c->input.append(buffer, static_cast<std::size_t>(got));
            // An incomplete line stays in the buffer for the next read. Lines behind a message
            // that hangs the server are left unhandled.
            for (std::size_t end; !hung && (end = c->input.find("\r\n")) != std::string::npos;) {
                const std::string line = c->input.substr(0, end);
                c->input.erase(0, end + 2);
                handle(*c, line);
            }
        }
        while (!hung && !outs.empty() && outs.front().at <= Clock::now()) {
            const Out out = outs.front();
            outs.erase(outs.begin());
            if (out.text.empty()) {
                dead = true;
                break;
            }
            send(out.fd, out.text.data(), out.text.size(), MSG_NOSIGNAL);
        }
    }
    // Dead or ended: as a killed server, nothing left behind.
    unlink(path_.c_str());
    close(listener);
    for (const Connection& c : connections) close(c.fd);
    // Told last, so that whoever hears it finds the socket file and the connections already gone.
    if (dead) note_("killed");
}

}  // namespace voltiphon::test
