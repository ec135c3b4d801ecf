#include "Networking/SyncPageReading.h"

#include "Networking/TUDTOArticle+Store.h"
#include "platform/Plinth/model/ContentTreeCoding.h"

#include <nlohmann/json.hpp>

namespace mornex {

namespace {

using Event = nlohmann::json::parse_event_t;

// Depths as the parser reports them: the page object is 0, its keys and lists 1, the
// elements of its "articles" list 2.
constexpr int kPageKeys = 1;
constexpr int kArticles = 2;

} // namespace

SyncPageForStore readSyncPageForStore(std::optional<std::string> bytes) {
    SyncPageForStore page;
    if (!bytes) return page;
    std::string text = withInvalidUTF8Replaced(std::move(*bytes));
    bytes.reset();

    coding::Reader reader(DateStrategy::iso8601, TUDTOChangeSet::recordName);
    std::string key;                // the page key being read
    bool inArticles = false;
    std::vector<Plinth::ArticleInput> inputs;
    std::size_t count = 0, skipped = 0;
    std::string firstReason;
    const auto skip = [&](const std::string& reason) {
        if (skipped++ == 0) firstReason = reason;
    };
    nlohmann::json::parser_callback_t take = [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth == kPageKeys) {
            if (event == Event::key) {
                key = parsed.get<std::string>();
            } else if (event == Event::array_start && key == "articles") {
                // A repeated key replaces the list, as it replaces any value.
                inArticles = true;
                inputs.clear();
                count = skipped = 0;
                firstReason.clear();
            } else if (event == Event::array_end) {
                inArticles = false;
            }
            return true;
        }
        if (!inArticles || depth != kArticles) return true;
        if (event != Event::object_end && event != Event::array_end && event != Event::value) return true;
        // One whole element of the list: decoded now, then dropped from the tree.
        coding::Reader::Step list(reader, "articles");
        coding::Reader::Step element(reader, "[" + std::to_string(count) + "]");
        ++count;
        try {
            Plinth::ArticleInput in = storeInput(coding::decodeValue<TUDTOArticle>(parsed, reader));
            // Its content as the store keeps it, so that no page's trees are ever held at once.
            Plinth::encodeContent(in);
            inputs.push_back(std::move(in));
        } catch (const std::exception& e) {
            skip(e.what());
        }
        return false;
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text, take);
    } catch (const nlohmann::json::exception& e) {
        throw makeError("Could not read " + std::string(TUDTOChangeSet::recordName) +
                            ": the data is not valid JSON (" + e.what() + ").",
                        kDecodingNotJSON);
    }
    text = std::string();
    // The list grew by doubling; the page waits for the store in what it needs.
    inputs.shrink_to_fit();
    reader.logDropped();
    page.changeSet = TUDTOChangeSet::fromJSON(json, DateStrategy::iso8601);
    if (page.changeSet.articles) {
        page.inputs = std::move(inputs);
        page.articleCount = count;
        page.skipped = skipped;
        page.firstSkipReason = std::move(firstReason);
    }
    return page;
}

std::optional<std::size_t> countPageArticles(std::string_view text) {
    int depth = 0;
    bool inString = false, escaped = false, closed = false;
    std::string_view lastString;  // the last text read at the page's own level: a key before ':'
    std::size_t stringStart = 0;
    bool keyIsArticles = false, inArticles = false, anyElement = false;
    std::size_t commas = 0, count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                inString = false;
                if (depth == 1) lastString = text.substr(stringStart, i - stringStart);
            }
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (closed) return std::nullopt;  // text after the page
        if (inArticles && depth == 2 && c != ']') anyElement = true;
        switch (c) {
        case '"':
            inString = true;
            stringStart = i + 1;
            if (depth == 1 && keyIsArticles) count = 0;
            break;
        case ':':
            if (depth == 1) keyIsArticles = lastString == "articles";
            break;
        case ',':
            if (inArticles && depth == 2) ++commas;
            if (depth == 1) keyIsArticles = false;
            break;
        case '{':
        case '[':
            if (depth == 0 && c != '{') return std::nullopt;
            if (depth == 1 && keyIsArticles) {
                // A repeated key replaces the list.
                inArticles = c == '[';
                anyElement = false;
                commas = count = 0;
            }
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth < 0) return std::nullopt;
            if (depth == 1 && inArticles) {
                count = anyElement ? commas + 1 : 0;
                inArticles = false;
            }
            if (depth == 0) closed = true;
            break;
        default:
            if (depth == 0) return std::nullopt;
            // A value other than a list under the key leaves no list.
            if (depth == 1 && keyIsArticles) count = 0;
        }
    }
    if (!closed || inString) return std::nullopt;
    return count;
}

} // namespace mornex
