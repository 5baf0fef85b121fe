// Reading the message catalogs msgfmt compiled: whatever the bytes, a
// lookup reads nothing outside them and gives only well-formed UTF-8.
#include "announcer/mo_catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "announcer/announcer.h"
#include "announcer/translations.h"

namespace voltiphon::test {
namespace {

using Bytes = std::vector<unsigned char>;

// A catalog laid out as msgfmt lays one out: the header, the table of ids,
// the table of translations, then the strings, each followed by a zero; or
// with the tables last, the table of translations ending the catalog.
Bytes Catalog(const std::vector<std::pair<std::string, std::string>>& entries, bool big_endian = false,
              bool tables_last = false) {
    Bytes out;
    auto word = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_endian ? 24 - 8 * i : 8 * i;
            out.push_back(static_cast<unsigned char>(value >> shift));
        }
    };
    const auto count = static_cast<std::uint32_t>(entries.size());
    std::string strings;
    for (int table = 0; table < 2; ++table)
        for (const auto& [id, text] : entries) (strings += table == 0 ? id : text) += '\0';
    const std::uint32_t header = 28, size = static_cast<std::uint32_t>(strings.size());
    const std::uint32_t ids = tables_last ? header + size : header, texts = ids + 8 * count;
    std::uint32_t at = tables_last ? header : texts + 8 * count;
    for (std::uint32_t value : {0x950412deu, 0u, count, ids, texts, 0u, 0u}) word(value);
    if (tables_last) out.insert(out.end(), strings.begin(), strings.end());
    for (int table = 0; table < 2; ++table)
        for (const auto& [id, text] : entries) {
            const std::string& s = table == 0 ? id : text;
            word(static_cast<std::uint32_t>(s.size()));
            word(at);
            at += static_cast<std::uint32_t>(s.size() + 1);
        }
    if (!tables_last) out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

std::string Read(const Bytes& catalog, const char* id) {
    const std::string_view text = MoTranslation(catalog.data(), catalog.size(), id);
    return text.data() == nullptr ? "(none)" : std::string(text);
}

void Put(Bytes& catalog, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        catalog[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> 8 * i);
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"Error", "Fehler"}, {"Battery", "Akku"}};

TEST(MoCatalog, FindsEachTranslationInEitherByteOrder) {
    for (bool big_endian : {false, true}) {
        const Bytes catalog = Catalog(kEntries, big_endian);
        EXPECT_EQ(Read(catalog, "Error"), "Fehler");
        EXPECT_EQ(Read(catalog, "Battery"), "Akku");
        EXPECT_EQ(Read(catalog, "Batter"), "(none)");
        EXPECT_EQ(Read(catalog, "Battery "), "(none)");
    }
}

// msgfmt keys an entry with a context as "context\4id", one with plural
// forms as "id\0plural": neither is the text itself.
TEST(MoCatalog, EntriesWithAContextOrPluralFormsAreNotTheText) {
    const Bytes catalog =
        Catalog({{std::string("box\4Error"), "Fehler"}, {std::string("Error\0Errors", 12), "F"}});
    EXPECT_EQ(Read(catalog, "Error"), "(none)");
}

