#pragma once

// A video player that clears the overlay of its player view (cover picture, play button)
// once playback starts. Main thread.

#include <QMediaPlayer>
#include <QPointer>
#include <QWidget>

class QVideoWidget;

namespace mornex {

// The view a player plays in: the video, and an overlay above it.
class PlayerView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerView(QWidget* parent = nullptr);
    QVideoWidget* videoWidget() const { return video_; }
    QWidget* contentOverlayView() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVideoWidget* video_;
    QWidget* overlay_;
};

class TUPlayer : public QMediaPlayer {
    Q_OBJECT
public:
    explicit TUPlayer(QObject* parent = nullptr);
    explicit TUPlayer(const QUrl& url, QObject* parent = nullptr);

    QPointer<PlayerView> playerView;

    double rate() const { return rate_; }
    // Above zero plays at that rate and clears the overlay; zero pauses.
    void setRate(double rate);

private:
    double rate_ = 0;
};

} // namespace mornex
