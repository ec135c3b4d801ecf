#pragma once

// Internal: the token level of the predicate-format parser. Reads blanks, keywords and
// symbols, text and number literals, names and key-path components, and the format
// arguments (%@, %K, %d, …). Every failure throws ParseError.

#include "platform/Plinth/predicate/Predicate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Plinth::predicate_detail {

struct ParseError {};

inline std::string upperASCII(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

inline bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

class Scanner {
public:
    Scanner(std::string_view text, const std::vector<PredicateArgument>& args) : s_(text), args_(args) {}

protected:
    [[noreturn]] void fail() { throw ParseError{}; }

    void skipSpace()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool atEnd() const { return pos_ >= s_.size(); }

    // Next word (letters, digits, '_') without consuming it; empty when none.
    std::string_view peekWord()
    {
        skipSpace();
        if (atEnd() || !isNameStart(peek()))
            return {};
        size_t e = pos_;
        while (e < s_.size() && isNameChar(s_[e]))
            ++e;
        return s_.substr(pos_, e - pos_);
    }

    bool acceptKeyword(std::string_view keyword)
    {
        auto w = peekWord();
        if (!w.empty() && w.size() == keyword.size() && upperASCII(w) == keyword) {
            pos_ += w.size();
            return true;
        }
        return false;
    }

    bool acceptSymbol(std::string_view sym)
    {
        skipSpace();
        if (s_.substr(pos_, sym.size()) == sym) {
            pos_ += sym.size();
            return true;
        }
        return false;
    }

    void expect(std::string_view sym)
    {
        if (!acceptSymbol(sym))
            fail();
    }

    // ---- format arguments ----
    const PredicateArgument& nextArgument();
    const Value& nextScalarArgument();
    bool take(std::string_view spec);
    std::string keyArgument();
    std::int64_t integerArgument();
    PredicateExpression parseFormatArgument();

    // ---- literals ----
    std::string parseString();
    // 0x1F, 0o17, 0b101: whole numbers in another base.
    std::optional<Value> parseBasedNumber(bool negative);
    Value parseNumber(bool negative);
    std::string parseName();
    // One key-path component: a name ("#" escapes a reserved word), a collection
    // operator, or "%K" (a key path argument).
    std::string parseKeyComponent();

    std::string_view s_;
    const std::vector<PredicateArgument>& args_;
    size_t pos_ = 0;
    size_t argIndex_ = 0;
};

} // namespace Plinth::predicate_detail
