#pragma once

// An edit of the user's data that asks the service first and changes the store after its
// answer: adding, moving, renaming or deleting feeds and folders, a feed's settings, a smart
// folder, a bookmark, a keyword filter. The quit waits for the edits under way as it waits for
// the user's saves (app/shell/AppStop), and their requests are not cut by its cancel of every
// transfer: an edit the service has made is then stored here as well. A command makes its
// UserEdit on the main thread as it is given, so that the edit counts while its work still
// waits for a worker.

#include <memory>

namespace RARezeroridu {
class KeepTransfersThroughCancel;
}

namespace mornex {

class UserEdit {
public:
    // Under way from here while any copy lives: from the user's command on the main thread
    // through the request on a worker to the store change handed on after the answer.
    UserEdit();

    // Edits under way now (any thread).
    static int underWay();

    // On the thread that sends the edit's requests, for as long as they may run: the edit
    // (a new one, or the one given) is under way and the thread's transfers are kept.
    class OnThisThread {
    public:
        OnThisThread();
        explicit OnThisThread(UserEdit edit);
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

    private:
        std::shared_ptr<void> token_;
        std::unique_ptr<RARezeroridu::KeepTransfersThroughCancel> keep_;
    };

private:
    std::shared_ptr<void> token_;
};

} // namespace mornex
