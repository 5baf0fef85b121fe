/*
 * Puts a writable tmpfs over the power supply folder and fills it with attribute files.
 * MountSimulatedSupplies has to succeed first: the other two functions work on whatever is at
 * kSupplies, which without the mount is the machine's own sysfs.
 */
#include "tests/linux/simulated_supplies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace voltiphon::test {

bool MountSimulatedSupplies(std::string& why) {
    // Each step runs only if the one before succeeded, so errno still belongs to the step named in
    // why. Making / private before the tmpfs is mounted keeps that mount from propagating to the
    // host's namespace.
    if (unshare(CLONE_NEWNS) != 0)
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        why = std::string("making / private: ") + std::strerror(errno);
    else if (mkdir(kSupplies, 0755) != 0 && errno != EEXIST)
        why = std::string("mkdir /sys/class/power_supply: ") + std::strerror(errno);
    else if (mount("voltiphon-test", kSupplies, "tmpfs", 0, "mode=0755") != 0)
        why = std::string("tmpfs over /sys/class/power_supply: ") + std::strerror(errno);
    else
        return true;
    return false;
}

void WriteSupplies(const Writes& writes) {
    for (const auto& [file, value] : writes) {
        const std::string path = std::string(kSupplies) + "/" + file;
        const std::string text = std::string(value) + "\n";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        // Going from "100\n" to "99\n" leaves "99\n\n" after the write; cutting to 3 bytes drops
        // the old tail.
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
        close(fd);
    }
}

void ClearSupplies() {
    for (const auto& entry : std::filesystem::directory_iterator(kSupplies))
        std::filesystem::remove_all(entry);
}

}  // namespace voltiphon::test
