#include "platform/system/DisplayAhead.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

template <class F>
auto onMain(F f) {
    decltype(f()) result{};
    QMetaObject::invokeMethod(qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

Display* x11Display() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

} // namespace

// The launch's first title beyond Latin-1 is set while the server makes the window's backing
// store: the display must have its encoding already, answering without a request to wait for.
TEST(DisplayAhead, TheTitleEncodingAskedAheadIsAnsweredWithoutTheServer) {
    if (!onMain([] { return x11Display() != nullptr; }))
        GTEST_SKIP() << "needs an X server: runs under tests/support/under-window-manager";
    onMain([] {
        mornex::askTitleEncodingAhead();
        mornex::sendQueuedRequests();
        return true;
    });
    const auto requests = onMain([] {
        auto* display = x11Display();
        const auto before = XNextRequest(display);
        const Atom encoding = XInternAtom(display, "COMPOUND_TEXT", False);
        return std::pair(XNextRequest(display) - before, encoding);
    });
    EXPECT_EQ(requests.first, 0u) << "the title's encoding was asked of the server again";
    EXPECT_NE(requests.second, Atom(None));
}
