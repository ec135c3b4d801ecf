/*
 * Turns a caught exception into a pair of sentences and shows them in a warning box that does not
 * block the caller. The overloads narrow step by step: an exception_ptr is rethrown to reach its
 * std::exception, and both alert functions end in the one taking an ErrorText, which also serves
 * callers with sentences of their own. The advice sentence stays empty unless the error is
 * recognised as a bare service status.
 */
#include "app/coordinator/ui/ErrorText.h"

#include "platform/RARezeroridu/URLRequest.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace mornex {

namespace {

// The sentence pair for a status the service answered with nothing more to say.
ErrorText statusText(long long code) {
    auto text = [](const char* message, const char* informative) {
        return ErrorText{localized(message), localized(informative)};
    };
    // Single codes are tested before the range: 504 is answered here as a timeout, while 503 falls
    // through to the trouble sentence at 500 and above. A code such as 422 matches nothing and
    // gets the last pair.
    if (code == 401 || code == 403)
        return text("The Mornex service did not accept your account for this request.",
                    "Try again. If it keeps happening, sign out and sign in again from Preferences.");
    if (code == 404 || code == 410)
        return text("The Mornex service no longer has what was asked for.",
                    "Refresh to bring Mornex up to date, then try again.");
    if (code == 408 || code == 504)
        return text("The Mornex service took too long to answer.", "Check your connection and try again.");
    if (code == 413) return text("What you sent is too large for the Mornex service.", "Try a smaller file.");
    if (code == 429)
        return text("The Mornex service received too many requests.", "Wait a minute, then try again.");
    if (code >= 500)
        return text("The Mornex service is having trouble right now.", "Try again in a few minutes.");
    return text("The Mornex service could not accept this request.",
                "Check what you entered and try again. If it keeps happening, contact support from the Help menu.");
}

} // namespace

ErrorText errorText(const std::exception& error) {
    if (auto* mornex = dynamic_cast<const MornexError*>(&error)) {
        const auto code = mornex->code();
        // The message is compared with the stock text for its status, so a 404 that carries
        // wording of its own keeps that wording and only the bare one is replaced.
        if (mornex->domain() == kMornexErrorDomain && code >= 400 && code <= 599 &&
            mornex->message() == RARezeroridu::localizedStringForStatusCode(static_cast<long>(code)))
            return statusText(code);
    }
    return {errorDescription(error), {}};
}

ErrorText errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again here; something not
        // derived from std::exception lands in the last handler.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return {errorDescription(error), {}};
    }
}

void giveReadingWidth(QMessageBox* box) {
    // The spacer takes a fresh row below the existing ones and spans all columns, so it widens the
    // box to at least 380 pixels without moving anything or adding height of its own.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void showErrorAlert(QWidget* parent, const std::exception_ptr& error, const QString& title) {
    if (error) showErrorAlert(parent, errorText(error), title);
}

void showErrorAlert(QWidget* parent, const ErrorText& text, const QString& title) {
    // Lives on the heap because open() returns at once; WA_DeleteOnClose frees it when the user
    // closes it.
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString::fromStdString(text.message), QMessageBox::Ok,
                                parent ? parent->window() : nullptr);
    box->setInformativeText(QString::fromStdString(text.informative));
    // Comes after the informative text, because setting that text makes Qt lay out the box's grid
    // anew and would drop the spacer.
    giveReadingWidth(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace mornex
