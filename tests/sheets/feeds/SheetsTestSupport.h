#pragma once

// A signed-in coordinator over the local sync service (see the coordinator tests) and a
// window shown offscreen for the sheets to open over. The tests run on the test thread;
// widgets are made, driven and deleted on the main thread through onMain.

#include "tests/coordinator/OperationsTestSupport.h"

#include "platform/Plinth/model/Constants.h"
#include "platform/system/ImageLoader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace sheets_test {

using namespace coordinator_test;

class SheetTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        // Icon previews ask the local service, which has none: no request leaves the machine.
        Plinth::feedIconProxyBaseKey().setValue(service->baseURL() + "/favicon?host=");
        signInAndSync();
        window = onMain([] {
            // The test window is a bare widget; the application keeps its main window instead.
            QApplication::setQuitOnLastWindowClosed(false);
            auto* w = new QWidget;
            w->resize(900, 600);
            w->show();
            return w;
        });
    }

    void TearDown() override {
        onMain([&] { delete window.data(); });
        test::drainMainQueue();
        Plinth::feedIconProxyBaseKey().reset();
        OperationsTest::TearDown();
    }

    // The text of the alert shown over `widget` (its text and informative text), or empty.
    template <class W>
    std::string alertText(const QPointer<W>& widget) {
        return onMain([&] {
            std::string text;
            QWidget* w = widget.data();
            if (!w) return text;
            for (auto* box : w->findChildren<QMessageBox*>())
                if (box->isVisible()) text += (box->text() + box->informativeText()).toStdString();
            return text;
        });
    }
    template <class W>
    bool waitForAlert(const QPointer<W>& widget) {
        return test::waitUntil([&] { return !alertText(widget).empty(); });
    }
    template <class W>
    void dismissAlerts(const QPointer<W>& widget) {
        onMain([&] {
            QWidget* w = widget.data();
            if (!w) return;
            for (auto* box : w->findChildren<QMessageBox*>()) box->buttons().front()->click();
        });
        test::drainMainQueue();
    }

    std::size_t requestCount(const std::string& method, const std::string& path) {
        return service->requests(method, path).size();
    }

    QPointer<QWidget> window;
};

} // namespace sheets_test
