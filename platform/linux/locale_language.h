// Which language the user reads and hears, from the locale's variables,
// by gettext's rules. No OS header: the unit tests run it on any table.
#pragma once

#include <string>

namespace voltiphon {

// The language (as announcer/texts.h names them) for these values of
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG (null when unset). The locale is
// the first of the last three that is set and not empty; under C or POSIX
// (also C.UTF-8) it is English whatever LANGUAGE says. Otherwise the first
// translated language of LANGUAGE's colon-separated list, or English where
// it lists none; without LANGUAGE, the locale's language, English where it
// has no translation.
const char* LocaleLanguage(const char* language, const char* lc_all, const char* lc_messages,
                           const char* lang);

// The language as a language tag, for the speech service and espeak-ng:
// "pt_BR" is "pt-BR", "sr@latin" "sr-Latn".
std::string LanguageTag(const char* language);

}  // namespace voltiphon
