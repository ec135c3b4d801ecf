// Sync pages from arbitrary bytes: the page reader's own parsing and the JSON library's parser
// give the same page, field by field, or the same error.

#include "fuzz/FuzzSupport.h"
#include "tests/support/SyncPageDescription.h"

#include <cstddef>
#include <string>
#include <utility>

namespace {

// The first line where two descriptions part, with its number.
std::pair<std::string, std::string> firstDifference(const std::string& a, const std::string& b) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    const auto lineAt = [&](const std::string& s) {
        const std::size_t end = s.find('\n', start);
        return "line " + std::to_string(line) + ": " + s.substr(start, end == std::string::npos ? end : end - start);
    };
    return {lineAt(a), lineAt(b)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mornex;
    fuzz::initialize();
    const std::string bytes(fuzz::text(data, size));
    const std::string quick = test::describeSyncPageReading([&] { return readSyncPageForStore(bytes); });
    // The reader mends broken UTF-8 before it parses; the library gets the mended text too.
    const std::string library = test::describeSyncPageReading(
        [&] { return readSyncPageWithLibraryParser(withInvalidUTF8Replaced(bytes)); });
    if (quick != library) {
        const auto [first, second] = firstDifference(quick, library);
        fuzz::mismatch("sync page readings (page reader, library parser)", first, second);
    }
    return 0;
}
