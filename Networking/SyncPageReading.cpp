#include "Networking/SyncPageReading.h"

#include "Networking/TUDTOArticle+Store.h"
#include "platform/VIZidivuviv/JSONText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace mornex {

namespace {

using nlohmann::json;
using Event = json::parse_event_t;

// Depths as the parser reports them: the page object is 0, its keys and lists 1, the
// elements of its "articles" list 2.
constexpr int kPageKeys = 1;
constexpr int kArticles = 2;

// The articles of the page's last "articles" list, as they are read.
struct ArticleList {
    coding::Reader reader = [] {
        coding::Reader r{DateStrategy::iso8601, TUDTOChangeSet::recordName};
        // Each element is dropped once decoded.
        r.setTakesTexts(true);
        return r;
    }();
    std::vector<Plinth::ArticleInput> inputs;
    std::size_t count = 0, skipped = 0;
    std::string firstReason;

    // A repeated key replaces the list, as it replaces any value.
    void restart() {
        inputs.clear();
        count = skipped = 0;
        firstReason.clear();
    }

    // One whole element of the list: decoded now (its texts moved out), then dropped.
    void take(json& element) {
        coding::Reader::Step list(reader, "articles");
        coding::Reader::Step at(reader, count);
        ++count;
        try {
            // Its content as the store keeps it, so that no page's trees are ever held at once.
            inputs.push_back(readStoreInput(element, reader));
        } catch (const std::exception& e) {
            if (skipped++ == 0) firstReason = e.what();
        }
    }

    SyncPageForStore finish(const json& rest) {
        // The list grew by doubling; the page waits for the store in what it needs.
        inputs.shrink_to_fit();
        reader.logDropped();
        SyncPageForStore page;
        page.changeSet = TUDTOChangeSet::fromJSON(rest, DateStrategy::iso8601);
        if (page.changeSet.articles) {
            page.inputs = std::move(inputs);
            page.articleCount = count;
            page.skipped = skipped;
            page.firstSkipReason = std::move(firstReason);
        }
        return page;
    }
};

[[noreturn]] void failNotJSON(const json::exception& e) {
    throw makeError("Could not read " + std::string(TUDTOChangeSet::recordName) +
                        ": the data is not valid JSON (" + e.what() + ").",
                    kDecodingNotJSON);
}

// JSON text read into the library's values without its parser, whose lexer takes a byte at a
// time. It accepts exactly the JSON grammar and builds the values the library would: a
// repeated key replaces the value, whole numbers read as unsigned or (negative) signed
// 64-bit integers when they fit, other numbers as doubles. It stops at the first fault; the
// library's parser then tells what it is. The text must be well-formed UTF-8, which
// withInvalidUTF8Replaced makes of it: bytes above 0x7F in texts are taken as they are.
class TextReader {
public:
    explicit TextReader(std::string_view text) : s_(text) {}

