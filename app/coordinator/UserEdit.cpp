/*
 * Counts the edits under way: a new edit adds one, and the end of its last copy takes it off.
 */
#include "app/coordinator/UserEdit.h"

#include "platform/RARezeroridu/HVURLSession.h"

#include <atomic>

namespace mornex {

namespace {
std::atomic<int> gUnderWay{0};
} // namespace

UserEdit::UserEdit() {
    gUnderWay.fetch_add(1);
    // A shared_ptr runs its deleter even for a null pointer, once for all copies.
    token_ = std::shared_ptr<void>(nullptr, [](void*) { gUnderWay.fetch_sub(1); });
}

int UserEdit::underWay() { return gUnderWay.load(); }

UserEdit::OnThisThread::OnThisThread() : OnThisThread(UserEdit()) {}

UserEdit::OnThisThread::OnThisThread(UserEdit edit)
    : token_(std::move(edit.token_)), keep_(std::make_unique<RARezeroridu::KeepTransfersThroughCancel>()) {}

// Defined here because deleting keep_ needs its complete type.
UserEdit::OnThisThread::~OnThisThread() = default;

} // namespace mornex
