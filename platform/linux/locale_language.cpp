#include "platform/linux/locale_language.h"

#include <string_view>

#include "announcer/texts.h"

namespace voltiphon {
namespace {

bool Set(const char* value) { return value != nullptr && value[0] != 0; }

// The languages whose tag is not their catalog's name with "-" for "_"
// ("pt_BR" is "pt-BR", "zh_TW" "zh-TW", which speech-dispatcher's modules
// and espeak-ng take for their Portuguese of Brazil and their Mandarin). A
// script is a subtag of its own where gettext has a modifier.
struct Tag {
    std::string_view language, tag;
};
constexpr Tag kTags[] = {
    {"sr@latin", "sr-Latn"},  // espeak-ng's Serbian voice reads either script
};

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

std::string LanguageTag(const char* language) {
    for (const Tag& known : kTags)
        if (known.language == language) return std::string(known.tag);
    std::string tag = language;
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

}  // namespace voltiphon
