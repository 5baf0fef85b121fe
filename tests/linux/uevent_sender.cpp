/*
 * Gets the kernel to broadcast uevents the tests make up, and installs seccomp filters that make
 * chosen socket calls fail. EnterPrivateNetwork must succeed first: it opens the one socket, kept
 * in `sender`, on which SendUevent sends each message and reads the kernel's answer.
 * SendPowerSupplyUevent formats a text and passes it to SendUevent. RefuseNetlink and FailReceives
 * need none of that state; they hand their rules to Filter.
 */
#include "tests/linux/uevent_sender.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace voltiphon::test {
namespace {

int sender = -1;  // open only in the private namespace

// One write carries the whole text, as the kernel takes an id map in a single write. The reason is
// saved before close, which may change errno.
bool WriteTo(const char* path, const char* text, std::string& why) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    if (!written) why = std::string(path) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return written;
}

// Installs a seccomp filter of `rules`, which see the system call's number
// loaded, behind a check that the calls are x86-64's.
bool Filter(std::initializer_list<sock_filter> rules) {
#if defined(__x86_64__)
    // System call numbers mean other calls under another architecture, so the check comes first: a
    // match jumps over the kill, and then the number is loaded for `rules`.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), rules);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Without privileges, the kernel accepts a filter only once no_new_privs is set, hence the
    // order.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    static_cast<void>(rules);
    return false;
#endif
}

}  // namespace

bool EnterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // Root maps to root; the group map is allowed once setgroups is off.
    if (!WriteTo("/proc/self/uid_map", "0 0 1\n", why) || !WriteTo("/proc/self/setgroups", "deny", why) ||
        !WriteTo("/proc/self/gid_map", "0 0 1\n", why))
        return false;
    // Opened after unshare, so it belongs to the new network namespace. It joins no group, so it
    // receives answers but no broadcasts.
    sender = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (sender < 0) why = std::string("netlink uevent socket: ") + std::strerror(errno);
    return sender >= 0;
}

bool SendUevent(const char* text, std::size_t length) {
    if (sender < 0) return false;
    static char message[NLMSG_SPACE(8192)];
    if (NLMSG_SPACE(length) > sizeof message) return false;
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(length);
    header.nlmsg_type = NLMSG_MIN_TYPE;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    std::memcpy(message, &header, sizeof header);
    std::memcpy(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(message)), text, length);
    sockaddr_nl kernel{};  // port 0, no group: the kernel itself
    kernel.nl_family = AF_NETLINK;
    if (sendto(sender, message, header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    // The acknowledgement: an error message whose code is 0 on success.
    char reply[NLMSG_SPACE(sizeof(nlmsgerr)) + 256];
    // Blocks until the kernel has answered. NLM_F_ACK brings an answer on success too, so each
    // send has one to take off the socket.
    const ssize_t n = recv(sender, reply, sizeof reply, 0);
    const auto* answer = reinterpret_cast<const nlmsghdr*>(reply);
    return n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && answer->nlmsg_type == NLMSG_ERROR &&
           static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error == 0;
}

bool SendPowerSupplyUevent(const char* name, const char* action) {
    char text[512];
    // Each %c with 0 writes the NUL that ends a field. The returned length counts these, where
    // strlen would stop after the header.
    const int length = std::snprintf(text, sizeof text,
                                     "%s@/devices/platform/test/power_supply/%s%cACTION=%s%c"
                                     "DEVPATH=/devices/platform/test/power_supply/%s%c"
                                     "SUBSYSTEM=power_supply%cPOWER_SUPPLY_NAME=%s%c",
                                     action, name, 0, action, 0, name, 0, 0, name, 0);
    return length > 0 && length < static_cast<int>(sizeof text) && SendUevent(text, length);
}

bool RefuseNetlink() {
    // Jumps count the rules to skip: any call but socket skips 3, to the final allow; a family
    // other than AF_NETLINK skips 1, past the EPERM.
    return Filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

bool FailReceives() {
    // On x86-64 glibc's recv is the recvfrom system call, so this rule catches both. An overrun
    // would be ENOBUFS; ENOMEM stays distinct from it.
    return Filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvfrom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

}  // namespace voltiphon::test
