// The texts in the listener's language. The English texts are the ids:
// each translation (po/<language>.po) maps them to its own, and a text a
// language does not translate stays English. po/voltiphon.pot lists the
// ids, as xgettext finds them at the calls of Translate and TextId.
#pragma once

#include <string_view>

namespace voltiphon {

// A language is named as its po file is ("de", "pt_BR"); English is "en".
constexpr const char* kEnglish = "en";

// Marks an English text that is translated where it is shown, for xgettext.
constexpr const char* TextId(const char* english) { return english; }

// The text in `language`, in UTF-8: its translation, or `english` itself.
std::string_view Translate(const char* language, const char* english);

// The translation of an English text, in UTF-8, or a null view where there
// is none (English, or a text the language leaves untranslated).
std::string_view Translation(const char* language, const char* english);

// The language that a locale name asks for ("de_DE.UTF-8" gives "de",
// "pt_BR" "pt_BR", "zh_CN.GB2312" "zh_CN", "sr_RS@latin" "sr@latin"), by
// gettext's rules: ll_CC@mod, ll_CC, ll@mod, ll, the codeset ignored; "no"
// is Norwegian Bokmål, "nb", as glibc's locale aliases have it. English for
// English, and null where none is translated ("qaa_ZZ", "C", "").
const char* TranslatedLanguage(std::string_view locale);

}  // namespace voltiphon
