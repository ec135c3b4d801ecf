/*
 * Stacks a push button and an indeterminate progress bar in one layout, so one of them shows at a
 * time and the loading state is simply which page is current.
 */
#include "app/sheets/folder/IndicatorButton.h"

#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

namespace mornex {

IndicatorButton::IndicatorButton(const QString& title, QWidget* parent)
    : QWidget(parent), button_(new QPushButton(title, this)), indicator_(new QProgressBar(this)) {
    indicator_->setRange(0, 0);  // indeterminate
    indicator_->setTextVisible(false);
    indicator_->setMaximumHeight(10);
    indicator_->setFixedWidth(button_->sizeHint().width());
    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(button_);
    stack->addWidget(indicator_);
}

// isVisibleTo disregards whether the window itself is on screen, so the answer also holds before
// the widget is first shown.
bool IndicatorButton::isLoading() const { return !button_->isVisibleTo(this) && indicator_->isVisibleTo(this); }

void IndicatorButton::setLoading(bool loading) {
    // The cast relies on the constructor having installed a QStackedLayout.
    auto* stack = static_cast<QStackedLayout*>(layout());
    stack->setCurrentWidget(loading ? static_cast<QWidget*>(indicator_) : button_);
}

} // namespace mornex
