/*
 * Plays video through QMediaPlayer and strips the cover and play button from the attached view
 * when playback is requested. PlayerView keeps the video and its overlay at the same size, and
 * setRate drives both the player and the clearing of the overlay.
 */
#include "app/reader/TUPlayer.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVideoWidget>

namespace mornex {

namespace {
// The ffmpeg backend crashes without an audio device.
void useGStreamer() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
}
} // namespace

// The overlay is created after the video, and later siblings are stacked higher, so it lies on
// top.
PlayerView::PlayerView(QWidget* parent) : QWidget(parent), video_(new QVideoWidget(this)), overlay_(new QWidget(this)) {
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void PlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    video_->setGeometry(rect());
    overlay_->setGeometry(rect());
}

// The comma expression sets the backend variable before the base constructor runs, because Qt
// reads it when it first loads a media backend.
TUPlayer::TUPlayer(QObject* parent) : QMediaPlayer((useGStreamer(), parent)) {}

TUPlayer::TUPlayer(const QUrl& url, QObject* parent) : TUPlayer(parent) { setSource(url); }

void TUPlayer::setRate(double rate) {
    rate_ = rate;
    if (rate > 0) {
        setPlaybackRate(rate);
        play();
    } else {
        pause();
    }
    if (!(rate_ > 0) || !playerView) return;
    // A copy of the list, since removing a button's parent below alters the overlay's own list.
    const auto children = playerView->contentOverlayView()->children();
    for (QObject* child : children) {
        auto* view = qobject_cast<QWidget*>(child);
        if (!view) continue;
        auto* label = qobject_cast<QLabel*>(view);
        if (label && !label->pixmap().isNull()) {
            // A second call during the 150 ms fade must not start another one on the same label.
            if (label->property("fading").toBool()) continue;
            label->setProperty("fading", true);
            auto* effect = new QGraphicsOpacityEffect(label);
            label->setGraphicsEffect(effect);
            auto* fade = new QPropertyAnimation(effect, "opacity", label);
            fade->setDuration(150);
            fade->setStartValue(1.0);
            fade->setEndValue(0.0);
            QObject::connect(fade, &QPropertyAnimation::finished, label, [label] {
                label->setParent(nullptr);
                label->deleteLater();
            });
            fade->start();
        } else if (qobject_cast<QAbstractButton*>(view)) {
            view->setParent(nullptr);
            // Deletion waits for the event loop, so a button whose click led here outlives its own
            // handler.
            view->deleteLater();
        }
    }
}

} // namespace mornex

// Compiled here rather than with the module's other meta-objects, so nothing else pulls it in.
#include "moc_TUPlayer.cpp"
