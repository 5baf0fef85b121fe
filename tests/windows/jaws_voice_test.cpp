// The JAWS client driven line by line from standard input, on an STA thread
// as the program's: "running" answers "running <0|1>" (JawsRunning),
// "say <UTF-8 text>" answers "said <0|1> <µs the call took>" (JawsSay).
// jaws_voice.py changes JAWS's stand-in between the lines. Cross-built, run
// under Wine.
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/jaws_voice.h"

int main() {
    ::CoInitialize(nullptr);
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strcmp(line, "running") == 0) {
            std::printf("running %d\n", voltiphon::JawsRunning() ? 1 : 0);
        } else if (std::strncmp(line, "say ", 4) == 0) {
            wchar_t text[4096];
            if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line + 4, -1, text, 4096) == 0) return 2;
            LARGE_INTEGER start, end;
            ::QueryPerformanceCounter(&start);
            const bool said = voltiphon::JawsSay(text);
            ::QueryPerformanceCounter(&end);
            std::printf("said %d %lld\n", said ? 1 : 0,
                        (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
        } else {
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
