#include "announcer/texts.h"

#include <cstring>

#include "announcer/mo_catalog.h"
#include "announcer/translations.h"

namespace voltiphon {
namespace {

// The parts of a locale name language_TERRITORY.codeset@modifier.
struct LocaleName {
    // Views into the parsed name, valid only as long as its characters are; a part the name lacks
    // is empty.
    std::string_view language, territory, modifier;
};

// Without substr, which may throw: the Windows exe links no exceptions.
std::string_view Before(std::string_view text, char mark) {
    const std::size_t at = text.find(mark);
    return at == std::string_view::npos ? text : std::string_view(text.data(), at);
}

std::string_view After(std::string_view text, char mark) {
    const std::size_t at = text.find(mark);
    return at == std::string_view::npos ? std::string_view()
                                        : std::string_view(text.data() + at + 1, text.size() - at - 1);
}

// Languages that locales name otherwise than their catalogs: glibc's locale
// aliases make no_NO Norwegian Bokmål (nb_NO), the Norwegian most write, and
// "no" is the old name of its catalogs. Nynorsk (nn) is a language of its own.
struct Alias {
    std::string_view name, language;
};
constexpr Alias kAliases[] = {{"no", "nb"}};

LocaleName Parse(std::string_view name) {
    LocaleName parts;
    parts.modifier = After(name, '@');
    name = Before(Before(name, '@'), '.');
    parts.language = Before(name, '_');
    parts.territory = After(name, '_');
    for (const Alias& alias : kAliases)
        if (parts.language == alias.name) parts.language = alias.language;
    return parts;
}

const Catalog* FindCatalog(const char* language) {
    if (language == nullptr) return nullptr;
    for (const Catalog* catalog = kCatalogs; catalog->language != nullptr; ++catalog)
        if (std::strcmp(catalog->language, language) == 0) return catalog;
    return nullptr;
}

std::string_view Find(const char* language, std::string_view english) {
    const Catalog* catalog = FindCatalog(language);
    // The empty id is the catalog's header, not a text.
    if (catalog == nullptr || english.empty()) return {};
    return MoTranslation(catalog->data, catalog->size, english);
}

}  // namespace

std::string_view Translate(const char* language, const char* english) {
    const std::string_view text = Find(language, english);
    return text.data() != nullptr ? text : std::string_view(english);
}

std::string_view Translation(const char* language, const char* english) { return Find(language, english); }

const char* TranslatedLanguage(std::string_view locale) {
    const LocaleName wanted = Parse(locale);
    if (wanted.language == kEnglish) return kEnglish;
    // From the most to the least specific, as gettext looks for catalogs.
    const bool territory[] = {true, true, false, false};
    const bool modifier[] = {true, false, true, false};
    // For "pt_PT" the two tries with a modifier are skipped; the second wants "pt_PT" and the last
    // a bare "pt", which a "pt_BR" catalog does not satisfy.
    for (int i = 0; i < 4; ++i) {
        if ((territory[i] && wanted.territory.empty()) || (modifier[i] && wanted.modifier.empty())) continue;
        for (const Catalog* catalog = kCatalogs; catalog->language != nullptr; ++catalog) {
            const LocaleName name = Parse(catalog->language);
            if (name.language == wanted.language &&
                name.territory == (territory[i] ? wanted.territory : std::string_view()) &&
                name.modifier == (modifier[i] ? wanted.modifier : std::string_view()))
                return catalog->language;
        }
    }
    return nullptr;
}

}  // namespace voltiphon
