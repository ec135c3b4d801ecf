#include "app/shell/SplitViewController.h"

#include "app/coordinator/ui/ErrorText.h"
#include "platform/system/Settings.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QSplitterHandle>

#include <nlohmann/json.hpp>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

// Dividers in the palette's mid tone. Drawn here rather than by a style sheet: a style sheet
// on the splitter puts the whole window under the style sheet style, whose polish and
// painting cost the launch's first frame several milliseconds.
class DividerHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette().color(QPalette::Mid)); }
};

class DividedSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new DividerHandle(orientation(), this); }
};

} // namespace

SplitViewController::SplitViewController(Pane sidebar, Pane list, Pane reader) : splitter_(new DividedSplitter(Qt::Horizontal)) {
    splitter_->setObjectName(autosaveName);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(dividerWidth);
    for (auto* pane : {&sidebar, &list, &reader}) {
        splitViewItems.push_back(pane->controller);
        splitter_->addWidget(pane->view);
    }
    sidebar.view->setMinimumWidth(sidebarMinimum);
    sidebar.view->setMaximumWidth(sidebarMaximum);
    applyListLimits(listMinimum, listMaximum);
    reader.view->setMinimumWidth(readerMinimum);
    // Window resizes go to the reader; the sidebar and the list keep their widths.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 0);
    splitter_->setStretchFactor(2, 1);
    splitter_->setSizes({sidebarMaximum, listMaximum, 600});
    connect(splitter_, &QSplitter::splitterMoved, this, &SplitViewController::dividersMoved);
    // The splitter places its panes in its own time (a pane hidden or shown is laid out on a
    // later turn of the event loop): whoever lines up with the panes hears of every move.
    for (int i = 0; i < splitter_->count(); ++i) paneView(i)->installEventFilter(this);
}

bool SplitViewController::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->parentWidget() == splitter_)
        emit dividersMoved();
    return QObject::eventFilter(watched, event);
}

SplitViewController::~SplitViewController() = default;

QWidget* SplitViewController::paneView(int index) const { return splitter_->widget(index); }

void SplitViewController::applyListLimits(int minimum, int maximum) {
    auto* view = paneView(1);
    view->setMinimumWidth(minimum);
    view->setMaximumWidth(maximum);
}

bool SplitViewController::isSidebarCollapsed() const { return paneView(0)->isHidden(); }

void SplitViewController::setSidebarHidden(bool hidden) {
    paneView(0)->setVisible(!hidden);
    if (hidden) applyListLimits(sidebarMinimum + listMinimum, sidebarMinimum + listMaximum);
    else applyListLimits(listMinimum, listMaximum);
}

void SplitViewController::toggleSidebar() {
    assertMainThread();
    setSidebarHidden(!isSidebarCollapsed());
    // Lay the panes out now, so the toolbar lines up with where they are, not where they were.
    splitter_->refresh();
    emit dividersMoved();
    // Kept at once: a launch after a quit that never saved the window still finds it so.
    saveDividerPositions();
}

// Stored as {"dividers": the splitter's state in base64, "sidebarHidden": bool}; the splitter's
// state alone does not say that a pane is hidden. Before, the splitter's state in base64 was
// all that was stored: such a text still restores the dividers, with the sidebar shown.
void SplitViewController::saveDividerPositions() const {
    const nlohmann::json state = {{"dividers", splitter_->saveState().toBase64().toStdString()},
                                  {"sidebarHidden", isSidebarCollapsed()}};
    SettingsStore::shared().setStoredText(autosaveName, state.dump());
}

void SplitViewController::restoreDividerPositions() {
    auto stored = SettingsStore::shared().storedText(autosaveName);
    if (!stored) return;
    std::string dividers = *stored;
    bool hidden = false;
    if (auto state = nlohmann::json::parse(*stored, nullptr, false); state.is_object()) {
        auto field = state.find("dividers");
        dividers = field != state.end() && field->is_string() ? field->get<std::string>() : std::string();
        auto flag = state.find("sidebarHidden");
        hidden = flag != state.end() && flag->is_boolean() && flag->get<bool>();
    }
    splitter_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(dividers)));
    setSidebarHidden(hidden);
}

void SplitViewController::presentAsSheet(std::shared_ptr<ViewController> controller) {
    assertMainThread();
    SplitVC::presentAsSheet(controller);
    emit sheetPresented(std::move(controller));
}

void SplitViewController::presentError(const std::exception_ptr& error) {
    assertMainThread();
    if (!error) return;
    // Window-modal and not waited for: the main thread never blocks on an alert.
    showErrorAlert(splitter_->window(), error);
}

} // namespace mornex
