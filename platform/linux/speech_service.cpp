#include "platform/linux/speech_service.h"

#include <fcntl.h>
#include <libspeechd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/journal.h"
#include "platform/linux/speech_server.h"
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
// How often a wait looks whether the program is to end, at most: a
// sentence's waits are on the watchdog's condition, not on a descriptor.
constexpr milliseconds kStopLook{200};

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
               const char* server, StopCue stop) {
        server_ = server;
        stop_ = std::move(stop);
        output_ = &output;
        fallback_ = fallback;
        bounds_ = bounds;
        language_ = language;
        if (Connect()) return true;
        Journal(why_);
        return fallback_ != nullptr;
    }

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        if (text == nullptr || text[0] == 0) return;  // an empty message wedges the connection
        if (Stopping()) return;
        if (Connect()) {
            if (Say(text)) {
                tone_.due = false;  // given up with its text, if it was
                return;
            }
            // Killed, hung or gone: the embedded voice says this sentence.
            // A server that hung is not tried again for a while.
            if (watchdog_.Broken() && !watchdog_.PeerGone()) hung_at_ = Clock::now();
            Drop();
            if (Stopping()) return;
            Journal("speaking with the embedded voice: the speech service stopped answering at ");
        }
        if (Stopping()) return;
        Journal(why_);  // a change only: where the service was left, or left us
        PlayDueTone();
        if (fallback_ != nullptr) fallback_->Speak(text, flags, stream_number);
    }

    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        if (Stopping()) return;
        tone_ = {true, frequency, duration_ms};
        if (!Connect() && !Stopping()) PlayDueTone();
    }

    bool Connected() const { return connection_ != nullptr; }

    // The library's reader thread reports our messages here.
    static void OnEvent(std::size_t message, std::size_t, SPDNotificationType type);

