#pragma once

// The account windows over a coordinator of their own (see the coordinator tests). Widgets
// are made, driven and deleted on the main thread through onMain; alerts are found among
// the open windows and answered by their button titles.

#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace account_test {

using namespace coordinator_test;

class AccountWindowsTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        // The tests close windows; the event loop must outlive the last one.
        onMain([] { QApplication::setQuitOnLastWindowClosed(false); });
    }
    void TearDown() override {
        onMain([] {
            for (auto* box : openAlerts()) delete box;
        });
        CoordinatorTest::TearDown();
    }

    // Alerts on screen, oldest first (main thread).
    static std::vector<QMessageBox*> openAlerts() {
        std::vector<QMessageBox*> out;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.push_back(box);
        return out;
    }
    // The texts of the alerts on screen ("message | informative text").
    std::vector<std::string> alertTexts() {
        return onMain([] {
            std::vector<std::string> out;
            for (auto* box : openAlerts()) {
                std::string text = box->text().toStdString();
                if (!box->informativeText().isEmpty()) text += " | " + box->informativeText().toStdString();
                out.push_back(text);
            }
            return out;
        });
    }
    // Presses the button titled `title` of the newest alert; false when there is none.
    bool answerAlert(const std::string& title) {
        return onMain([&] {
            auto alerts = openAlerts();
            if (alerts.empty()) return false;
            for (auto* button : alerts.back()->buttons()) {
                if (button->text().toStdString() == title) {
                    button->click();
                    return true;
                }
            }
            return false;
        });
    }
    // Starts the coordinator signed in as the service's user 7 ("known-uuid").
    void signIn() {
        auto ready = std::make_shared<std::atomic<bool>>(false);
        onMain([&] {
            coordinator->processUUID("known-uuid", false, [this, ready](std::shared_ptr<Plinth::UserMO> user, std::exception_ptr) {
                if (user) coordinator->setupUser(user, false);
                *ready = true;
            });
        });
        ASSERT_TRUE(test::waitUntil([&] { return ready->load() && onMain([&] { return coordinator->user() != nullptr; }); }));
    }
};

} // namespace account_test
