// Every LCID of each translated language, with its locale name as Wine 8's
// LCIDToLocaleName gives it (windows_locale_names checks that under Wine)
// and the language the program takes it for. The unit tests stand these
// names in for Windows'.
#pragma once

#include <cstdint>
#include <ostream>

namespace voltiphon::test {

// Expected results for choosing a translation from a Windows locale, held as constant data with no
// logic beyond a printer for test messages. Each row carries an LCID through two steps: the number
// to a locale name, then the name to a language. A test can therefore feed in the name and compare
// the choice with the last field. The rows sit in two tables of the same type, split by whether
// Wine 8 can name the LCID, so a check run under Wine can use the first alone.
struct WindowsLocale {
    // The low ten bits hold the primary language and the bits above them the sublanguage: 0x80c is
    // 0x0c, French, with sublanguage 2, Belgium.
    std::uint32_t lcid;
    // Not a key: 0x4, 0x804 and 0x7804 all give "zh-CN". The part after the language may be a
    // script, a number or a variant, as in "sr-Latn-RS", "es-419" and "es-ES_tradnl". Never null,
    // since PrintTo streams it.
    const char* name;
    // Spelled as the po file is, so "pt_BR" and not "pt-BR". English is "en" here, not null,
    // though kLanguages has no row for it.
    const char* want;  // null: no translation
};

// The primary language alone does not settle the choice. Under 0x1a, 0x101a is Croatian, 0x141a is
// Bosnian with no translation, and 0x181a is Serbian in Latin script. Chinese goes by region:
// Singapore takes zh_CN, Hong Kong and Macao zh_TW. Nynorsk, "nn-NO", expects null and does not
// fall back to nb.
inline constexpr WindowsLocale kWindowsLocales[] = {
    // Neutral LCIDs: Windows names the language's main country.
    {0x1, "ar-SA", "ar"}, {0x2, "bg-BG", "bg"}, {0x3, "ca-ES", "ca"}, {0x4, "zh-CN", "zh_CN"},
    {0x5, "cs-CZ", "cs"}, {0x6, "da-DK", "da"}, {0x7, "de-DE", "de"}, {0x8, "el-GR", "el"},
    {0x9, "en-US", "en"}, {0xa, "es-ES", "es"}, {0xb, "fi-FI", "fi"}, {0xc, "fr-FR", "fr"},
    {0xd, "he-IL", "he"}, {0xe, "hu-HU", "hu"}, {0x10, "it-IT", "it"}, {0x11, "ja-JP", "ja"},
    {0x12, "ko-KR", "ko"}, {0x13, "nl-NL", "nl"}, {0x14, "nb-NO", "nb"}, {0x15, "pl-PL", "pl"},
    {0x16, "pt-BR", "pt_BR"}, {0x18, "ro-RO", "ro"}, {0x19, "ru-RU", "ru"}, {0x1a, "hr-HR", "hr"},
    {0x1b, "sk-SK", "sk"}, {0x1d, "sv-SE", "sv"}, {0x1e, "th-TH", "th"}, {0x1f, "tr-TR", "tr"},
    {0x21, "id-ID", "id"}, {0x22, "uk-UA", "uk"}, {0x24, "sl-SI", "sl"}, {0x25, "et-EE", "et"},
    {0x26, "lv-LV", "lv"}, {0x27, "lt-LT", "lt"}, {0x29, "fa-IR", "fa"}, {0x2a, "vi-VN", "vi"},
    {0x39, "hi-IN", "hi"},
    {0x401, "ar-SA", "ar"}, {0x402, "bg-BG", "bg"}, {0x403, "ca-ES", "ca"}, {0x404, "zh-TW", "zh_TW"},
    {0x405, "cs-CZ", "cs"}, {0x406, "da-DK", "da"}, {0x407, "de-DE", "de"}, {0x408, "el-GR", "el"},
    {0x409, "en-US", "en"}, {0x40a, "es-ES_tradnl", "es"}, {0x40b, "fi-FI", "fi"}, {0x40c, "fr-FR", "fr"},
    {0x40d, "he-IL", "he"}, {0x40e, "hu-HU", "hu"}, {0x410, "it-IT", "it"}, {0x411, "ja-JP", "ja"},
    {0x412, "ko-KR", "ko"}, {0x413, "nl-NL", "nl"}, {0x414, "nb-NO", "nb"}, {0x415, "pl-PL", "pl"},
    {0x416, "pt-BR", "pt_BR"}, {0x418, "ro-RO", "ro"}, {0x419, "ru-RU", "ru"}, {0x41a, "hr-HR", "hr"},
    {0x41b, "sk-SK", "sk"}, {0x41d, "sv-SE", "sv"}, {0x41e, "th-TH", "th"}, {0x41f, "tr-TR", "tr"},
    {0x421, "id-ID", "id"}, {0x422, "uk-UA", "uk"}, {0x424, "sl-SI", "sl"}, {0x425, "et-EE", "et"},
    {0x426, "lv-LV", "lv"}, {0x427, "lt-LT", "lt"}, {0x429, "fa-IR", "fa"}, {0x42a, "vi-VN", "vi"},
    {0x439, "hi-IN", "hi"},
    {0x801, "ar-IQ", "ar"}, {0x803, "ca-ES-valencia", "ca"}, {0x804, "zh-CN", "zh_CN"}, {0x807, "de-CH", "de"},
    {0x809, "en-GB", "en"}, {0x80a, "es-MX", "es"}, {0x80c, "fr-BE", "fr"}, {0x810, "it-CH", "it"},
    {0x813, "nl-BE", "nl"}, {0x814, "nn-NO", nullptr}, {0x816, "pt-PT", "pt_PT"}, {0x818, "ro-MD", "ro"},
    {0x819, "ru-MD", "ru"}, {0x81d, "sv-FI", "sv"},
    {0xc01, "ar-EG", "ar"}, {0xc04, "zh-HK", "zh_TW"}, {0xc07, "de-AT", "de"}, {0xc0a, "es-ES", "es"},
    {0xc0c, "fr-CA", "fr"},
    {0x1001, "ar-LY", "ar"}, {0x1004, "zh-SG", "zh_CN"}, {0x1007, "de-LU", "de"}, {0x100a, "es-GT", "es"},
    {0x100c, "fr-CH", "fr"}, {0x101a, "hr-BA", "hr"},
    {0x1401, "ar-DZ", "ar"}, {0x1404, "zh-MO", "zh_TW"}, {0x1407, "de-LI", "de"}, {0x140a, "es-CR", "es"},
    {0x140c, "fr-LU", "fr"}, {0x141a, "bs-Latn-BA", nullptr},
    {0x1801, "ar-MA", "ar"}, {0x180a, "es-PA", "es"}, {0x180c, "fr-MC", "fr"}, {0x181a, "sr-Latn-BA", "sr@latin"},
    {0x1c01, "ar-TN", "ar"}, {0x1c0a, "es-DO", "es"}, {0x1c0c, "fr-029", "fr"}, {0x1c1a, "sr-Cyrl-BA", "sr"},
    {0x2001, "ar-OM", "ar"}, {0x200a, "es-VE", "es"}, {0x200c, "fr-RE", "fr"}, {0x201a, "bs-Cyrl-BA", nullptr},
    {0x2401, "ar-YE", "ar"}, {0x240a, "es-CO", "es"}, {0x240c, "fr-CD", "fr"}, {0x241a, "sr-Latn-RS", "sr@latin"},
    {0x2801, "ar-SY", "ar"}, {0x280a, "es-PE", "es"}, {0x280c, "fr-SN", "fr"}, {0x281a, "sr-Cyrl-RS", "sr"},
    {0x2c01, "ar-JO", "ar"}, {0x2c0a, "es-AR", "es"}, {0x2c0c, "fr-CM", "fr"}, {0x2c1a, "sr-Latn-ME", "sr@latin"},
    {0x3001, "ar-LB", "ar"}, {0x300a, "es-EC", "es"}, {0x300c, "fr-CI", "fr"}, {0x301a, "sr-Cyrl-ME", "sr"},
    {0x3401, "ar-KW", "ar"}, {0x340a, "es-CL", "es"}, {0x340c, "fr-ML", "fr"},
    {0x3801, "ar-AE", "ar"}, {0x380a, "es-UY", "es"}, {0x380c, "fr-MA", "fr"},
    {0x3c01, "ar-BH", "ar"}, {0x3c0a, "es-PY", "es"}, {0x3c0c, "fr-HT", "fr"},
    {0x4001, "ar-QA", "ar"}, {0x400a, "es-BO", "es"}, {0x440a, "es-SV", "es"}, {0x480a, "es-HN", "es"},
    {0x4c0a, "es-NI", "es"}, {0x500a, "es-PR", "es"}, {0x540a, "es-US", "es"}, {0x580a, "es-419", "es"},
    {0x5c0a, "es-CU", "es"},
    {0x641a, "bs-Cyrl-BA", nullptr}, {0x681a, "bs-Latn-BA", nullptr}, {0x6c1a, "sr-Cyrl-RS", "sr"},
    {0x701a, "sr-Latn-RS", "sr@latin"}, {0x7804, "zh-CN", "zh_CN"}, {0x7814, "nn-NO", nullptr},
    {0x781a, "bs-Latn-BA", nullptr}, {0x7c04, "zh-HK", "zh_TW"}, {0x7c14, "nb-NO", "nb"},
    {0x7c1a, "sr-Latn-RS", "sr@latin"},
};

// Serbia and Montenegro, which Windows names and Wine 8 does not.
inline constexpr WindowsLocale kWindowsOnlyLocales[] = {
    {0x81a, "sr-Latn-CS", "sr@latin"}, {0xc1a, "sr-Cyrl-CS", "sr"},
};


// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowsLocale; without it a failing row would print as raw bytes. 0x814 prints as "0x814 nn-NO".
// std::hex stays set on a stream, so std::dec is put back for whatever prints next. The want field
// is left out, as it may be null.
inline void PrintTo(const WindowsLocale& c, std::ostream* out) {
    *out << std::hex << "0x" << c.lcid << std::dec << ' ' << c.name;
}

}  // namespace voltiphon::test
