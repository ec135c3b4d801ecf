#include "platform/MornexArticleReader/ReaderTypes.h"

#include <array>

namespace MornexArticleReader {

namespace {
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

std::optional<MornexFonts> fontFromRaw(const std::string& raw) {
    for (const auto& f : table())
        if (raw == f.raw) return f.font;
    return std::nullopt;
}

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
    return p;
}

} // namespace MornexArticleReader
