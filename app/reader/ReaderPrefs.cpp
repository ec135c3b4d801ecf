#include "app/reader/ReaderPrefs.h"

#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QPointer>

#include <cmath>

namespace mornex {

using MornexArticleReader::fontFromRaw;
using MornexArticleReader::rawValue;

ReaderPrefs::ReaderPrefs() {
    setHeadingFont(fontFromRaw(Keys::paragraphTitleFont().value()).value_or(MornexFonts::system));
    setParagraphFont(fontFromRaw(Keys::articleFont().value()).value_or(MornexFonts::system));
    bool system = Keys::useSystemFontSize().value();
    setUseSystemFontSizing(system);
    // The system size stays the system size, whatever size a pane left stored beside it.
    setFontSize(system ? 0 : static_cast<double>(Keys::fontSize().value()));
    setLineSpacing(Keys::lineSpacing().value());
    reloadImagePrefs();
    observeImagePrefs();
}

ReaderPrefs::~ReaderPrefs() { observation_.cancel(); }

const std::shared_ptr<ReaderPrefs>& ReaderPrefs::shared() {
    static const std::shared_ptr<ReaderPrefs> prefs = std::make_shared<ReaderPrefs>();
    return prefs;
}

bool ReaderPrefs::showsInlineFootnotes() const { return Keys::inlineFootnotes().value(); }

template <class T, class Handler>
void ReaderPrefs::assign(T& field, T value, Handler handler) {
    T old = field;
    field = value;
    handler(old);
    if (!(old == value)) emit changed();
}

void ReaderPrefs::setHeadingFont(MornexFonts v) {
    assign(headingFont_, v, [this](MornexFonts old) {
        if (headingFont_ != old) Keys::paragraphTitleFont().setValue(rawValue(headingFont_));
    });
}

void ReaderPrefs::setParagraphFont(MornexFonts v) {
    assign(paragraphFont_, v, [this](MornexFonts old) {
        if (paragraphFont_ != old) Keys::articleFont().setValue(rawValue(paragraphFont_));
    });
}

void ReaderPrefs::setUseSystemFontSizing(bool v) {
    assign(useSystemFontSizing_, v, [this](bool old) {
        if (useSystemFontSizing_ == old) return;
        Keys::useSystemFontSize().setValue(useSystemFontSizing_);
        if (useSystemFontSizing_) setFontSize(0);
        else if (!sizeChosen_) setFontSize(13);
    });
}

void ReaderPrefs::setFontSize(double v) {
    assign(fontSize_, v, [this](double old) {
        if (fontSize_ == old) return;
        // A size chosen while the system size was on is the size kept.
        sizeChosen_ = fontSize_ > 0;
        setUseSystemFontSizing(!(fontSize_ > 0));
        sizeChosen_ = false;
        Keys::fontSize().setValue(static_cast<std::int64_t>(std::trunc(fontSize_)));
    });
}

void ReaderPrefs::setLineSpacing(double v) {
    assign(lineSpacing_, v, [this](double old) {
        if (lineSpacing_ != old) Keys::lineSpacing().setValue(lineSpacing_);
    });
}

void ReaderPrefs::setUseImageProxy(bool v) {
    assign(useImageProxy_, v, [this](bool old) {
        if (useImageProxy_ != old) Keys::useImageProxy().setValue(useImageProxy_);
    });
}

void ReaderPrefs::setImageLoading(ImageLoadingOption v) {
    assign(imageLoading_, v, [this](ImageLoadingOption old) {
        if (imageLoading_ != old) Keys::imageLoading().setValue(static_cast<std::int64_t>(imageLoading_));
    });
}

void ReaderPrefs::setImageBandwidth(ImageBandwidthOption v) {
    assign(imageBandwidth_, v, [this](ImageBandwidthOption old) {
        if (imageBandwidth_ != old) Keys::imageBandwidth().setValue(static_cast<std::int64_t>(imageBandwidth_));
    });
}

void ReaderPrefs::reloadImagePrefs() {
    setUseImageProxy(Keys::useImageProxy().value());
    auto loading = Keys::imageLoading().value();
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

std::shared_ptr<ReaderPrefs> ReaderPrefs::copy() const {
    auto other = std::make_shared<ReaderPrefs>();
    other->setHeadingFont(headingFont_);
    other->setParagraphFont(paragraphFont_);
    other->setUseSystemFontSizing(useSystemFontSizing_);
    other->setFontSize(fontSize_);
    other->setLineSpacing(lineSpacing_);
    other->setUseImageProxy(useImageProxy_);
    other->setImageLoading(imageLoading_);
    other->setImageBandwidth(imageBandwidth_);
    return other;
}

bool ReaderPrefs::operator==(const ReaderPrefs& o) const {
    return headingFont_ == o.headingFont_ && paragraphFont_ == o.paragraphFont_ &&
           useSystemFontSizing_ == o.useSystemFontSizing_ && fontSize_ == o.fontSize_ &&
           lineSpacing_ == o.lineSpacing_ && useImageProxy_ == o.useImageProxy_ &&
           imageLoading_ == o.imageLoading_ && imageBandwidth_ == o.imageBandwidth_;
}

ReaderState::ReaderState() : prefs_(ReaderPrefs::shared()) {}

ReaderState& ReaderState::shared() {
    VIZidivuviv::assertMainThread();
    static ReaderState* state = new ReaderState();
    return *state;
}

void ReaderState::setPrefs(std::shared_ptr<ReaderPrefs> prefs) {
    if (!prefs) return;
    bool equal = prefs_ && *prefs_ == *prefs;
    prefs_ = std::move(prefs);
    if (!equal) emit prefsChanged();
}

} // namespace mornex
