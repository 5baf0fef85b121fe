// Under Wine: Windows' own LCIDToLocaleName names every LCID of each
// translated language as the unit tests' table has it, and the program
// takes each for the table's language. Prints each difference; exits 1 on any.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/voice_language.h"
#include "tests/unit/windows_locales.h"

namespace {

bool LocaleName(std::uint32_t lcid, char* name, int size) {
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    const int length = ::LCIDToLocaleName(lcid, wide, LOCALE_NAME_MAX_LENGTH, 0);
    if (length <= 0 || length > size) return false;
    for (int i = 0; i < length; ++i) name[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    return true;
}

const char* Shown(const char* text) { return text == nullptr ? "(none)" : text; }

}  // namespace

int main() {
    int wrong = 0, count = 0;
    for (const voltiphon::test::WindowsLocale& row : voltiphon::test::kWindowsLocales) {
        ++count;
        char name[LOCALE_NAME_MAX_LENGTH] = "";
        const bool named = LocaleName(row.lcid, name, sizeof name);
        const char* language = voltiphon::LcidLanguage(row.lcid, LocaleName);
        if (!named || std::strcmp(name, row.name) != 0 ||
            std::strcmp(Shown(language), Shown(row.want)) != 0) {
            std::printf("FAIL 0x%x: named %s (the table: %s), taken for %s (the table: %s)\n",
                        static_cast<unsigned>(row.lcid), named ? name : "(none)", row.name, Shown(language),
                        Shown(row.want));
            ++wrong;
        }
    }
    std::printf("%d of %d LCIDs as the table has them\n", count - wrong, count);
    return wrong == 0 ? 0 : 1;
}
