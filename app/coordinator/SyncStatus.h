#pragma once

#include <QObject>

#include <functional>

namespace mornex {

// What the last sync run left to say beside its progress: whether the service could be
// reached. The sync's failure and completion set it; the sidebar shows it. Main thread.
class SyncStatus : public QObject {
    Q_OBJECT
public:
    static SyncStatus& shared();

    bool serviceUnreachable() const { return serviceUnreachable_; }
    void setServiceUnreachable(bool v);
    // Calls `fn` with the current value, then with every change while `receiver` lives.
    QMetaObject::Connection subscribeServiceUnreachable(const QObject* receiver, std::function<void(bool)> fn);

signals:
    void serviceUnreachableChanged(bool value);

private:
    bool serviceUnreachable_ = false;
};

} // namespace mornex
