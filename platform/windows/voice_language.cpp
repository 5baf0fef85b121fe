#include "platform/windows/voice_language.h"

#include <cstring>
#include <string_view>

#include "announcer/texts.h"

namespace voltiphon {
namespace {

// MessageBoxW's styles, as winuser.h has them.
constexpr std::uint32_t kIconError = 0x10, kRight = 0x80000, kRtlReading = 0x100000;

// The languages written from right to left, as their catalogs name them.
constexpr std::string_view kRightToLeft[] = {"ar", "fa", "he", "ckb", "dv", "ps", "sd", "ug", "ur", "yi"};

// gettext's modifiers for the scripts Windows names in a locale name
// ("sr-Latn-RS" is sr_RS@latin); gettext names no other script, so the
// rest fall back to the language's own catalog.
struct Script {
    std::string_view subtag, modifier;
};
constexpr Script kScripts[] = {{"Latn", "latin"}, {"Cyrl", "cyrillic"}};

// Chinese goes by its script: Traditional in Taiwan, Hong Kong and Macao,
// Simplified in mainland China and Singapore, whose catalogs are zh_TW and
// zh_CN. Windows names the script or the region, or both ("zh-Hant-TW").
struct Chinese {
    std::string_view subtag, locale;
};
constexpr Chinese kChinese[] = {{"Hant", "zh_TW"}, {"TW", "zh_TW"}, {"HK", "zh_TW"}, {"MO", "zh_TW"},
                                {"Hans", "zh_CN"}, {"CN", "zh_CN"}, {"SG", "zh_CN"}};

// Without substr and copy, which may throw: the exe links no exceptions.
std::string_view Before(std::string_view text, std::size_t at) {
    return at == std::string_view::npos ? text : std::string_view(text.data(), at);
}

bool Letters(std::string_view text) {
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return !text.empty();
}

// Appends `text` to the name in `out` (`size` bytes), terminated; false
// where it would not fit.
bool Append(char* out, std::size_t size, std::string_view text) {
    const std::size_t length = std::strlen(out);
    if (size - length <= text.size()) return false;
    std::memcpy(out + length, text.data(), text.size());
    out[length + text.size()] = 0;
    return true;
}

}  // namespace

bool GettextLocaleName(const char* windows_name, char* out, std::size_t size) {
    if (size == 0) return false;
    out[0] = 0;
    std::string_view rest = windows_name;
    // A sort order follows an underscore ("es-ES_tradnl"): not the language's.
    rest = Before(rest, rest.find('_'));
    std::string_view parts[4];
    int count = 0;
    while (count < 4) {
        const std::size_t dash = rest.find('-');
        parts[count++] = Before(rest, dash);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    const std::string_view language = parts[0];
    if (!Letters(language) || language.size() > 3) return false;
    std::string_view script, region, variant;
    // A region by number ("es-419") gettext does not name: left out.
    for (int i = 1; i < count; ++i) {
        const std::string_view part = parts[i];
        if (part.size() == 4 && Letters(part) && script.empty() && region.empty())
            script = part;
        else if (part.size() == 2 && Letters(part) && region.empty())
            region = part;
        else if (part.size() >= 5 && Letters(part) && variant.empty())
            variant = part;  // "ca-ES-valencia": ca_ES@valencia
    }
    if (language == "zh") {
        for (const std::string_view wanted : {script, region})
            for (const Chinese& chinese : kChinese)
                if (!wanted.empty() && wanted == chinese.subtag) return Append(out, size, chinese.locale);
        return Append(out, size, language);
    }
    std::string_view modifier = variant;
    for (const Script& known : kScripts)
        if (modifier.empty() && script == known.subtag) modifier = known.modifier;
    return Append(out, size, language) &&
           (region.empty() || (Append(out, size, "_") && Append(out, size, region))) &&
           (modifier.empty() || (Append(out, size, "@") && Append(out, size, modifier)));
}

const char* LcidLanguage(std::uint32_t lcid, LocaleNameOf locale_name) {
    char name[85] = "";  // LOCALE_NAME_MAX_LENGTH
    char locale[sizeof name] = "";
    if (!locale_name(lcid, name, sizeof name) || !GettextLocaleName(name, locale, sizeof locale))
        return nullptr;
    return TranslatedLanguage(locale);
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

std::uint32_t ErrorBoxStyle(const char* language) {
    std::string_view name = language == nullptr ? "" : language;
    name = Before(name, name.find_first_of("_@"));
    for (const std::string_view right_to_left : kRightToLeft)
        if (name == right_to_left) return kIconError | kRtlReading | kRight;
    return kIconError;
}

}  // namespace voltiphon
