// Every translation the programs carry, with the language tag that the
// speech service and espeak-ng are told for it, and whether its boxes read
// from right to left. A po file added without a row here fails the tests
// that read the table, which then name it.
#pragma once

namespace voltiphon::test {

struct LanguageRow {
    const char* language;  // as its po file is named
    const char* tag;       // LanguageTag's
    bool right_to_left;
};

constexpr LanguageRow kLanguages[] = {
    {"ar", "ar", true},        {"bg", "bg", false},     {"ca", "ca", false},
    {"cs", "cs", false},       {"da", "da", false},     {"de", "de", false},
    {"el", "el", false},       {"es", "es", false},     {"et", "et", false},
    {"fa", "fa", true},        {"fi", "fi", false},     {"fr", "fr", false},
    {"he", "he", true},        {"hi", "hi", false},     {"hr", "hr", false},
    {"hu", "hu", false},       {"id", "id", false},     {"it", "it", false},
    {"ja", "ja", false},       {"ko", "ko", false},     {"lt", "lt", false},
    {"lv", "lv", false},       {"nb", "nb", false},     {"nl", "nl", false},
    {"pl", "pl", false},       {"pt_BR", "pt-BR", false}, {"pt_PT", "pt-PT", false},
    {"ro", "ro", false},       {"ru", "ru", false},     {"sk", "sk", false},
    {"sl", "sl", false},       {"sr", "sr", false},     {"sr@latin", "sr-Latn", false},
    {"sv", "sv", false},       {"th", "th", false},     {"tr", "tr", false},
    {"uk", "uk", false},       {"vi", "vi", false},     {"zh_CN", "zh-CN", false},
    {"zh_TW", "zh-TW", false},
};

}  // namespace voltiphon::test
