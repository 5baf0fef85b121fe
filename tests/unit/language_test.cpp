// Which language the program speaks and shows, and the texts in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <cstring>

#include "announcer/announcer.h"
#include "announcer/texts.h"
#include "app/voltiphon.h"
#include "platform/linux/locale_language.h"
#include "platform/windows/voice_language.h"
#include "tests/unit/recording_voice.h"
#include "tests/unit/windows_locales.h"

namespace voltiphon::test {
namespace {

// A language no one will translate: ISO 639 keeps qaa to qtz for local use.
constexpr const char* kUntranslated = "qaa";

// Makes a null result comparable: a std::string cannot be built from null, and two const char* in
// EXPECT_EQ would compare addresses instead of letters. A want spelled as text can then never
// match a null by accident.
std::string Name(const char* language) { return language == nullptr ? "(none)" : language; }

// One environment and the language expected from it. Null is a variable that is not set, "" one
// that is set but empty; the table has cases of both.
struct LocaleCase {
    const char* name;
    // In the order LocaleLanguage takes them. The rows are filled in by position and all have one
    // type, so a swapped pair would still compile and test something else.
    const char *language, *lc_all, *lc_messages, *lang;
    const char* want;
};

// GoogleTest finds this by the argument's type; without it a failure would show the struct as raw
// bytes.
void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class LocaleChoice : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleChoice, FollowsGettextsRules) {
    const LocaleCase& c = GetParam();
    EXPECT_EQ(Name(LocaleLanguage(c.language, c.lc_all, c.lc_messages, c.lang)), c.want);
}

// The first of lc_all, lc_messages and lang that is neither null nor empty is the locale. The
// language list replaces it, except where the locale is C, POSIX or not set. So
// "qaa:qab_CA:fr_CA:de" passes over two untranslated entries and stops at fr_CA, giving "fr"
// before "de" is reached, while "qaa:qab" beside de_DE gives "en": a list with nothing translated
// does not fall back to lang.
const LocaleCase kLocaleCases[] = {
    {"nothing_set", nullptr, nullptr, nullptr, nullptr, "en"},
    {"lang_german", nullptr, nullptr, nullptr, "de_DE.UTF-8", "de"},
    {"lang_english", nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
    {"language_beside_an_english_lang", "de:en", nullptr, nullptr, "en_US.UTF-8", "de"},
    {"language_first_translated_wins", "qaa:qab_CA:fr_CA:de", nullptr, nullptr, "en_GB.UTF-8", "fr"},
    {"language_english_before_german", "en_GB:de", nullptr, nullptr, "de_DE.UTF-8", "en"},
    {"language_none_translated", "qaa:qab", nullptr, nullptr, "de_DE.UTF-8", "en"},
    {"language_empty", "", nullptr, nullptr, "fr_FR.UTF-8", "fr"},
    {"language_under_c", "de", nullptr, nullptr, "C", "en"},
    {"language_under_c_utf8", "de", nullptr, nullptr, "C.UTF-8", "en"},
    {"language_under_posix", "de", "POSIX", nullptr, "de_DE.UTF-8", "en"},
    {"language_with_nothing_else", "de", nullptr, nullptr, nullptr, "en"},
    {"lc_messages_alone", nullptr, nullptr, "pl_PL.UTF-8", nullptr, "pl"},
    {"lc_messages_over_lang", nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "ru"},
    {"lc_all_over_the_rest", nullptr, "it_IT.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "it"},
    {"empty_lc_all_is_unset", nullptr, "", nullptr, "nl_NL.UTF-8", "nl"},
    {"c", nullptr, nullptr, nullptr, "C", "en"},
    {"untranslated", nullptr, nullptr, nullptr, "qaa_ZZ.UTF-8", "en"},
    // Only another territory's is translated: English, by gettext's rules.
    {"territory_needed", nullptr, nullptr, nullptr, "qaa_PT.UTF-8", "en"},
    {"territory_kept", nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt_BR"},
    {"territory_portugal", nullptr, nullptr, nullptr, "pt_PT.UTF-8", "pt_PT"},
    {"territory_elsewhere", nullptr, nullptr, nullptr, "pt_AO.UTF-8", "en"},
    {"chinese_codeset", nullptr, nullptr, nullptr, "zh_CN.GB2312", "zh_CN"},
    {"chinese_taiwan", nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh_TW"},
    {"chinese_taiwan_big5", nullptr, nullptr, nullptr, "zh_TW.BIG5", "zh_TW"},
    // gettext asks for zh_HK, then zh: Hong Kong's desktops list zh_TW after it.
    {"chinese_hong_kong", nullptr, nullptr, nullptr, "zh_HK.UTF-8", "en"},
    {"chinese_hong_kong_listed", "zh_HK:zh_TW", nullptr, nullptr, "zh_HK.UTF-8", "zh_TW"},
    {"modifier", nullptr, nullptr, nullptr, "de_DE@euro", "de"},
    // A modifier with no codeset before it: the territory still counts.
    {"territory_and_modifier", nullptr, nullptr, nullptr, "pt_BR@x", "pt_BR"},
    {"language_only", nullptr, nullptr, nullptr, "ja", "ja"},
    {"serbian", nullptr, nullptr, nullptr, "sr_RS.UTF-8", "sr"},
    {"serbian_latin", nullptr, nullptr, nullptr, "sr_RS@latin", "sr@latin"},
    {"serbian_latin_codeset", nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", "sr@latin"},
    {"serbian_latin_alone", "sr@latin", nullptr, nullptr, "en_US.UTF-8", "sr@latin"},
    {"serbian_montenegro", nullptr, nullptr, nullptr, "sr_ME.UTF-8", "sr"},
    {"serbian_other_modifier", nullptr, nullptr, nullptr, "sr_RS@ijekavian", "sr"},
    {"bokmal", nullptr, nullptr, nullptr, "nb_NO.UTF-8", "nb"},
    {"norwegian", nullptr, nullptr, nullptr, "no_NO.UTF-8", "nb"},
    {"norwegian_alone", "no", nullptr, nullptr, "en_US.UTF-8", "nb"},
    {"nynorsk", nullptr, nullptr, nullptr, "nn_NO.UTF-8", "en"},
    {"arabic", nullptr, nullptr, nullptr, "ar_EG.UTF-8", "ar"},
    {"hebrew", nullptr, nullptr, nullptr, "he_IL.UTF-8", "he"},
    {"persian", nullptr, nullptr, nullptr, "fa_IR.UTF-8", "fa"},
    {"hindi", nullptr, nullptr, nullptr, "hi_IN.UTF-8", "hi"},
    {"thai", nullptr, nullptr, nullptr, "th_TH.TIS-620", "th"},
    {"korean", nullptr, nullptr, nullptr, "ko_KR.EUC-KR", "ko"},
    {"greek", nullptr, nullptr, nullptr, "el_GR.UTF-8", "el"},
    {"ukrainian", nullptr, nullptr, nullptr, "uk_UA.UTF-8", "uk"},
    {"turkish", nullptr, nullptr, nullptr, "tr_TR.UTF-8", "tr"},
    {"swedish_in_finland", nullptr, nullptr, nullptr, "sv_FI.UTF-8", "sv"},
    {"catalan_valencian", nullptr, nullptr, nullptr, "ca_ES.UTF-8@valencia", "ca"},
};

// The row's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Language, LocaleChoice, testing::ValuesIn(kLocaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows' locale names, the table's and those of the cases below. Like
// Windows, it names one for 0x400 too, the user's default locale (Japanese
// here), which no voice means.
const WindowsLocale kFakeLocales[] = {{0x1000, "qaa-ZZ", nullptr}, {0xc00, "qab-ZZ", nullptr}};

// Takes the place of Windows' lookup from LCID to locale name, so that these tests run on any
// system. It returns false both for an LCID in none of the tables and for a name that does not
// fit.
bool FakeLocaleName(std::uint32_t lcid, char* name, int size) {
    // This makes a misread entry visible: were "40g" taken for 0x400, the case "40g;409" would
    // give "ja" instead of "en".
    if (lcid == 0x400) lcid = 0x411;
    // The tables are searched in this order and the first match returns, so an LCID listed twice
    // gets its earlier name.
    std::vector<WindowsLocale> all(std::begin(kWindowsLocales), std::end(kWindowsLocales));
    all.insert(all.end(), std::begin(kWindowsOnlyLocales), std::end(kWindowsOnlyLocales));
    all.insert(all.end(), std::begin(kFakeLocales), std::end(kFakeLocales));
    for (const WindowsLocale& locale : all) {
        if (locale.lcid != lcid) continue;
        const std::size_t length = std::strlen(locale.name);
        // The terminator needs a place too: "de-DE" has length 5, is refused at size 5 and fits at
        // size 6.
        if (static_cast<int>(length) >= size) return false;
        std::memcpy(name, locale.name, length + 1);
        return true;
    }
    return false;
}

class WindowsLocaleLanguage : public testing::TestWithParam<WindowsLocale> {};

// Both sides go through Name, so that a row whose want is null passes when LcidLanguage returns
// null.
TEST_P(WindowsLocaleLanguage, IsItsTranslation) {
    EXPECT_EQ(Name(LcidLanguage(GetParam().lcid, FakeLocaleName)), Name(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Language, WindowsLocaleLanguage, testing::ValuesIn(kWindowsLocales));
// A second instantiation of the same suite needs a prefix of its own, as the rows are told apart
// by their index alone.
INSTANTIATE_TEST_SUITE_P(WindowsOnly, WindowsLocaleLanguage, testing::ValuesIn(kWindowsOnlyLocales));

// Names Windows gives where no LCID above has them, and some it might.
struct NameCase {
    // Here "(none)" stands for GettextLocaleName returning false, not for a name it writes.
    const char *windows, *gettext;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.windows; }

class GettextName : public testing::TestWithParam<NameCase> {};

TEST_P(GettextName, IsAsGettextNamesTheLocale) {
    // Starts as "x" so that a call returning true without writing the buffer fails the comparison.
    char out[85] = "x";
    const bool named = GettextLocaleName(GetParam().windows, out, sizeof out);
    EXPECT_EQ(named ? std::string(out) : "(none)", GetParam().gettext);
}

// A script counts for more than the territory in Chinese: zh-Hans-HK gives zh_CN, though zh-MO
// without a script gives zh_TW. Elsewhere a script becomes a modifier behind the territory, as in
// uz_UZ@cyrillic. Numeric regions such as 419 are dropped, and so is what follows the underscore
// in es-ES_tradnl. The last four rows are refused: an empty name, an empty language, a stray
// character and a language of four letters.
const NameCase kNameCases[] = {
    {"de-DE", "de_DE"},
    {"de", "de"},
    {"zh-Hant", "zh_TW"},
    {"zh-Hans", "zh_CN"},
    {"zh-Hant-HK", "zh_TW"},
    {"zh-Hans-HK", "zh_CN"},  // the script decides
    {"zh-Hant-TW", "zh_TW"},
    {"zh-MO", "zh_TW"},
    {"zh", "zh"},
    {"sr-Latn", "sr@latin"},
    {"sr-Cyrl", "sr@cyrillic"},
    {"sr", "sr"},
    {"uz-Cyrl-UZ", "uz_UZ@cyrillic"},
    {"ca-ES-valencia", "ca_ES@valencia"},
    {"es-419", "es"},
    {"fr-029", "fr"},
    {"yi-001", "yi"},
    {"es-ES_tradnl", "es_ES"},
    {"mn-Mong-CN", "mn_CN"},
    {"no", "no"},
    {"", "(none)"},
    {"-DE", "(none)"},
    {"de?DE", "(none)"},
    {"abcd-EF", "(none)"},
};

INSTANTIATE_TEST_SUITE_P(Language, GettextName, testing::ValuesIn(kNameCases));

TEST(Language, ANameTooLongForTheBufferIsNone) {
    // Exactly enough for "de_DE", five characters and the terminator, so the first call also
    // checks that the limit is not one too strict. With size 0 there is no room even for the
    // terminator.
    char out[6] = "";
    EXPECT_TRUE(GettextLocaleName("de-DE", out, sizeof out));
    EXPECT_FALSE(GettextLocaleName("sr-Latn-RS", out, sizeof out));
    EXPECT_FALSE(GettextLocaleName("de", out, 0));
}

// The list is hexadecimal LCIDs separated by semicolons, in the order the voice gives them; null
// means that the voice has no such attribute.
struct LcidCase {
    const char16_t* lcids;
    const char* want;
};

void PrintTo(const LcidCase& c, std::ostream* out) {
    *out << '"';
    // The cast loses nothing, since the lists in the table are plain ASCII. Null runs the loop
    // zero times and prints as "", the same as an empty list.
    for (const char16_t* unit = c.lcids; unit != nullptr && *unit != 0; ++unit)
        *out << static_cast<char>(*unit);
    *out << "\" gives " << c.want;
}

class VoiceLanguage : public testing::TestWithParam<LcidCase> {};

TEST_P(VoiceLanguage, IsTheFirstTranslatedOneItLists) {
    EXPECT_EQ(Name(VoiceTokenLanguage(GetParam().lcids, FakeLocaleName)), GetParam().want);
}

// In "1000;c00" both LCIDs have names, qaa-ZZ and qab-ZZ, but no translation, so the list runs out
// and English is the result. In "123456789;407" the first entry has nine hexadecimal digits where
// 32 bits hold eight; it is skipped whole, not cut short, and 407 gives "de".
const LcidCase kLcidCases[] = {
    {u"407", "de"},
    {u"409", "en"},
    {u"407;409", "de"},
    {u"409;407", "en"},
    {u"1000;407", "de"},       // the voice's own language untranslated: the next it speaks
    {u"1000;c00", "en"},       // none translated
    {u"816", "pt_PT"},         // Portuguese of Portugal, not of Brazil
    {u"416", "pt_BR"},         //
    {u"804", "zh_CN"},         //
    {u"404", "zh_TW"},         //
    {u"814;414", "nb"},        // Nynorsk is not translated; the voice's Bokmål is
    {u"411", "ja"},            //
    {u"40C", "fr"},            // upper case, as some voices write it
    {u"", "en"},               //
    {u"xyz;407", "de"},        // not an LCID: skipped
    {u"40g;409", "en"},        // nor this, not 0x400
    {u"123456789;407", "de"},  // too long for one
    {nullptr, "en"},           // no attribute
};

INSTANTIATE_TEST_SUITE_P(Language, VoiceLanguage, testing::ValuesIn(kLcidCases));

// Null, not "en", is the answer for an LCID without a translation. That keeps it apart from a
// voice that really speaks English, which matters where a later entry of the list may still be
// translated.
TEST(Language, AnLcidWithoutALocaleNameHasNone) {
    EXPECT_EQ(LcidLanguage(0x1000, FakeLocaleName), nullptr);
    EXPECT_EQ(LcidLanguage(0x1234, FakeLocaleName), nullptr);
    EXPECT_EQ(Name(LcidLanguage(0x40c, FakeLocaleName)), "fr");
}

// Each language's tag and box style for all of them is checked against the
// table in tests/po/translations_test.py; these are the rules.
TEST(Language, TagsAreLanguageTags) {
    EXPECT_EQ(LanguageTag("de"), "de");
    EXPECT_EQ(LanguageTag("pt_BR"), "pt-BR");
    EXPECT_EQ(LanguageTag("zh_TW"), "zh-TW");
    EXPECT_EQ(LanguageTag("sr@latin"), "sr-Latn");
    EXPECT_EQ(LanguageTag("sr"), "sr");
    EXPECT_EQ(LanguageTag("en"), "en");
}

TEST(Language, ArabicHebrewAndPersianBoxesReadRightToLeft) {
    for (const char* language : {"ar", "he", "fa"})
        EXPECT_EQ(ErrorBoxStyle(language), 0x10u | 0x100000u | 0x80000u);
    for (const char* language : {"de", "el", "hi", "ru", "th", "zh_TW", "sr@latin"})
        EXPECT_EQ(ErrorBoxStyle(language), 0x10u) << language;
}

// The language must match as a whole word: "ar_EG" counts as Arabic because the underscore ends
// "ar", while "arn" merely begins with the same two letters.
TEST(Language, BoxesOfNoLanguageOrEnglishReadLeftToRight) {
    EXPECT_EQ(ErrorBoxStyle(nullptr), 0x10u);
    EXPECT_EQ(ErrorBoxStyle("en"), 0x10u);
    EXPECT_EQ(ErrorBoxStyle("ar_EG"), 0x10u | 0x100000u | 0x80000u);
    EXPECT_EQ(ErrorBoxStyle("arn"), 0x10u);  // Mapudungun, in Latin letters
}

TEST(Language, UntranslatedTextsAndLanguagesStayEnglish) {
    const char* english = "Battery capacity OK.";
    // Comparing data() compares addresses: an untranslated text must come back as the very pointer
    // passed in, not as an equal copy.
    EXPECT_EQ(Translate("en", english).data(), english);
    EXPECT_EQ(Translate(kUntranslated, english).data(), english);
    EXPECT_EQ(Translate(nullptr, english).data(), english);
    // Translation reports a missing text by null data, where Translate falls back to the English;
    // the two are checked side by side on the same unknown text below.
    EXPECT_EQ(Translation("en", "Error").data(), nullptr);
    EXPECT_EQ(Translation("de", "Not a text of the program").data(), nullptr);
    EXPECT_EQ(Translation("de", "").data(), nullptr);  // the catalog's header
    EXPECT_EQ(Translate("de", "Not a text of the program"), "Not a text of the program");
    EXPECT_EQ(Translation("de", "Error"), "Fehler");
}

TEST(Language, TheAnnouncementsAreInTheVoicesLanguage) {
    RecordingVoice voice;
    // Carried from one step to the next, so that the second step announces what changed since the
    // first.
    MonitorState state;
    AnnouncementText text;
    // Plugged in and charging at 16%: two announcements and no percentage. The next sample,
    // unplugged and low at 15%, adds the remaining three texts and the beep, which comes between
    // the low warning and the percentage.
    AnnouncementStep(SYSTEM_POWER_STATUS{1, 8, 16}, state, text, voice, "de");
    AnnouncementStep(SYSTEM_POWER_STATUS{0, 2, 15}, state, text, voice, "de");
    EXPECT_EQ(voice.calls, (std::vector<Call>{Said(u"Akku wird geladen."), Said(u"Der Akku lädt."),
                                              Said(u"Akku wird nicht geladen."), Said(u"Akkustand niedrig."),
                                              LowChargeBeep(), Said(u"Akku zu 15\u00a0% geladen.")}));
}

TEST(Language, ThePercentageKeepsItsNumberInEveryLanguage) {
    // Reused for all three texts, from the longest number to shorter ones, so anything left over
    // from an earlier text would show.
    AnnouncementText text;
    ComposePercentageText(text, 100, "fr");
    EXPECT_EQ(std::u16string(text), u"Batterie chargée à 100\u00a0%.");
    // Chinese puts the number after the words for percent and has no % sign, so the number's place
    // must come from the translation.
    ComposePercentageText(text, 7, "zh_CN");
    EXPECT_EQ(std::u16string(text), u"电池电量为百分之7。");
    ComposePercentageText(text, 25, kUntranslated);
    EXPECT_EQ(std::u16string(text), u"Battery Is 25% full.");
}

// The platform names the voice's language; start-up greets in it.
class GermanPlatform final : public Platform {
public:
    // Owned by the platform, so its calls can still be read after the exception has left
    // RunVoltiphon.
    RecordingVoice voice;
    int reads = 0;
    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override {
        // Ends the endless loop: reads 0 and 1 get a sample, the third throws the int 3, which
        // EXPECT_THROW awaits. The second sample equals the first, so it must add no announcement.
        if (reads++ == 2) throw reads;
        sample = SYSTEM_POWER_STATUS{0, 0, 50};
    }
    Voice* CreateVoice() override { return &voice; }
    const char* VoiceLanguage() override { return "de"; }
    void WaitForNextSample() override {}
    void ReportError(const char*) override {}
};

TEST(Language, StartUpGreetsInTheVoicesLanguage) {
    GermanPlatform platform;
    EXPECT_THROW(RunVoltiphon(platform), int);
    EXPECT_EQ(platform.voice.calls,
              (std::vector<Call>{Said(u"Voltiphon gestartet.\n"), Said(u"Akku wird nicht geladen."),
                                 Said(u"Akkustand in Ordnung."), Said(u"Akku zu 50\u00a0% geladen.")}));
}

// A voice with several ways (a screen reader, a voice of its own), each in
// its own language: each Language() takes the next way of the table, and
// a way that fails leaves its text unheard.
class WaysVoice final : public Voice {
public:
    // What one attempt to speak meets: the language it must be composed in, and whether it is
    // heard.
    struct Way {
        const char* language;  // null: the platform's
        bool heard;
    };
    // One entry for each call of Language(), in order; a retry of the same text uses up an entry
    // as well.
    std::vector<Way> ways;
    std::vector<Call> calls;

    const char* Language() override {
        // Past the end of the table every way is heard and in the platform's language, so an
        // attempt too many ends quietly here and shows up as an extra call in the comparison.
        way_ = next_ < ways.size() ? ways[next_++] : Way{nullptr, true};
        return way_.language;
    }
    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        calls.push_back(Call{false, text, flags, stream_number == nullptr, 0, 0});
        // Depends on the way the last Language() took, so Language() must be called before each
        // Speak(). It is set anew each time: Unheard() speaks of the latest text alone.
        unheard_ = !way_.heard;
    }
    bool Unheard() override { return unheard_; }
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        // A beep has no language: it takes no way from the table and leaves unheard_ as it was.
        calls.push_back(Call{true, u"", 0, true, frequency, duration_ms});
    }

private:
    Way way_{nullptr, true};
    std::size_t next_ = 0;
    bool unheard_ = false;
};

// Composes the expected text by the same steps as an announcement without a number, so the test
// follows the catalogs when a translation is reworded.
std::u16string In(const char* language, const char* english) {
    AnnouncementText text;
    ComposeText(text, Translate(language, english));
    return text;
}

// Six ways for four texts: the greeting takes one, the charging text two, the capacity text two
// without being heard, the percentage the last. The capacity text is not tried a third time; that
// would take the null way and shift the percentage past the table.
TEST(Language, EachTextIsInTheLanguageOfTheWayItTakes) {
    WaysVoice voice;
    voice.ways = {{"fr", true},                  // the greeting through the screen reader
                  {"fr", false},  {"de", true},  // its way failed: again, composed in the next way's language
                  {"fr", false},  {"de", false},  // failed twice: given up, the next text goes on
                  {nullptr, true}};               // the platform's language
    AnnouncementText text;
    // Must come before the step, as it takes the first way. The "pt_BR" passed here and below
    // counts only where a way's language is null.
    AnnounceStart(text, voice, "pt_BR");
    MonitorState state;
    AnnouncementStep(SYSTEM_POWER_STATUS{0, 0, 50}, state, text, voice, "pt_BR");
    AnnouncementText percentage;
    ComposePercentageText(percentage, 50, "pt_BR");
    EXPECT_EQ(
        voice.calls,
        (std::vector<Call>{Said(In("fr", "Voltiphon started.\n")), Said(In("fr", "Not charging battery.")),
                           Said(In("de", "Not charging battery.")), Said(In("fr", "Battery capacity OK.")),
                           Said(In("de", "Battery capacity OK.")), Said(percentage)}));
    // The expected percentage comes from the function under test, so the comparison above would
    // pass even if both were English; this one pins the Portuguese words.
    EXPECT_EQ(std::u16string(percentage), u"Bateria com 50% de carga.") << "a translated language";
}

}  // namespace
}  // namespace voltiphon::test
