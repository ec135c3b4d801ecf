#pragma once

#include <QObject>

class QSocketNotifier;

namespace mornex {

// Tells at once when the wall clock is set (by hand, or stepped by a time service), which the
// monotonic timers never notice: a timer on the real-time clock, armed far ahead to be
// cancelled by such a change, whose descriptor becomes readable when it is. Main thread.
class WallClockWatcher : public QObject {
    Q_OBJECT
public:
    explicit WallClockWatcher(QObject* parent = nullptr);
    ~WallClockWatcher() override;
    bool isWatching() const { return fd_ >= 0; }
    // The timer's descriptor, -1 when the system gave none.
    int descriptor() const { return fd_; }

signals:
    void clockWasSet();

private:
    bool arm();
    void readable();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace mornex
