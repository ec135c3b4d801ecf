#pragma once

// The reader's typographic and image choices, and the view preferences the article view
// and the type factory read.

#include <optional>
#include <string>
#include <vector>

namespace MornexArticleReader {

enum class MornexFonts {
    system,
    georgia,
    helveticaNeue,
    merriweather,
    IBMPlexSerif,
    IBMPlexSans,
    Spectral,
    OpenDyslexic,
    NewYorkLarge,
    AtkinsonHyperlegible,
};

const std::vector<MornexFonts>& allFonts();
// The stored text of a font ("system", "georgia", ..., "New York Large").
std::string rawValue(MornexFonts font);
// Exact, case-sensitive match of a stored text; nothing for any other text.
std::optional<MornexFonts> fontFromRaw(const std::string& raw);
// The name shown in font pickers.
std::string title(MornexFonts font);
// Families to try, best first; the last is a generic family that always exists.
std::vector<std::string> families(MornexFonts font);
bool isSerif(MornexFonts font);

// A font the pickers offer: its stored text (a font's raw value, or the name of an installed
// family) and the name shown.
struct FontChoice {
    std::string raw;
    std::string title;
    bool operator==(const FontChoice&) const = default;
};
// The families installed on this machine, each once by its plain name.
std::vector<std::string> installedFamilies();
// Family names as pickers list them: foundry suffixes dropped, each family once, no generic
// aliases.
std::vector<std::string> plainFamilies(const std::vector<std::string>& families);
// "System", then the named fonts that are installed, then every other installed family;
// `current` (a stored text) is kept at the end when the machine lacks it, so it still shows.
std::vector<FontChoice> fontChoices(const std::string& current, const std::vector<std::string>& installed);
std::vector<FontChoice> fontChoices(const std::string& current);
// The installed family a stored text names (no named font's raw value); nothing otherwise.
std::optional<std::string> familyFromRaw(const std::string& raw);

enum class ImageLoadingOption { never = 0, wirelessOnly = 1, always = 2 };
enum class ImageBandwidthOption { low = 0, medium = 1, high = 2 };

// What the view reads of the reader preferences.
class MornexReaderPrefs {
public:
    virtual ~MornexReaderPrefs() = default;
    virtual MornexFonts headingFont() const = 0;
    virtual MornexFonts paragraphFont() const = 0;
    virtual bool useSystemFontSizing() const = 0;
    virtual double fontSize() const = 0;
    virtual double lineSpacing() const = 0;
    virtual bool useImageProxy() const = 0;
    virtual ImageLoadingOption imageLoading() const = 0;
    virtual ImageBandwidthOption imageBandwidth() const = 0;
    virtual bool showsInlineFootnotes() const = 0;
    // An installed family chosen by name, in place of the named font; empty for none.
    virtual std::string headingFamily() const { return {}; }
    virtual std::string paragraphFamily() const { return {}; }
};

// A plain copy of the values that shape layout.
struct FontPrefs {
    MornexFonts headingFont = MornexFonts::system;
    MornexFonts paragraphFont = MornexFonts::system;
    bool useSystemFontSizing = true;
    double fontSize = 0;
    double lineSpacing = 1.4;
    bool useImageProxy = true;
    ImageLoadingOption imageLoading = ImageLoadingOption::always;
    ImageBandwidthOption imageBandwidth = ImageBandwidthOption::medium;
    std::string headingFamily;
    std::string paragraphFamily;

    static FontPrefs from(const MornexReaderPrefs& prefs);
    bool operator==(const FontPrefs&) const = default;
};

} // namespace MornexArticleReader
