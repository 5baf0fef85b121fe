/*
 * Settles on one session id at construction, subscribes to logind's session changes, and queries
 * that session's state afresh at each Ended call.
 */
#include "platform/linux/session.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace voltiphon {

SessionWatch::SessionWatch() {
    if (sd_pid_get_session(0, &id_) < 0 && sd_uid_get_display(getuid(), &id_) < 0) id_ = nullptr;
    if (id_ == nullptr) return;
    if (sd_login_monitor_new("session", &monitor_) < 0) {
        // The id is kept, yet Fd() stays -1 and Ended() false.
        monitor_ = nullptr;
        return;
    }
    fd_ = sd_login_monitor_get_fd(monitor_);
}

SessionWatch::~SessionWatch() {
    if (monitor_ != nullptr) sd_login_monitor_unref(monitor_);
    std::free(id_);
}

bool SessionWatch::Ended() {
    if (monitor_ == nullptr) return false;
    // Flushed before the query: unflushed, the descriptor stays readable; flushed afterwards, a
    // change in between would be lost.
    sd_login_monitor_flush(monitor_);
    char* state = nullptr;
    const int got = sd_session_get_state(id_, &state);
    // Other errors count as not ended, and leave state unread.
    const bool ended = got == -ENXIO || got == -ENOENT || (got >= 0 && std::strcmp(state, "closing") == 0);
    std::free(state);
    return ended;
}

}  // namespace voltiphon