private:
    // Connects when not connected and a server answers at the address
    // (looked up afresh, as the service may have come or moved), or one
    // started there now does, and it speaks through a real module.
    bool Connect() {
        // A connection that the server cut since the last sentence (it was
        // killed, or ended) is left now, so that the service is looked for
        // afresh for this one rather than failing it.
        if (connection_ != nullptr && Cut()) Drop();
        if (connection_ != nullptr) return true;
        why_ = "speaking with the embedded voice: no speech service answers at ";
        if (Stopping()) return false;
        if (hung_at_ && Clock::now() - *hung_at_ < bounds_.hung_retry) return false;
        char* error = nullptr;
        SPDConnectionAddress* address = spd_get_default_address(&error);
        std::free(error);
        if (address == nullptr) return false;
        address_ = AddressText(*address);
        Answer answer = Answers(*address, bounds_.reply, stop_);
        if (answer == kNobody && !Stopping() &&
            (!refused_at_ || Clock::now() - *refused_at_ >= bounds_.hung_retry))
            answer = StartServer(*address);
        hung_at_.reset();
        if (answer == kHung) hung_at_ = Clock::now();
        if (answer == kAnswered) {
            error = nullptr;
            connection_ = spd_open2("voltiphon", "main", nullptr, SPD_MODE_THREADED, address, 0, &error);
            std::free(error);
        }
        SPDConnectionAddress__free(address);
        if (connection_ == nullptr) {
            GiveUpStarted();
            return false;
        }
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
            GiveUpStarted();
            return false;
        }
        if (started_.group > 0 && !Plays()) {
            // Ours, and it cannot play (its audio output failed): it would
            // keep every sentence for the whole sentence bound, and hang
            // when asked to end. Ended now, as a start that failed. (When
            // the program is to end, the connection is left as it is: the
            // library would wait for the reply to our last word.)
            if (Stopping()) return false;
            Drop();
            GiveUpStarted();
            if (!Stopping()) refused_at_ = Clock::now();
            why_ = "speaking with the embedded voice: the speech service it started played nothing at ";
            return false;
        }
        started_ = {};  // in use: the user's from now on, as any other client's
        watchdog_.Disarm();
        Journal("speaking through the speech service at ");
        return true;
    }

    // Whether the server plays: it begins and ends a blank of ours within
    // the reply bound.
    bool Plays() {
        watchdog_.Arm(bounds_.reply);
        const int said = spd_say(connection_, SPD_MESSAGE, kPlaceholder);
        if (said <= 0) return false;
        std::size_t message = static_cast<std::size_t>(said);
        const auto deadline = Clock::now() + bounds_.reply;
        while (!Stopping() && Clock::now() < deadline) {
            bool played = false, cut = false;
            const auto waited = watchdog_.WaitFor(
                [&] {
                    played = begun_ >= message && ended_ >= message;
                    cut = !played && cancelled_ >= message;
                    return played || cut;
                },
                std::min<Clock::duration>(kStopLook, deadline - Clock::now()));
            if (waited == Watchdog::kBroken) return false;
            if (played) return true;
            if (cut) {
                // Another client's cancel of all: that shows nothing; again.
                watchdog_.Arm(bounds_.reply);
                const int again = spd_say(connection_, SPD_MESSAGE, kPlaceholder);
                if (again <= 0) return false;
                message = static_cast<std::size_t>(again);
            }
        }
        return false;
    }

    // A server the program started and does not use is ended, so that
    // nothing of it is left.
    void GiveUpStarted() { EndStartedServer(started_); }

    // Whether the server has cut the connection since it was last used.
    bool Cut() const {
        pollfd socket{socket_, POLLRDHUP, 0};
        return poll(&socket, 1, 0) == 1 && socket.revents != 0;
    }

    // Whether the program is to end: looked at in every wait, and once it
    // has come, nothing more is said.
    bool Stopping() {
        if (!stopping_ && stop_.Came()) {
            stopping_ = true;
            // Our queued speech would be said after we have gone: cancelled
            // without waiting for the reply, on a connection we leave anyway.
            static const char cancel[] = "CANCEL self\r\n";
            if (socket_ >= 0) (void)!send(socket_, cancel, sizeof cancel - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            GiveUpStarted();
        }
        return stopping_;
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
            if (answer != kNobody || Stopping()) return answer;
        }
        const auto deadline = Clock::now() + bounds_.reply;
        refused_at_.reset();
        switch (Spawn(server_, address, deadline, stop_, started_)) {
            case kNotStarted:
                // Refused, or not to be had: another client's server is
                // looked for at each sentence, and the start made again
                // only after a while, as it costs a process.
                refused_at_ = Clock::now();
                return kNobody;
            case kStartHung: return kHung;
            case kStarted: return Answers(address, bounds_.reply, stop_);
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
            const Answer answer = Answers(address, bounds_.reply, stop_);
            if (answer != kNobody || Clock::now() >= deadline || Stopping()) return answer;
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
                case kEnded:
                case kStopped: return true;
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

    enum Outcome { kEnded, kCut, kStale, kFailed, kStopped };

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
        auto ask = Clock::now() + bounds_.alive;
        for (;;) {
            const auto now = Clock::now();
            if (Stopping()) return kStopped;
            if (now >= give_up) return kStale;
            // The watchdog only looks for a server that has gone.
            watchdog_.Arm(give_up - now + bounds_.reply);
            const auto waited = watchdog_.WaitFor(
                [&] {
                    return ended_ >= message || cancelled_ >= message ||
                           (lead && tone_.due && begun_ >= message);
                },
                std::min<Clock::duration>({ask - now, give_up - now, kStopLook}));
            if (waited == Watchdog::kBroken) return kFailed;
            if (waited == Watchdog::kTimedOut) {
                if (Clock::now() < ask) continue;
                ask = Clock::now() + bounds_.alive;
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
    const char* why_ = "";                         // why the service is not used, for the journal
    std::optional<Clock::time_point> hung_at_;     // when a server last failed to answer
    std::optional<Clock::time_point> refused_at_;  // when a start of the service last failed
    StartedServer started_;                        // a server we started, until it is in use
    StopCue stop_;
    bool stopping_ = false;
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
                          const std::string& language, const char* server, StopCue stop) {
    return voice.Start(output, fallback, bounds, language, server, std::move(stop)) ? &voice : nullptr;
}

bool SpeechServiceConnected() { return voice.Connected(); }

}  // namespace voltiphon
