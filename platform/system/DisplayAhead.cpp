#include "platform/system/DisplayAhead.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace mornex {

namespace {
Display* x11Display() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
} // namespace

void askTitleEncodingAhead() {
    // The display keeps the atoms it asked for: the title's conversion finds this one there.
    if (auto* display = x11Display()) (void)XInternAtom(display, "COMPOUND_TEXT", False);
}

void sendQueuedRequests() {
    if (auto* display = x11Display()) XFlush(display);
}

} // namespace mornex
