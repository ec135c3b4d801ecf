#pragma once

#include <QDBusConnection>
#include <QObject>

namespace mornex {

// Tells when the computer is about to sleep and when it has woken, from logind's
// PrepareForSleep signal (on the system bus unless another connection is given).
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QObject* parent = nullptr);
    SleepWatcher(QDBusConnection bus, QObject* parent = nullptr);
    bool isWatching() const { return watching_; }

signals:
    void willSleep();
    void didWake();

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool watching_ = false;
};

} // namespace mornex
