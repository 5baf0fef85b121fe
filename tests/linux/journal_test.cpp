// The journal's lines reach standard error only when it is the stream that
// JOURNAL_STREAM names: each case runs in a child of its own, as the
// program decides that once.
#include "platform/linux/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace voltiphon {
namespace {

enum Stream { kNone, kThisFile, kAnotherFile, kNotANumber };

// What a child writes to its standard error (a file) when JOURNAL_STREAM
// says `stream`, after two voice lines of one kind, one of the other, an
// audio warning and a line too long for one.
std::string Written(Stream stream) {
    char path[] = "/tmp/voltiphon-journal.XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    struct stat file {};
    fstat(fd, &file);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fd, 2);
        char value[64];
        std::snprintf(value, sizeof value, "%llu:%llu", static_cast<unsigned long long>(file.st_dev),
                      static_cast<unsigned long long>(file.st_ino + (stream == kAnotherFile ? 1 : 0)));
        if (stream == kNotANumber) std::snprintf(value, sizeof value, "journal");
        if (stream == kNone)
            unsetenv("JOURNAL_STREAM");
        else
            setenv("JOURNAL_STREAM", value, 1);
        JournalVoice(false, "speaking with the embedded voice");
        JournalVoice(false, "speaking with the embedded voice, again");
        JournalVoice(true, "speaking through the speech service");
        JournalLine(kJournalWarning, "no audio output can be opened: %s", "No such file or directory");
        JournalLine(kJournalInfo, "%s", std::string(600, 'x').c_str());
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

TEST(Journal, WritesItsLinesWithTheirLevelsWhenStandardErrorIsTheJournal) {
    const std::string lines =
        "<6>speaking with the embedded voice\n"
        "<6>speaking through the speech service\n"
        "<4>no audio output can be opened: No such file or directory\n";
    const std::string written = Written(kThisFile);
    ASSERT_EQ(written.substr(0, lines.size()), lines);
    // The long line, whole or cut short, with nothing but its text before its
    // line feed.
    const std::string cut = written.substr(lines.size());
    ASSERT_GE(cut.size(), 500u);
    EXPECT_EQ(cut, "<6>" + std::string(cut.size() - 4, 'x') + "\n");
}

TEST(Journal, WritesNothingWhenStandardErrorIsNotTheJournal) {
    for (Stream stream : {kNone, kAnotherFile, kNotANumber}) EXPECT_EQ(Written(stream), "") << stream;
}

}  // namespace
}  // namespace voltiphon
