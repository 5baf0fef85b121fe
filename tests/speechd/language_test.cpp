// The native program in the user's language, on a simulated battery (root
// only): through a speech-dispatcher of the test's own, which is told the
// language and given the texts in it; and through the embedded espeak-ng,
// which speaks them with that language's voice. The locale needs no
// generating: the program takes its language from the variables alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "announcer/texts.h"
#include "tests/linux/audio_capture.h"
#include "tests/linux/simulated_supplies.h"
#include "tests/linux/test_support.h"
#include "tests/speechd/speech_world.h"

namespace voltiphon::test {
namespace {

struct ServiceCase {
    const char* name;
    std::vector<std::string> locale;
    std::vector<std::string> said;
    const char* told;
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

// The service is given the words alone: the greeting without its line feed.
const ServiceCase kServiceCases[] = {
    {"german", {"LANG=de_DE.UTF-8"}, {"Voltiphon gestartet.", "Akku wird geladen.", "Akkustand hoch."}, "de"},
    // C: the exact English, whatever LANGUAGE asks for.
    {"c",
     {"LANG=C", "LANGUAGE=de"},
     {"Voltiphon started.", "Charging battery.", "Battery capacity is high."},
     "en"},
    {"british",
     {"LANG=en_GB.UTF-8"},
     {"Voltiphon started.", "Charging battery.", "Battery capacity is high."},
     "en"},
    // A language no one translates (ISO 639 keeps qaa to qtz for local use).
    {"untranslated",
     {"LANG=qaa_ZZ.UTF-8"},
     {"Voltiphon started.", "Charging battery.", "Battery capacity is high."},
     "en"},
    {"language_beside_english",
     {"LANG=en_US.UTF-8", "LANGUAGE=fr"},
     {"Voltiphon démarré.", "Batterie en charge.", "Niveau de batterie élevé."},
     "fr"},
    // LC_ALL wins over LC_MESSAGES, as in gettext.
    {"lc_all_over_lc_messages",
     {"LC_ALL=it_IT.UTF-8", "LC_MESSAGES=ru_RU.UTF-8", "LANG=en_US.UTF-8"},
     {"Voltiphon avviato.", "Batteria in carica.", "Livello della batteria alto."},
     "it"},
    // Told as language tags, not as locale names (the server logs them in
    // lower case).
    {"brazilian",
     {"LANG=pt_BR.UTF-8"},
     {"Voltiphon iniciado.", "Carregando a bateria.", "Nível da bateria alto."},
     "pt-br"},
    {"chinese", {"LANG=zh_CN.UTF-8"}, {"Voltiphon 已启动。", "正在为电池充电。", "电池电量高。"}, "zh-cn"},
};

class ServiceLanguage : public testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceLanguage, HearsTheTextsInItAndIsToldIt) {
    const ServiceCase& test = GetParam();
    World world;
    ClearSupplies();
    WriteSupplies(kLaptop);
    world.StartPulse();
    world.StartServer(kEspeak);
    world.StartProgram(test.locale);
    ASSERT_TRUE(Eventually([&] { return world.Languages().size() >= test.said.size(); }))
        << ReadFile(world.Log()).substr(0, 4000);
    EXPECT_EQ(world.Texts(), test.said);
    for (const std::string& language : world.Languages()) EXPECT_EQ(language, test.told);
    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")) + ReadFile(world.Path("program.err")), "");
}

INSTANTIATE_TEST_SUITE_P(Linux, ServiceLanguage, testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A locale of each writing system: the service hears its translation (as
// its catalog has it, whatever a translator writes next) and is told its tag.
struct WritingCase {
    const char* name;
    const char* lang;
    const char* language;  // the catalog's
    const char* told;      // as the server logs it, in lower case
};

void PrintTo(const WritingCase& c, std::ostream* out) { *out << c.name; }

// Every translation, by a locale of its users, named for its writing
// system where it is not Latin.
const WritingCase kWritingCases[] = {
    {"latin_catalan", "ca_ES.UTF-8", "ca", "ca"},
    {"latin_czech", "cs_CZ.UTF-8", "cs", "cs"},
    {"latin_danish", "da_DK.UTF-8", "da", "da"},
    {"latin_german", "de_DE.UTF-8", "de", "de"},
    {"latin_spanish", "es_ES.UTF-8", "es", "es"},
    {"latin_estonian", "et_EE.UTF-8", "et", "et"},
    {"latin_finnish", "fi_FI.UTF-8", "fi", "fi"},
    {"latin_french", "fr_FR.UTF-8", "fr", "fr"},
    {"latin_croatian", "hr_HR.UTF-8", "hr", "hr"},
    {"latin_hungarian", "hu_HU.UTF-8", "hu", "hu"},
    {"latin_indonesian", "id_ID.UTF-8", "id", "id"},
    {"latin_italian", "it_IT.UTF-8", "it", "it"},
    {"latin_lithuanian", "lt_LT.UTF-8", "lt", "lt"},
    {"latin_latvian", "lv_LV.UTF-8", "lv", "lv"},
    {"latin_norwegian", "no_NO.UTF-8", "nb", "nb"},
    {"latin_dutch", "nl_NL.UTF-8", "nl", "nl"},
    {"latin_polish", "pl_PL.UTF-8", "pl", "pl"},
    {"latin_brazilian", "pt_BR.UTF-8", "pt_BR", "pt-br"},
    {"latin_portugal", "pt_PT.UTF-8", "pt_PT", "pt-pt"},
    {"latin_romanian", "ro_RO.UTF-8", "ro", "ro"},
    {"latin_slovak", "sk_SK.UTF-8", "sk", "sk"},
    {"latin_slovenian", "sl_SI.UTF-8", "sl", "sl"},
    {"latin_serbian", "sr_RS.UTF-8@latin", "sr@latin", "sr-latn"},
    {"latin_swedish", "sv_SE.UTF-8", "sv", "sv"},
    {"latin_turkish", "tr_TR.UTF-8", "tr", "tr"},
    {"latin_vietnamese", "vi_VN.UTF-8", "vi", "vi"},
    {"cyrillic_bulgarian", "bg_BG.UTF-8", "bg", "bg"},
    {"cyrillic_russian", "ru_RU.UTF-8", "ru", "ru"},
    {"cyrillic_serbian", "sr_RS.UTF-8", "sr", "sr"},
    {"cyrillic_ukrainian", "uk_UA.UTF-8", "uk", "uk"},
    {"greek", "el_GR.UTF-8", "el", "el"},
    {"arabic", "ar_EG.UTF-8", "ar", "ar"},
    {"arabic_persian", "fa_IR.UTF-8", "fa", "fa"},
    {"hebrew", "he_IL.UTF-8", "he", "he"},
    {"devanagari", "hi_IN.UTF-8", "hi", "hi"},
    {"thai", "th_TH.UTF-8", "th", "th"},
    {"hangul", "ko_KR.UTF-8", "ko", "ko"},
    {"kana_and_kanji", "ja_JP.UTF-8", "ja", "ja"},
    {"han_simplified", "zh_CN.UTF-8", "zh_CN", "zh-cn"},
    {"han_traditional", "zh_TW.UTF-8", "zh_TW", "zh-tw"},
};

// A walk through every sentence the program says, one state of the battery
// after another: the writes of each step, and the texts that follow them.
// Each step's writes are ordered so that a read between two of them says
// the same texts in the same order.
struct Walk {
    Writes writes;
    std::vector<const char*> english;
    int percent;  // of the percentage text, or 0
};

const Walk kEverySentence[] = {
    {{}, {"Voltiphon started.\n", "Charging battery.", "Battery capacity is high."}, 0},
    {{{"AC/online", "0"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "75"}},
     {"Not charging battery.", "Battery capacity is high."},
     75},
    {{{"BAT0/capacity", "50"}}, {"Battery capacity OK."}, 50},
    {{{"BAT0/capacity", "25"}}, {"Battery capacity is low."}, 25},
    {{{"BAT0/capacity", "15"}}, {}, 15},  // after the tone
    {{{"BAT0/capacity", "3"}}, {"Battery capacity is critical."}, 0},
    {{{"BAT0/capacity", "50"}}, {"Battery capacity OK."}, 50},
    {{{"AC/online", "1"}, {"BAT0/status", "Charging"}}, {"Charging battery.", "Battery is charging."}, 0},
};

// The words the service is given for a text of the language: no line feed.
std::string Said(const char* language, const char* english) {
    const std::string_view text = Translation(language, english);
    return std::string(text.substr(0, text.find_last_not_of('\n') + 1));
}

// The percentage text as printf would fill in the catalog's format.
std::string SaidPercent(const char* language, int percent) {
    const std::string_view format = Translation(language, "Battery Is %d%% full.");
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%d") == 0) {
            text += std::to_string(percent);
            ++i;
        } else if (format.compare(i, 2, "%%") == 0) {
            text += '%';
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

// The texts the server queued, without the blank sent before the tone.
std::vector<std::string> Words(const World& world) {
    std::vector<std::string> words;
    for (const std::string& text : world.Texts())
        if (text.find_first_not_of(' ') != std::string::npos) words.push_back(text);
    return words;
}

// The service at its fastest rate, so that the walk is over quickly.
const ServerConfig kFastEspeak = {kEspeak.modules, "DefaultRate 100\n"};

class ServiceWritingSystem : public testing::TestWithParam<WritingCase> {};

TEST_P(ServiceWritingSystem, HearsEverySentenceInTheTranslationAndIsToldItsTag) {
    const WritingCase& test = GetParam();
    World world;
    ClearSupplies();
    WriteSupplies(kLaptop);
    world.StartPulse();
    world.StartServer(kFastEspeak);
    std::vector<std::string> said;
    for (const Walk& step : kEverySentence) {
        for (const char* english : step.english) {
            said.push_back(Said(test.language, english));
            ASSERT_NE(Translation(test.language, english).data(), nullptr) << english;
        }
        if (step.percent != 0) said.push_back(SaidPercent(test.language, step.percent));
        ASSERT_FALSE(said.empty());
        SCOPED_TRACE(said.back());
        if (&step == kEverySentence)
            world.StartProgram({std::string("LANG=") + test.lang});
        else
            WriteSupplies(step.writes);
        ASSERT_TRUE(Eventually([&] { return Words(world).size() >= said.size(); }))
            << ReadFile(world.Log()).substr(0, 4000);
    }
    EXPECT_EQ(Words(world), said);
    for (const std::string& language : world.Languages()) EXPECT_EQ(language, test.told);
    world.program.Stop();
    EXPECT_EQ(ReadFile(world.Path("program.out")) + ReadFile(world.Path("program.err")), "");
}

INSTANTIATE_TEST_SUITE_P(Linux, ServiceWritingSystem, testing::ValuesIn(kWritingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EmbeddedCase {
    const char* name;
    const char* lang;
    std::vector<std::string> texts;
    const char* voice;  // espeak-ng's name for it
};

void PrintTo(const EmbeddedCase& c, std::ostream* out) { *out << c.name; }

// Without a service: espeak-ng's voice of the language says its texts, the
// same samples as a fresh engine with that voice makes.
const EmbeddedCase kEmbeddedCases[] = {
    {"german", "de_DE.UTF-8", {"Voltiphon gestartet.\n", "Akku wird geladen.", "Akkustand hoch."}, "de"},
    // espeak-ng knows Brazil's voice by its tag, not by the locale's name.
    {"brazilian",
     "pt_BR.UTF-8",
     {"Voltiphon iniciado.\n", "Carregando a bateria.", "Nível da bateria alto."},
     "pt-br"},
};

class EmbeddedLanguage : public testing::TestWithParam<EmbeddedCase> {};

TEST_P(EmbeddedLanguage, SpeaksWithTheVoiceOfTheLanguage) {
    const EmbeddedCase& test = GetParam();
    const std::vector<Samples> reference = Synthesise(test.texts, test.voice);
    TempDir home;
    const std::string capture = home.path + "/capture.raw";
    WriteAlsaCapture(home.path, capture);
    ClearSupplies();
    WriteSupplies(kLaptop);
    std::vector<std::string> env = CaptureEnvironment(home.path);
    env.push_back(std::string("LANG=") + test.lang);
    Child program;
    StartProgram(program, {{}, env, home.path + "/out", home.path + "/err"});
    ASSERT_TRUE(Eventually([&] {
        const std::vector<Samples> heard = ReadCaptures(capture);
        return heard.size() == test.texts.size() && heard.back().size() >= reference.back().size();
    })) << ReadFile(home.path + "/err");
    const std::vector<Samples> heard = ReadCaptures(capture);
    for (std::size_t i = 0; i < test.texts.size(); ++i)
        EXPECT_TRUE(heard[i] == reference[i]) << test.texts[i];
    program.Stop();
    EXPECT_EQ(ReadFile(home.path + "/out") + ReadFile(home.path + "/err"), "");
}

INSTANTIATE_TEST_SUITE_P(Linux, EmbeddedLanguage, testing::ValuesIn(kEmbeddedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltiphon::test

int main(int argc, char** argv) {
    return voltiphon::test::RunAsRoot(argc, argv, "language tests", voltiphon::test::Network::kNone);
}
