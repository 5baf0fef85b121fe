/*
 * Tries the candidates from four locale variables through TranslatedLanguage, falling back to
 * kEnglish, and rewrites a language name as a tag.
 */
#include "platform/linux/locale_language.h"

#include <string_view>

#include "announcer/texts.h"

namespace voltiphon {
namespace {

bool Set(const char* value) { return value != nullptr && value[0] != 0; }

}  // namespace

const char* LocaleLanguage(const char* language, const char* lc_all, const char* lc_messages,
                           const char* lang) {
    // With none of the three set, "C" makes the test below return English before LANGUAGE is
    // looked at.
    const char* locale = Set(lc_all) ? lc_all : Set(lc_messages) ? lc_messages : Set(lang) ? lang : "C";
    const std::string_view name = locale;
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return kEnglish;
    if (Set(language)) {
        std::string_view list = language;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // "a:b" tries "a", then "b"; at the last entry colon is npos, so substr takes the
            // whole rest.
            if (const char* found = TranslatedLanguage(list.substr(0, colon))) return found;
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
        return kEnglish;
    }
    const char* found = TranslatedLanguage(name);
    return found != nullptr ? found : kEnglish;
}

// The name must not be null, as a std::string is built from it.
std::string LanguageTag(const char* language) {
    std::string tag = language;
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

}  // namespace voltiphon
