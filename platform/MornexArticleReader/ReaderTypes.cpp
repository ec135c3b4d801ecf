/*
 * Maps built-in fonts and the families installed on the machine to the text stored for a font
 * choice, and back. One static table answers lookups by enum and by stored text. Installed names
 * are normalised by plainFamilies before fontChoices merges them with the table into one list.
 * Built-in fonts take precedence: familyFromRaw declines any text that fontFromRaw recognises.
 */
#include "platform/MornexArticleReader/ReaderTypes.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>

namespace MornexArticleReader {

namespace {
// The raw text is what fontFromRaw matches, so changing one makes texts already stored stop
// resolving. The first family is the one fontChoices looks for to decide whether the font is
// offered.
struct FontInfo {
    MornexFonts font;
    const char* raw;
    const char* title;
    std::vector<std::string> families;
    bool serif;
};

const std::array<FontInfo, 10>& table() {
    static const std::array<FontInfo, 10> t{{
        {MornexFonts::system, "system", "System", {"sans-serif"}, false},
        {MornexFonts::georgia, "georgia", "Georgia", {"Georgia", "Gelasio", "DejaVu Serif", "serif"}, true},
        {MornexFonts::helveticaNeue, "helveticaNeue", "Helvetica Neue",
         {"Helvetica Neue", "Helvetica", "Nimbus Sans", "Liberation Sans", "sans-serif"}, false},
        {MornexFonts::merriweather, "merriweather", "Merriweather", {"Merriweather", "DejaVu Serif", "serif"}, true},
        {MornexFonts::IBMPlexSerif, "IBMPlexSerif", "IBM Plex Serif", {"IBM Plex Serif", "DejaVu Serif", "serif"}, true},
        {MornexFonts::IBMPlexSans, "IBMPlexSans", "IBM Plex Sans", {"IBM Plex Sans", "DejaVu Sans", "sans-serif"}, false},
        {MornexFonts::Spectral, "Spectral", "Spectral", {"Spectral", "Liberation Serif", "serif"}, true},
        {MornexFonts::OpenDyslexic, "OpenDyslexic", "OpenDyslexic", {"OpenDyslexic", "DejaVu Sans", "sans-serif"}, false},
        {MornexFonts::NewYorkLarge, "New York Large", "New York", {"New York", "Noto Serif", "DejaVu Serif", "serif"}, true},
        {MornexFonts::AtkinsonHyperlegible, "Atkinson Hyperlegible", "Atkinson Hyperlegible",
         {"Atkinson Hyperlegible", "DejaVu Sans", "sans-serif"}, false},
    }};
    return t;
}

// The enum's numeric value is the index, so row n of the table must hold the font whose value is
// n.
const FontInfo& info(MornexFonts font) { return table()[static_cast<std::size_t>(font)]; }
} // namespace

const std::vector<MornexFonts>& allFonts() {
    static const std::vector<MornexFonts> all = [] {
        std::vector<MornexFonts> v;
        for (const auto& f : table()) v.push_back(f.font);
        return v;
    }();
    return all;
}

std::string rawValue(MornexFonts font) { return info(font).raw; }
std::string title(MornexFonts font) { return info(font).title; }
std::vector<std::string> families(MornexFonts font) { return info(font).families; }
bool isSerif(MornexFonts font) { return info(font).serif; }

// Keeps the input order and the first spelling of each name. For example, "Nimbus Sans [URW]",
// "nimbus sans", "Serif" gives just "Nimbus Sans": the suffix is cut, the second repeats it
// ignoring case, and the third is generic.
std::vector<std::string> plainFamilies(const std::vector<std::string>& families) {
    // The font system's generic names stand for some other family, not a face of their own.
    static const QStringList generic{"Sans Serif", "Sans-Serif", "Sans", "Serif", "Monospace", "Mono",
                                     "Cursive",    "Fantasy",    "System-UI", "Emoji", "Math"};
    std::vector<std::string> out;
    QStringList seen;
    for (const auto& family : families) {
        QString name = QString::fromStdString(family).trimmed();
        // A family that several foundries make is named once per foundry: "Nimbus Sans [URW ]".
        if (name.endsWith(']')) {
            if (const auto open = name.lastIndexOf(QStringLiteral(" [")); open > 0) name = name.left(open).trimmed();
        }
        if (name.isEmpty() || generic.contains(name, Qt::CaseInsensitive) || seen.contains(name, Qt::CaseInsensitive))
            continue;
        seen.push_back(name);
        out.push_back(name.toStdString());
    }
    return out;
}

std::vector<std::string> installedFamilies() {
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families())
        if (!QFontDatabase::isPrivateFamily(family)) out.push_back(family.toStdString());
    return plainFamilies(out);
}

