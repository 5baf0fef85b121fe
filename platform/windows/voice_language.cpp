/*
 * Turns Windows language identifiers into languages the program has texts for. VoiceTokenLanguage
 * parses the list entry by entry and passes each valid number to LcidLanguage; the first one with
 * a translation ends the search.
 */
#include "platform/windows/voice_language.h"

#include "announcer/texts.h"

namespace voltiphon {

const char* LcidLanguage(std::uint32_t lcid, LocaleNameOf locale_name) {
    char name[85] = "";  // LOCALE_NAME_MAX_LENGTH
    if (!locale_name(lcid, name, sizeof name)) return nullptr;
    for (char* c = name; *c != 0; ++c)
        if (*c == '-') *c = '_';  // "de-DE" as a locale name: "de_DE"
    return TranslatedLanguage(name);
}

const char* VoiceTokenLanguage(const char16_t* lcids, LocaleNameOf locale_name) {
    for (const char16_t* c = lcids; c != nullptr && *c != 0;) {
        std::uint32_t lcid = 0;
        int digits = 0;
        bool valid = true;
        for (; *c != 0 && *c != u';'; ++c, ++digits) {
            const char16_t d = *c;
            const int value = d >= u'0' && d <= u'9'   ? d - u'0'
                              : d >= u'a' && d <= u'f' ? d - u'a' + 10
                              : d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                       : -1;
            valid = valid && value >= 0;
            // "407" runs through 4 and 64 to 1031; a bad digit adds 0, its entry being refused
            // below.
            lcid = lcid * 16 + static_cast<std::uint32_t>(value < 0 ? 0 : value);
        }
        // Stepping over the separator comes before any `continue`, or a refused entry would loop
        // for ever.
        if (*c == u';') ++c;
        if (!valid || digits == 0 || digits > 8) continue;  // not an LCID
        if (const char* language = LcidLanguage(lcid, locale_name)) return language;
    }
    return kEnglish;
}

}  // namespace voltiphon
