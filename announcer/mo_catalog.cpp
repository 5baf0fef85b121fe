#include "announcer/mo_catalog.h"

#include <cstdint>

namespace voltiphon {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
// The header's words: magic, revision, count, then the offsets of the
// table of ids and of the table of translations.
constexpr std::size_t kHeaderWords = 5;
// Each table entry is two words: a string's length, then its offset.
constexpr std::size_t kEntrySize = 8;

class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // Tells the byte order by the magic number, in either order.
    bool Start() {
        std::uint32_t magic = 0;
        if (!Word(0, magic)) return false;
        if (magic == kMagic) return true;
        big_endian_ = true;
        return Word(0, magic) && magic == kMagic;
    }

    bool Word(std::size_t at, std::uint32_t& value) const {
        if (at > size_ || size_ - at < 4) return false;
        const unsigned char* b = data_ + at;
        value = big_endian_
                    ? std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]
                    : std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
        return true;
    }

    // The string of the table entry at `entry`, which must lie, with the
    // zero byte msgfmt writes after it, within the catalog.
    bool String(std::size_t entry, std::string_view& text) const {
        std::uint32_t length = 0, offset = 0;
        if (!Word(entry, length) || !Word(entry + 4, offset)) return false;
        if (offset > size_ || size_ - offset <= length || data_[offset + length] != 0) return false;
        text = std::string_view(reinterpret_cast<const char*>(data_ + offset), length);
        return true;
    }

    // Whether `count` entries fit in the catalog from `table` on.
    bool TableFits(std::uint32_t table, std::uint32_t count) const {
        return table <= size_ && count <= (size_ - table) / kEntrySize;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    bool big_endian_ = false;
};

bool WellFormedUtf8(std::string_view text) {
    char32_t code = 0;
    while (!text.empty()) {
        const int length = Utf8Character(text, code);
        if (length == 0) return false;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

}  // namespace

std::string_view MoTranslation(const unsigned char* catalog, std::size_t size, std::string_view id) {
    if (catalog == nullptr) return {};
    Reader reader(catalog, size);
    std::uint32_t header[kHeaderWords] = {};
    if (!reader.Start()) return {};
    for (std::size_t i = 1; i < kHeaderWords; ++i)
        if (!reader.Word(4 * i, header[i])) return {};
    const std::uint32_t revision = header[1], count = header[2], ids = header[3], texts = header[4];
    // Revisions 0 and 1 share these tables (1 adds strings built per system).
    if (revision >> 16 > 1 || !reader.TableFits(ids, count) || !reader.TableFits(texts, count)) return {};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view original, translation;
        if (!reader.String(ids + kEntrySize * i, original)) return {};
        if (original != id) continue;
        if (!reader.String(texts + kEntrySize * i, translation) || !WellFormedUtf8(translation)) return {};
        return translation;
    }
    return {};
}

int Utf8Character(std::string_view text, char32_t& code) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    const int length = lead < 0x80   ? 1
                       : lead < 0xc2 ? 0
                       : lead < 0xe0 ? 2
                       : lead < 0xf0 ? 3
                       : lead < 0xf5 ? 4
                                     : 0;
    if (length == 0 || text.size() < static_cast<std::size_t>(length)) return 0;
    const unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t value = lead & lead_bits[length];
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xc0) != 0x80) return 0;
        value = value << 6 | (next & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value < 0xe000)) return 0;
    code = value;
    return length;
}

}  // namespace voltiphon
