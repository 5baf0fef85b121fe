#include "platform/linux/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace voltiphon {
namespace {

// Whether standard error is still the stream systemd opened to the journal
// (not a terminal or file that a child of the unit was given instead).
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat error {};
    return stream != nullptr && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           fstat(2, &error) == 0 && error.st_dev == device && error.st_ino == inode;
}

}  // namespace

void JournalLine(JournalLevel level, const char* format, ...) {
    static const bool journal = StderrIsJournal();
    if (!journal) return;
    char line[512];
    int length = std::snprintf(line, sizeof line, "<%d>", level);
    va_list arguments;
    va_start(arguments, format);
    const int text = std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
    va_end(arguments);
    if (text < 0) return;
    length += std::min<int>(text, sizeof line - length - 2);
    line[length++] = '\n';
    // One write, so that the line is one record.
    if (write(2, line, static_cast<std::size_t>(length)) < 0) return;
}

void JournalVoice(bool through_service, const char* line) {
    static int last = -1;
    if (last == static_cast<int>(through_service)) return;
    last = through_service;
    JournalLine(kJournalInfo, "%s", line);
}

}  // namespace voltiphon
