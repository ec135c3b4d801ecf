#pragma once

// The reader's image preview: one picture of the article at a time, the arrow keys page
// through them. Main thread only.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;

namespace mornex {

class ImagePreview : public QDialog {
    Q_OBJECT
public:
    // Opens on picture `first` of `urls` (the first when out of range).
    ImagePreview(std::vector<std::string> urls, int first, QWidget* parent);
    int index() const { return index_; }
    // The address of the picture shown.
    const std::string& shownURL() const { return urls_[static_cast<std::size_t>(index_)]; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showImage(int index);
    std::vector<std::string> urls_;
    QLabel* label_;
    int index_ = 0;
};

} // namespace mornex
