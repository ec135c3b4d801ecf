/*
 * Keeps the reader's type and image settings in memory and matches them to the stored keys. A
 * setter updates the field, writes the key and emits changed if the value differs; key observers
 * lead back into the same setters when another place writes. The count updating_ marks a change in
 * progress, so that the type reload ignores writes made during it. Font size and the system-size
 * switch drive each other: size 0 goes with the switch on, a positive size with it off.
 * ReaderState holds the preferences in use and announces a replacement whose values differ.
 */
#include "app/reader/ReaderPrefs.h"

#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QPointer>

#include <cmath>

namespace mornex {

using MornexArticleReader::fontFromRaw;
using MornexArticleReader::rawValue;

ReaderPrefs::ReaderPrefs() {
    setHeadingFontRaw(Keys::paragraphTitleFont().value());
    setParagraphFontRaw(Keys::articleFont().value());
    bool system = Keys::useSystemFontSize().value();
    setUseSystemFontSizing(system);
    // The system size stays the system size, whatever size a pane left stored beside it.
    setFontSize(system ? 0 : static_cast<double>(Keys::fontSize().value()));
    setLineSpacing(Keys::lineSpacing().value());
    reloadImagePrefs();
    observeImagePrefs();
    // Without this, an open reader keeps the old type until a restart, and the next change
    // it makes writes those old values back over the pane's.
    QPointer<ReaderPrefs> weak(this);
    typeObservation_ = observeKeys({Keys::paragraphTitleFont(), Keys::articleFont(), Keys::useSystemFontSize(),
                                    Keys::fontSize(), Keys::lineSpacing()},
                                   [weak] {
                                       if (weak) weak->reloadTypePrefs();
                                   });
}

ReaderPrefs::~ReaderPrefs() {
    observation_.cancel();
    typeObservation_.cancel();
}

void ReaderPrefs::reloadTypePrefs() {
    // Our own writes come back here too, halfway through a change: they hold what we hold.
    if (updating_) return;
    ++updating_;
    setHeadingFontRaw(Keys::paragraphTitleFont().value());
    setParagraphFontRaw(Keys::articleFont().value());
    // Both keys are read before either is assigned: the pane writes them one after the other,
    // and turning the system size off on its own would store 13 over the size just chosen.
    const bool system = Keys::useSystemFontSize().value();
    const auto size = Keys::fontSize().value();
    // setFontSize settles the switch as well: switch off and size 16 gives 16. If the pane has so
    // far written only the switch, size 0 still counts as the system size until the new size
    // arrives.
    setFontSize(system || size <= 0 ? 0 : static_cast<double>(size));
    setLineSpacing(Keys::lineSpacing().value());
    --updating_;
}

const std::shared_ptr<ReaderPrefs>& ReaderPrefs::shared() {
    static const std::shared_ptr<ReaderPrefs> prefs = std::make_shared<ReaderPrefs>();
    return prefs;
}

bool ReaderPrefs::showsInlineFootnotes() const { return Keys::inlineFootnotes().value(); }

// Stores the value first, then runs the handler with the old one, so nested setters see the new
// state. They also finish first, so one call can emit changed twice: turning the system size on
// from 14 emits for the size, then for the switch.
template <class T, class Handler>
void ReaderPrefs::assign(T& field, T value, Handler handler) {
    ++updating_;
    T old = field;
    field = value;
    handler(old);
    --updating_;
    if (!(old == value)) emit changed();
}

// A non-empty family overrides the built-in font, so the two are compared and replaced as a pair,
// with one signal. The key stores a single text: the family if there is one, otherwise the font's
// raw value.
void ReaderPrefs::setFontChoice(MornexFonts& font, std::string& family, MornexFonts newFont,
                                const std::string& newFamily, const SettingKey<std::string>& key) {
    if (font == newFont && family == newFamily) return;
    ++updating_;
    font = newFont;
    family = newFamily;
    key.setValue(family.empty() ? rawValue(font) : family);
    --updating_;
    emit changed();
}

void ReaderPrefs::setHeadingFont(MornexFonts v) {
    setFontChoice(v_.headingFont, v_.headingFamily, v, {}, Keys::paragraphTitleFont());
}

void ReaderPrefs::setParagraphFont(MornexFonts v) {
    setFontChoice(v_.paragraphFont, v_.paragraphFamily, v, {}, Keys::articleFont());
}

// A text that neither parser recognises becomes the system font with no family.
void ReaderPrefs::setHeadingFontRaw(const std::string& raw) {
    setFontChoice(v_.headingFont, v_.headingFamily, fontFromRaw(raw).value_or(MornexFonts::system),
                  MornexArticleReader::familyFromRaw(raw).value_or(""), Keys::paragraphTitleFont());
}

void ReaderPrefs::setParagraphFontRaw(const std::string& raw) {
    setFontChoice(v_.paragraphFont, v_.paragraphFamily, fontFromRaw(raw).value_or(MornexFonts::system),
                  MornexArticleReader::familyFromRaw(raw).value_or(""), Keys::articleFont());
}

std::string ReaderPrefs::headingFontRaw() const {
    return v_.headingFamily.empty() ? rawValue(v_.headingFont) : v_.headingFamily;
}

std::string ReaderPrefs::paragraphFontRaw() const {
    return v_.paragraphFamily.empty() ? rawValue(v_.paragraphFont) : v_.paragraphFamily;
}

void ReaderPrefs::setUseSystemFontSizing(bool v) {
    assign(v_.useSystemFontSizing, v, [this](bool old) {
        if (v_.useSystemFontSizing == old) return;
        Keys::useSystemFontSize().setValue(v_.useSystemFontSizing);
        // 13 is filled in when the switch is turned off by itself; when setFontSize turned it off,
        // sizeChosen_ is set and the chosen size stays.
        if (v_.useSystemFontSizing) setFontSize(0);
        else if (!sizeChosen_) setFontSize(13);
    });
}

void ReaderPrefs::setFontSize(double v) {
    assign(v_.fontSize, v, [this](double old) {
        if (v_.fontSize == old) return;
        // A size chosen while the system size was on is the size kept.
        sizeChosen_ = v_.fontSize > 0;
        // Choosing 16 with the switch on turns the switch off without putting in 13, and 16 is
        // stored below. When the switch's setter made this call with 0, the switch is already on,
        // so the recursion ends here.
        setUseSystemFontSizing(!(v_.fontSize > 0));
        sizeChosen_ = false;
        // The key holds whole numbers: 13.5 is stored as 13.
        Keys::fontSize().setValue(static_cast<std::int64_t>(std::trunc(v_.fontSize)));
    });
}

void ReaderPrefs::setLineSpacing(double v) {
    assign(v_.lineSpacing, v, [this](double old) {
        if (v_.lineSpacing != old) Keys::lineSpacing().setValue(v_.lineSpacing);
    });
}

void ReaderPrefs::setUseImageProxy(bool v) {
    assign(v_.useImageProxy, v, [this](bool old) {
        if (v_.useImageProxy != old) Keys::useImageProxy().setValue(v_.useImageProxy);
    });
}

void ReaderPrefs::setImageLoading(ImageLoadingOption v) {
    assign(v_.imageLoading, v, [this](ImageLoadingOption old) {
        if (v_.imageLoading != old) Keys::imageLoading().setValue(static_cast<std::int64_t>(v_.imageLoading));
    });
}

void ReaderPrefs::setImageBandwidth(ImageBandwidthOption v) {
    assign(v_.imageBandwidth, v, [this](ImageBandwidthOption old) {
        if (v_.imageBandwidth != old) Keys::imageBandwidth().setValue(static_cast<std::int64_t>(v_.imageBandwidth));
    });
}

void ReaderPrefs::reloadImagePrefs() {
    setUseImageProxy(Keys::useImageProxy().value());
    auto loading = Keys::imageLoading().value();
    // Checked before the cast: a stored 7 becomes `always`, and for the bandwidth below, `medium`.
    setImageLoading(loading >= 0 && loading <= 2 ? static_cast<ImageLoadingOption>(loading) : ImageLoadingOption::always);
    auto bandwidth = Keys::imageBandwidth().value();
    setImageBandwidth(bandwidth >= 0 && bandwidth <= 2 ? static_cast<ImageBandwidthOption>(bandwidth)
                                                       : ImageBandwidthOption::medium);
}

void ReaderPrefs::observeImagePrefs() {
    QPointer<ReaderPrefs> weak(this);
    observation_ = observeKeys({Keys::useImageProxy(), Keys::imageLoading(), Keys::imageBandwidth()},
                               [weak] {
                                   if (weak) weak->reloadImagePrefs();
                               },
                               {.initial = true});
}

// The new object starts from the stored keys and observes them itself. Its setters write to the
// same keys, so a copy is not a detached draft.
std::shared_ptr<ReaderPrefs> ReaderPrefs::copy() const {
    auto other = std::make_shared<ReaderPrefs>();
    other->setFontChoice(other->v_.headingFont, other->v_.headingFamily, v_.headingFont, v_.headingFamily,
                         Keys::paragraphTitleFont());
    other->setFontChoice(other->v_.paragraphFont, other->v_.paragraphFamily, v_.paragraphFont, v_.paragraphFamily,
                         Keys::articleFont());
    // If turning the switch off puts in 13, the next line replaces it with the real size.
    other->setUseSystemFontSizing(v_.useSystemFontSizing);
    other->setFontSize(v_.fontSize);
    other->setLineSpacing(v_.lineSpacing);
    other->setUseImageProxy(v_.useImageProxy);
    other->setImageLoading(v_.imageLoading);
    other->setImageBandwidth(v_.imageBandwidth);
    return other;
}

bool ReaderPrefs::operator==(const ReaderPrefs& o) const {
    return v_ == o.v_;
}

ReaderState::ReaderState() : prefs_(ReaderPrefs::shared()) {}

ReaderState& ReaderState::shared() {
    VIZidivuviv::assertMainThread();
    // Allocated and never deleted, so no destructor runs at exit.
    static ReaderState* state = new ReaderState();
    return *state;
}

void ReaderState::setPrefs(std::shared_ptr<ReaderPrefs> prefs) {
    if (!prefs) return;
    // Compared by value before the move replaces the old pointer. An equal but different object is
    // still adopted, without a signal.
    bool equal = prefs_ && *prefs_ == *prefs;
    prefs_ = std::move(prefs);
    if (!equal) emit prefsChanged();
}

} // namespace mornex
