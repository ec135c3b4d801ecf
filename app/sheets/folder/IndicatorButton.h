#pragma once

// A push button that gives way to a small busy indicator while its work runs, so it cannot
// be pressed twice. Main thread.

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace mornex {

class IndicatorButton : public QWidget {
    Q_OBJECT
public:
    // The title is shown as given (not looked up as a localized text).
    explicit IndicatorButton(const QString& title, QWidget* parent = nullptr);

    bool isLoading() const;
    void setLoading(bool loading);
    QPushButton* button() const { return button_; }
    QProgressBar* indicator() const { return indicator_; }

private:
    QPushButton* button_;
    QProgressBar* indicator_;
};

} // namespace mornex