struct Damage {
    const char* name;
    std::size_t at;  // where the word written goes, in a catalog of kEntries
    std::uint32_t value;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

class DamagedCatalog : public testing::TestWithParam<Damage> {};

TEST_P(DamagedCatalog, GivesNothing) {
    Bytes catalog = Catalog(kEntries);
    Put(catalog, GetParam().at, GetParam().value);
    // Copied to exactly its size, so that the sanitizers see a read past it.
    const Bytes copy(catalog);
    EXPECT_EQ(Read(copy, "Error"), "(none)");
}

// The header: magic, revision, count, ids, texts; the entry of "Error" in
// the table of ids at 28 + 8, in that of translations at 28 + 24 + 8; the
// entry before it, the header's, at 28 and 28 + 24. A damaged entry before
// the one looked up makes the catalog one msgfmt never wrote, so nothing
// of it is trusted.
const Damage kDamages[] = {
    {"magic", 0, 0x950412df},
    {"revision_2", 4, 0x20000},
    {"count_past_the_end", 8, 0x20000000},
    {"count_wrapping_round", 8, 0xffffffff},
    {"ids_past_the_end", 12, 0xfffffff0},
    {"texts_past_the_end", 16, 0xfffffff0},
    {"id_length_past_the_end", 36, 0xfffffff0},
    {"id_offset_past_the_end", 40, 0xffffffff},
    {"text_length_past_the_end", 60, 0x7fffffff},
    {"text_offset_past_the_end", 64, 0xfffffffe},
    {"text_without_its_zero", 60, 7},
    {"earlier_id_length_past_the_end", 28, 0xfffffff0},
    {"earlier_id_offset_past_the_end", 32, 0xffffffff},
};

INSTANTIATE_TEST_SUITE_P(MoCatalog, DamagedCatalog, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// With the tables last, the table of translations ends the catalog: its
// entries fit to the byte, and one entry more, or a last entry cut short,
// does not.
TEST(MoCatalog, ATableMayEndTheCatalogButNotPassIt) {
    Bytes catalog = Catalog(kEntries, false, true);
    EXPECT_EQ(Read(catalog, "Error"), "Fehler");
    EXPECT_EQ(Read(catalog, "Battery"), "Akku");
    const Bytes cut(catalog.begin(), catalog.end() - 4);
    EXPECT_EQ(Read(cut, "Error"), "(none)");
    Put(catalog, 8, static_cast<std::uint32_t>(kEntries.size() + 1));
    EXPECT_EQ(Read(catalog, "Error"), "(none)");
}

TEST(MoCatalog, ATranslationThatIsNotWellFormedUtf8IsNone) {
    // A stray continuation byte, a character cut short, one whose next
    // byte is a lead byte, overlong forms, the first and last high and low
    // surrogates, past U+10FFFF.
    const char* broken[] = {"\x80",         "a\xc3",        "\xc3\xc3",         "\xe2\xc2\xa0",
                            "\xc0\x80",     "\xe0\x80\xaf", "\xed\xa0\x80",     "\xed\xaf\xbf",
                            "\xed\xb0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80"};
    for (const char* text : broken) EXPECT_EQ(Read(Catalog({{"Error", text}}), "Error"), "(none)") << text;
    // Beside the surrogates, U+D7FF and U+E000; and two, three and four bytes.
    const char* whole = "F\xc3\xa4\xed\x9f\xbf\xee\x80\x80\xf0\x9f\x94\x8b";
    EXPECT_EQ(Read(Catalog({{"Error", whole}}), "Error"), whole);
}

// Every catalog built in, cut short anywhere, reads as far as it goes.
TEST(MoCatalog, EveryPrefixOfTheBuiltInCatalogsReadsWithinIt) {
    int catalogs = 0;
    for (const voltiphon::Catalog* catalog = kCatalogs; catalog->language != nullptr; ++catalog, ++catalogs) {
        const std::string whole(MoTranslation(catalog->data, catalog->size, "Error"));
        EXPECT_FALSE(whole.empty()) << catalog->language;
        for (std::size_t size = 0; size < catalog->size; ++size) {
            const Bytes prefix(catalog->data, catalog->data + size);
            const std::string_view text = MoTranslation(prefix.data(), prefix.size(), "Error");
            if (text.data() != nullptr) {
                EXPECT_EQ(text, whole) << catalog->language << " cut to " << size;
            }
        }
    }
    EXPECT_GT(catalogs, 0);
}

TEST(ComposeText, WritesUtf8AsUtf16InWholeCharacters) {
    AnnouncementText text;
    ComposeText(text, "F\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x8b.");
    EXPECT_EQ(std::u16string(text), u"F\u00e4\u20ac\U0001F50B.");
    // A pair that no longer fits before the terminating zero is left out.
    const std::string long_text = std::string(kAnnouncementTextLength - 2, 'a') + "\xf0\x9f\x94\x8b";
    ComposeText(text, long_text);
    EXPECT_EQ(std::u16string(text), std::u16string(kAnnouncementTextLength - 2, u'a'));
    ComposeText(text, std::string(2 * kAnnouncementTextLength, 'a'));
    EXPECT_EQ(std::u16string(text).size(), static_cast<std::size_t>(kAnnouncementTextLength - 1));
    ComposeText(text,
                "ab\xff"
                "cd");
    EXPECT_EQ(std::u16string(text), u"ab");
    // A view that ends inside a character ends before it, whatever bytes
    // follow it in memory.
    const char cut[] = "F\xc3\xa4\xe2\x82\xac";
    for (std::size_t size : {2, 4, 5}) {
        ComposeText(text, std::string_view(cut, size));
        EXPECT_EQ(std::u16string(text), size == 2 ? u"F" : u"F\u00e4") << size;
    }
}

}  // namespace
}  // namespace voltiphon::test
