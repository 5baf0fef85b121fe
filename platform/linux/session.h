// The login session a copy belongs to, watched through sd-login (logind's,
// or elogind's where systemd is not the init), so that no copy outlives it.
//
// A copy started inside a login session (by a desktop that runs the
// autostart entry itself where no systemd user manager runs, or by hand)
// watches that session. A copy under the user manager belongs to no
// session: it watches the user's graphical session, logind's "display"
// session, as it was when the copy started. The unit stops it with the
// graphical session anyway; the watch also ends a copy whose unit is gone
// (the package removed while it ran). Where logind knows no such session,
// nothing is watched.
#pragma once

struct sd_login_monitor;

namespace voltiphon {

class SessionWatch {
public:
    SessionWatch();
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    // Readable when logind's sessions change; -1 when nothing is watched.
    int Fd() const { return fd_; }
    // The session watched, "" for none.
    const char* Id() const { return id_ != nullptr ? id_ : ""; }
    // Called once Fd() was readable: true once the session is closing (its
    // login has ended, and only processes left behind keep it) or gone.
    bool Ended();

private:
    char* id_ = nullptr;
    sd_login_monitor* monitor_ = nullptr;
    int fd_ = -1;
};

}  // namespace voltiphon
