#include "app/shell/SplitViewController.h"

#include "app/coordinator/ui/ErrorText.h"
#include "platform/system/Settings.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QEvent>
#include <QMessageBox>
#include <QSplitter>

namespace mornex {

using VIZidivuviv::assertMainThread;

SplitViewController::SplitViewController(Pane sidebar, Pane list, Pane reader) : splitter_(new QSplitter(Qt::Horizontal)) {
    splitter_->setObjectName(autosaveName);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(dividerWidth);
    splitter_->setStyleSheet("QSplitter::handle { background: palette(mid); }");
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

void SplitViewController::toggleSidebar() {
    assertMainThread();
    auto* sidebar = paneView(0);
    sidebar->setVisible(sidebar->isHidden());
    if (isSidebarCollapsed()) applyListLimits(sidebarMinimum + listMinimum, sidebarMinimum + listMaximum);
    else applyListLimits(listMinimum, listMaximum);
    // Lay the panes out now, so the toolbar lines up with where they are, not where they were.
    splitter_->refresh();
    emit dividersMoved();
}

void SplitViewController::saveDividerPositions() const {
    SettingsStore::shared().setStoredText(autosaveName, splitter_->saveState().toBase64().toStdString());
}

void SplitViewController::restoreDividerPositions() {
    auto stored = SettingsStore::shared().storedText(autosaveName);
    if (!stored) return;
    splitter_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*stored)));
    // A stored state may have hidden the sidebar; the list's limits follow it.
    if (isSidebarCollapsed()) applyListLimits(sidebarMinimum + listMinimum, sidebarMinimum + listMaximum);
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
