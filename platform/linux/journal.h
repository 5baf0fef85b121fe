// Lines for an administrator, in systemd's journal and nowhere else: how
// the program speaks (through the speech service, at which address, or
// with its embedded voice), when that changes, when no audio output can
// be opened, and when its login session has ended. Written only when
// standard error is the journal's stream (JOURNAL_STREAM names its device
// and inode, as systemd sets it for a unit): on a terminal a screen reader
// would read every line aloud. No line ever holds a sentence it speaks.
#pragma once

namespace voltiphon {

// syslog's levels, which the journal reads from a "<N>" before the line.
enum JournalLevel { kJournalWarning = 4, kJournalInfo = 6 };

// Writes one line (printf's format) when standard error is the journal.
void JournalLine(JournalLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Says how the program speaks now, when that differs from the last time:
// `through_service` tells the two ways apart, `line` says it in full.
void JournalVoice(bool through_service, const char* line);

}  // namespace voltiphon