// The system font comes first, then built-in fonts whose first family is installed, in table
// order, then the remaining installed families. With "Foo Sans" and "Georgia" listed, the raw
// texts are "system", "georgia", "Foo Sans".
std::vector<FontChoice> fontChoices(const std::string& current, const std::vector<std::string>& listed) {
    const auto installed = plainFamilies(listed);
    auto has = [&](const std::string& family) {
        const QString name = QString::fromStdString(family);
        return std::any_of(installed.begin(), installed.end(), [&](const std::string& i) {
            return QString::fromStdString(i).compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    std::vector<FontChoice> out{{rawValue(MornexFonts::system), title(MornexFonts::system)}};
    std::vector<std::string> named;
    for (const auto& f : table()) {
        // The system font's first family is a generic name, which plainFamilies drops, so this
        // test could not find it; it is added up front instead.
        if (f.font == MornexFonts::system || !has(f.families.front())) continue;
        out.push_back({f.raw, f.title});
        named.push_back(f.families.front());
    }
    for (const auto& family : installed) {
        const QString name = QString::fromStdString(family);
        const bool listed = std::any_of(named.begin(), named.end(), [&](const std::string& n) {
            return QString::fromStdString(n).compare(name, Qt::CaseInsensitive) == 0;
        });
        // A family whose name is some font's stored text would read back as that font.
        if (!listed && !fontFromRaw(family)) out.push_back({family, family});
    }
    // Keeps a chosen built-in font in the list while its family is not installed: a current
    // "georgia" without Georgia is appended with the title "Georgia". A current text that is
    // neither listed nor built-in is not added.
    if (!current.empty() && std::none_of(out.begin(), out.end(), [&](const FontChoice& c) { return c.raw == current; })) {
        if (auto font = fontFromRaw(current)) out.push_back({current, title(*font)});
    }
    return out;
}

std::vector<FontChoice> fontChoices(const std::string& current) { return fontChoices(current, installedFamilies()); }

// Matches without regard to case or foundry suffix but returns the installed spelling, so "nimbus
// sans [URW]" gives "Nimbus Sans" when that is installed. Empty text, built-in fonts and generic
// names give nullopt.
std::optional<std::string> familyFromRaw(const std::string& raw) {
    if (raw.empty() || fontFromRaw(raw)) return std::nullopt;
    const auto plain = plainFamilies({raw});
    if (plain.empty()) return std::nullopt;
    const QString name = QString::fromStdString(plain.front());
    for (const auto& family : installedFamilies())
        if (QString::fromStdString(family).compare(name, Qt::CaseInsensitive) == 0) return family;
    return std::nullopt;
}

// The match is case-sensitive: "georgia" is the built-in font, while "Georgia" is not and can only
// resolve as an installed family.
std::optional<MornexFonts> fontFromRaw(const std::string& raw) {
    for (const auto& f : table())
        if (raw == f.raw) return f.font;
    return std::nullopt;
}

// A field added to FontPrefs must be copied here too, or the result will not carry the reader's
// setting.
FontPrefs FontPrefs::from(const MornexReaderPrefs& prefs) {
    FontPrefs p;
    p.headingFont = prefs.headingFont();
    p.paragraphFont = prefs.paragraphFont();
    p.useSystemFontSizing = prefs.useSystemFontSizing();
    p.fontSize = prefs.fontSize();
    p.lineSpacing = prefs.lineSpacing();
    p.useImageProxy = prefs.useImageProxy();
    p.imageLoading = prefs.imageLoading();
    p.imageBandwidth = prefs.imageBandwidth();
    p.headingFamily = prefs.headingFamily();
    p.paragraphFamily = prefs.paragraphFamily();
    return p;
}

} // namespace MornexArticleReader
