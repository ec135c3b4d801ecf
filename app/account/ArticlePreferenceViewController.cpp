/*
 * Connects the Reader pane's font, spacing and size boxes to the stored settings. Setters turn a
 * box's text into a stored value and getters turn it back, with no copy held in the pane. Fonts
 * have three forms, namely the pane's short title, the reader library's own title and the raw
 * stored text, and the helpers here translate between them. Loading the view builds the boxes and
 * ties each to its getter and setter.
 */
#include "app/account/ArticlePreferenceViewController.h"

#include "app/account/PaneControls.h"
#include "platform/MornexArticleReader/ReaderTypes.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace mornex::account {

namespace {

using MornexArticleReader::MornexFonts;

// The short titles the pane shows for named fonts. Both directions of the translation search this
// one table, so a title added here is displayed and written back alike.
const std::vector<std::pair<std::string, MornexFonts>>& fontChoices() {
    static const std::vector<std::pair<std::string, MornexFonts>> choices{
        {"System", MornexFonts::system},
        {"Georgia", MornexFonts::georgia},
        {"Helvetica Neue", MornexFonts::helveticaNeue},
        {"Merriweather", MornexFonts::merriweather},
        {"Plex Serif", MornexFonts::IBMPlexSerif},
        {"Plex Sans", MornexFonts::IBMPlexSans},
        {"Spectral", MornexFonts::Spectral},
        {"Open Dyslexic", MornexFonts::OpenDyslexic},
        {"New York", MornexFonts::NewYorkLarge},
        {"Atkinson", MornexFonts::AtkinsonHyperlegible},
    };
    return choices;
}

// Gives the library's title for a named font, which can differ from the pane's title in
// shownFontTitle. fontRawValue accepts both.
std::string fontTitle(const std::string& raw) {
    if (auto font = MornexArticleReader::fontFromRaw(raw)) return MornexArticleReader::title(*font);
    return MornexArticleReader::familyFromRaw(raw).value_or("");
}

// The pane's title of a stored text: its own short title for a named font, else the family.
std::string shownFontTitle(const std::string& raw) {
    for (const auto& [title, font] : fontChoices())
        if (MornexArticleReader::rawValue(font) == raw) return title;
    return MornexArticleReader::familyFromRaw(raw).value_or("");
}

// For "  1.4\n" the first kept position is 2 and the last is 4, so 3 characters remain.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

template <class T>
std::optional<T> parseNumber(const std::string& text) {
    // from_chars ignores the locale and stops at the first character that does not fit. Requiring
    // it to reach the end refuses "14pt" and "1,4" instead of reading 14 and 1.
    const std::string t = trimmed(text);
    T value{};
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

} // namespace

ArticlePreferenceViewController::ArticlePreferenceViewController()
    : PreferencePane("article", "Reader", "doc.richtext", "Article Reader Settings") {}

std::vector<std::string> ArticlePreferenceViewController::fontTitles(const std::string& current) {
    std::vector<std::string> titles;
    // Qualified to reach the library's list of available fonts, not the table above. Named fonts
    // are renamed to the pane's titles, while plain families keep the title the library gives
    // them.
    for (const auto& choice : MornexArticleReader::fontChoices(current)) {
        const bool named = MornexArticleReader::fontFromRaw(choice.raw).has_value();
        titles.push_back(named ? shownFontTitle(choice.raw) : choice.title);
    }
    return titles;
}

std::string ArticlePreferenceViewController::fontRawValue(const std::string& title) {
    // The pane's titles are tried first, then the library's, and a family name last, so a title
    // naming a known font is not taken for a plain family.
    for (const auto& [choice, font] : fontChoices())
        if (title == choice) return MornexArticleReader::rawValue(font);
    // Reading gives the font's own title; writing it back keeps the font.
    for (auto font : MornexArticleReader::allFonts())
        if (title == MornexArticleReader::title(font)) return MornexArticleReader::rawValue(font);
    return MornexArticleReader::familyFromRaw(title).value_or("");
}

// The key names mislead: articleFont holds the font of paragraphs, and paragraphTitleFont holds
// that of headings.
std::string ArticlePreferenceViewController::paragraphFont() const { return fontTitle(Keys::articleFont().value()); }
void ArticlePreferenceViewController::setParagraphFont(const std::string& title) {
    Keys::articleFont().setValue(fontRawValue(title));
}
std::string ArticlePreferenceViewController::headingFont() const { return fontTitle(Keys::paragraphTitleFont().value()); }
void ArticlePreferenceViewController::setHeadingFont(const std::string& title) {
    Keys::paragraphTitleFont().setValue(fontRawValue(title));
}

std::string ArticlePreferenceViewController::lineSpacing() const {
    const double value = Keys::lineSpacing().value();
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same number, so 1.4 stays "1.4"
    // while 2.0 comes out as "2".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Turns "2" into "2.0", the spelling the box offers. Text with an exponent, such as "1e-07",
    // is left alone, as are infinity and NaN.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void ArticlePreferenceViewController::setLineSpacing(const std::string& text) {
    // Stray text would otherwise collapse every line onto the one before.
    if (auto value = parseNumber<double>(text)) Keys::lineSpacing().setValue(*value);
}

std::string ArticlePreferenceViewController::fontSize() const {
    const auto size = Keys::fontSize().value();
    // Either the flag or a stored size of 0 means the system size, so the stored number counts
    // only when both say otherwise.
    if (Keys::useSystemFontSize().value() || size == 0) return localized("System");
    return std::to_string(size);
}

void ArticlePreferenceViewController::setFontSize(const std::string& text) {
    // Text that is not a whole number becomes 0 and so selects the system size. That is how
    // "System" works in any language, and "14.5" ends there too.
    const std::int64_t size = parseNumber<std::int64_t>(text).value_or(0);
    // The stored size stays as it was; only the flag changes.
    if (size == 0) return Keys::useSystemFontSize().setValue(true);
    // Without clearing the flag, fontSize would go on reporting the system size whatever number is
    // stored.
    Keys::useSystemFontSize().setValue(false);
    Keys::fontSize().setValue(size);
}

void ArticlePreferenceViewController::loadView(QWidget& view) {
    auto* form = paneForm(view);
    auto label = [](const char* text) { return QString::fromStdString(localized(text)); };
    // The font boxes list the pane's titles; a stored font shows under the title that writes it.
    auto shownFont = [](const SettingKey<std::string>& key) { return [&key] { return shownFontTitle(key.value()); }; };
    // The titles are gathered once, when the view loads. Passing the stored font keeps it among
    // them even if this machine lacks it, so the box can show the current choice.
    form->addRow(label("Paragraph font:"),
                 boundComboBox("paragraphFont", fontTitles(Keys::articleFont().value()), shownFont(Keys::articleFont()),
                               [this](const std::string& t) { setParagraphFont(t); }));
    form->addRow(label("Heading font:"), boundComboBox("headingFont", fontTitles(Keys::paragraphTitleFont().value()),
                                                       shownFont(Keys::paragraphTitleFont()),
                                                       [this](const std::string& t) { setHeadingFont(t); }));
    form->addRow(label("Line spacing:"),
                 boundComboBox("lineSpacing", {"1.0", "1.2", "1.4", "1.6", "1.8", "2.0"}, [this] { return lineSpacing(); },
                               [this](const std::string& t) { setLineSpacing(t); }, true));
    std::vector<std::string> sizes{"System"};
    for (int s : {12, 13, 14, 15, 16, 17, 18, 20, 22, 24}) sizes.push_back(std::to_string(s));
    form->addRow(label("Font size:"), boundComboBox("fontSize", sizes, [this] { return fontSize(); },
                                                    [this](const std::string& t) { setFontSize(t); }, true));
}

} // namespace mornex::account
