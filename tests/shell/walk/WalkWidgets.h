#pragma once

// The walk's hands on the widgets: the main thread's work, menu paths, shown windows, and the
// links the application hands to the desktop.

#include "platform/VIZidivuviv/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <string>
#include <vector>

namespace walk_test {

template <class F>
auto onMain(F&& fn) {
    return VIZidivuviv::runOnMainQueueWithoutDeadlocking(std::forward<F>(fn));
}

// Links the application hands to the desktop (browser, mail, folders) are recorded instead.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

inline QString plain(QString text) { return text.remove('&').trimmed(); }

inline QAction* actionIn(const QList<QAction*>& actions, const QString& text) {
    for (auto* a : actions)
        if (!a->isSeparator() && plain(a->text()) == text) return a;
    return nullptr;
}

// The action at `path` ("File>New Feed…", "Folder>Cooking") under `actions`.
inline QAction* actionAt(QList<QAction*> actions, const QString& path, QMenu** owner = nullptr) {
    QAction* found = nullptr;
    for (const auto& part : path.split('>')) {
        if (found) {
            if (!found->menu()) return nullptr;
            if (owner) *owner = found->menu();
            emit found->menu()->aboutToShow();
            actions = found->menu()->actions();
        }
        found = actionIn(actions, part);
        if (!found) return nullptr;
    }
    return found;
}

template <class T>
T* shown() {
    for (auto* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

} // namespace walk_test
