// Prints what the program's lookup finds in a message catalog file, for each
// id given: the translation's UTF-8 bytes in hex, or "-" where it has none.
//   catalog_lookup CATALOG.mo ID...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "announcer/mo_catalog.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) return 2;
    const std::vector<unsigned char> catalog((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
    for (int i = 2; i < argc; ++i) {
        const std::string_view text = voltiphon::MoTranslation(catalog.data(), catalog.size(), argv[i]);
        if (text.data() == nullptr) std::printf("-");
        for (const char byte : text) std::printf("%02x", static_cast<unsigned char>(byte));
        std::printf("\n");
    }
    return 0;
}
