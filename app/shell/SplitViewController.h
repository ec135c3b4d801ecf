#pragma once

#include "app/coordinator/ui/ViewControllers.h"
#include "app/shell/Panes.h"

#include <QObject>

class QSplitter;
class QWidget;

namespace mornex {

// The main window's split view: sidebar, article list and reader, in that order, each with
// its width limits. The sidebar keeps its width when the window is resized; hiding it widens
// the list's limits. Divider positions and whether the sidebar is hidden persist under
// "main-splitView". Main thread.
class SplitViewController : public QObject, public SplitVC {
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 180;
    static constexpr int sidebarMaximum = 240;
    // At the window's narrowest the list and the reader share the width: the list's bylines
    // stay whole, and the reader still holds a readable column.
    static constexpr int listMinimum = 320;
    static constexpr int listMaximum = 375;
    static constexpr int readerMinimum = 315;
    static constexpr int dividerWidth = 1;
    // The narrowest the three panes can be side by side.
    static constexpr int minimumWidth = sidebarMinimum + listMinimum + readerMinimum + 2 * dividerWidth;
    static constexpr const char* autosaveName = "main-splitView";

    SplitViewController(Pane sidebar, Pane list, Pane reader);
    ~SplitViewController() override;

    // The split view widget; the window takes ownership when it sets it as central widget.
    QSplitter* splitView() const { return splitter_; }
    QWidget* paneView(int index) const;

    // Hides or shows the sidebar and keeps that for the next launch.
    void toggleSidebar();
    bool isSidebarCollapsed() const;

    void saveDividerPositions() const;
    void restoreDividerPositions();

    void presentAsSheet(std::shared_ptr<ViewController> controller) override;
    void presentError(const std::exception_ptr& error) override;

signals:
    void dividersMoved();
    // A sheet was presented that this module does not show itself.
    void sheetPresented(std::shared_ptr<mornex::ViewController> controller);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyListLimits(int minimum, int maximum);
    // The list's limits follow: wider while the sidebar is hidden.
    void setSidebarHidden(bool hidden);

    QSplitter* splitter_;
};

} // namespace mornex
