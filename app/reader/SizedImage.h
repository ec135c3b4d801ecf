#pragma once

// An image view that sizes itself to the width it is given, at the image's aspect ratio.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

namespace mornex {

// A superview that hosts a SizedImage and owns its height constraint.
class SizingImageContainer {
public:
    virtual ~SizingImageContainer() = default;
    virtual std::optional<double> heightConstraint() const = 0;
    virtual void setHeightConstraint(std::optional<double> height) = 0;
    virtual void heightConstraintReplaced(double old) = 0;
    virtual void heightConstraintAdded(double height) = 0;
    virtual void imageIsAnimated() = 0;
};

class SizedImage : public QWidget {
    Q_OBJECT
public:
    explicit SizedImage(QWidget* parent = nullptr);

    std::optional<std::string> baseURL;
    bool settingCached = false;

    const QImage& image() const { return image_; }
    // `frames` above 0 marks an animated image.
    void setImage(const QImage& image, int frames = 0);
    // The size for the current width: the image's, narrowed to its outer view less 20.
    QSize intrinsicContentSize();
    QSize sizeHint() const override;
    const std::map<int, QSize>& cachedSize() const { return cachedSize_; }
    // The height the container is asked to hold, when there is an image.
    std::optional<double> heightConstraint() const { return height_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateHeightConstraint();
    QImage image_;
    std::map<int, QSize> cachedSize_;
    std::optional<double> height_;
};

} // namespace mornex