    // Skips white space; false at the end of the text.
    bool more() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return true;
            ++i_;
        }
        return false;
    }
    // Takes `c` after white space.
    bool take(char c) {
        if (!more() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool next(char c) { return more() && s_[i_] == c; }

    // A text after its opening quote, up to and with its closing one.
    bool string(std::string& out) {
        out.clear();
        while (true) {
            const std::size_t start = i_;
            while (i_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(s_.data() + start, i_ - start);
            if (i_ >= s_.size()) return false;
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\' || i_ >= s_.size()) return false;  // a control character, or the end
            switch (s_[i_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long unit = hex4();
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
                    i_ += 2;
                    const long low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                if (unit < 0) return false;
                VIZidivuviv::appendUTF8(out, static_cast<char32_t>(unit));
                break;
            }
            default: return false;
            }
        }
    }

    // One whole value, its containers read without recursing.
    bool value(json& root) {
        open_.clear();
        json* slot = &root;
        while (true) {
            if (!more()) return false;
            const char c = s_[i_];
            bool opened = false;
            if (c == '{' || c == '[') {
                ++i_;
                *slot = c == '{' ? json::object() : json::array();
                if (!take(c == '{' ? '}' : ']')) {
                    open_.push_back(slot);
                    slot = element(*slot);
                    if (!slot) return false;
                    opened = true;
                }
            } else if (!scalar(*slot)) {
                return false;
            }
            if (opened) continue;
            // A value is complete: the next element of its container, or the container's end.
            while (true) {
                if (open_.empty()) return true;
                json& container = *open_.back();
                if (take(',')) {
                    slot = element(container);
                    if (!slot) return false;
                    break;
                }
                if (!take(container.is_object() ? '}' : ']')) return false;
                open_.pop_back();
            }
        }
    }

    // A key and its colon; false when there is none.
    bool key(std::string& out) { return take('"') && string(out) && take(':'); }

    bool atEnd() { return !more(); }
    // A byte-order mark before the text, as the library's parser allows.
    void skipByteOrderMark() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    }

private:
    // Where the next element of an open container goes.
    json* element(json& container) {
        if (container.is_array()) return &container.get_ref<json::array_t&>().emplace_back();
        if (!key(key_)) return nullptr;
        return &container.get_ref<json::object_t&>()[key_];
    }

    bool scalar(json& out) {
        const char c = s_[i_];
        if (c == '"') {
            ++i_;
            out = json::string_t();
            return string(out.get_ref<json::string_t&>());
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        const auto word = [&](std::string_view w) {
            if (s_.substr(i_, w.size()) != w) return false;
            i_ += w.size();
            return true;
        };
        if (word("true")) out = true;
        else if (word("false")) out = false;
        else if (word("null")) out = nullptr;
        else return false;
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(json& out) {
        const std::size_t start = i_;
        const bool negative = s_[i_] == '-';
        if (negative) ++i_;
        if (i_ >= s_.size() || !digit(s_[i_])) return false;
        if (s_[i_] == '0') ++i_;
        else while (i_ < s_.size() && digit(s_[i_])) ++i_;
        bool whole = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            whole = false;
            if (++i_ >= s_.size() || !digit(s_[i_])) return false;
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            whole = false;
            if (++i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !digit(s_[i_])) return false;
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (whole) {
            // Too large a whole number becomes a double, as in the library.
            if (negative) {
                std::int64_t v = 0;
                if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            }
        }
        // The library reads these with strtod in the C notation; beyond a double is a fault.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string text(first, last);
        const double v = strtod_l(text.c_str(), nullptr, c);
        if (!std::isfinite(v)) return false;
        out = v;
        return true;
    }

    // The four digits of a \u escape; the reading fails on -1, so the cursor moves on anyway.
    long hex4() {
        const int value = VIZidivuviv::hex4At(s_, i_);
        i_ += 4;
        return value;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<json*> open_;
    std::string key_;
};

// The page read with TextReader; none at the first fault in the text.
std::optional<SyncPageForStore> readQuickly(const std::string& text) {
    TextReader in(text);
    in.skipByteOrderMark();
    if (!in.take('{')) return std::nullopt;
    ArticleList list;
    json rest = json::object();
    std::string key;
    json element;
    if (!in.take('}')) {
        do {
            if (!in.key(key)) return std::nullopt;
            json& value = rest[key];
            if (key != "articles" || !in.next('[')) {
                if (!in.value(value)) return std::nullopt;
                continue;
            }
            // Each element is decoded as soon as it is read; the page keeps an empty list.
            in.take('[');
            value = json::array();
            list.restart();
            if (in.take(']')) continue;
            do {
                if (!in.value(element)) return std::nullopt;
                list.take(element);
            } while (in.take(','));
            if (!in.take(']')) return std::nullopt;
        } while (in.take(','));
        if (!in.take('}')) return std::nullopt;
    }
    if (!in.atEnd()) return std::nullopt;
    return list.finish(rest);
}

} // namespace

SyncPageForStore readSyncPageWithLibraryParser(std::string text) {
    ArticleList list;
    std::string key;                // the page key being read
    bool inArticles = false;
    json::parser_callback_t take = [&](int depth, Event event, json& parsed) {
        if (depth == kPageKeys) {
            if (event == Event::key) {
                key = parsed.get<std::string>();
            } else if (event == Event::array_start && key == "articles") {
                inArticles = true;
                list.restart();
            } else if (event == Event::array_end) {
                inArticles = false;
            }
            return true;
        }
        if (!inArticles || depth != kArticles) return true;
        if (event != Event::object_end && event != Event::array_end && event != Event::value) return true;
        list.take(parsed);
        return false;
    };
    json rest;
    try {
        rest = json::parse(text, take);
    } catch (const json::exception& e) {
        failNotJSON(e);
    }
    text = std::string();
    return list.finish(rest);
}

SyncPageForStore readSyncPageForStore(std::optional<std::string> bytes) {
    if (!bytes) return SyncPageForStore();
    std::string text = withInvalidUTF8Replaced(std::move(*bytes));
    bytes.reset();
    if (auto page = readQuickly(text)) return std::move(*page);
    // A fault: the library says which. Should it read the text after all, its reading holds.
    try {
        [[maybe_unused]] const json whole = json::parse(text);
    } catch (const json::exception& e) {
        failNotJSON(e);
    }
    return readSyncPageWithLibraryParser(std::move(text));
}

std::optional<std::size_t> countPageArticles(std::string_view text) {
    int depth = 0;
    bool inString = false, closed = false;
    std::string_view lastString;  // the last text read at the page's own level: a key before ':'
    std::size_t stringStart = 0;
    bool keyIsArticles = false, inArticles = false, anyElement = false;
    std::size_t commas = 0, count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (inString) {
            // To the quote that ends the text: one after an even run of backslashes.
            while (true) {
                const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
                if (!quote) return std::nullopt;
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
                std::size_t backslashes = 0;
                while (i - backslashes > stringStart && text[i - backslashes - 1] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
                ++i;
            }
            inString = false;
            if (depth == 1) lastString = text.substr(stringStart, i - stringStart);
            continue;
        }
        const char c = text[i];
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
