#pragma once

// Work the window server does for the launch's first frame, asked for ahead. X11 only: on any
// other platform these do nothing.

namespace mornex {

// A title beyond Latin-1 goes to the server as a text property whose encoding is an atom the
// display asks the server for once, waiting for the answer. Asked here, while the server is
// idle, the title the counts set later does not wait behind the server making the window's
// backing store. Main thread, once the application object exists.
void askTitleEncodingAhead();

// Sends the requests queued so far without waiting for anything, so that the server makes what
// they ask for (a window's backing store) while the application goes on. Main thread.
void sendQueuedRequests();

} // namespace mornex
