#pragma once

// The cells of a rendered article. Cells are drawn by the table, not widgets of their own,
// so a long article costs only the rows that are laid out. Main thread.

#include "platform/MornexArticleReader/ArticleDataSource.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;
class QTextDocument;

namespace MornexArticleReader {

class ArticleTableView;

class Cell {
public:
    Cell(ArticleTableView& table, int row) : table_(table), row_(row) {}
    virtual ~Cell();
    int row() const { return row_; }
    // Lays the cell out for a column width; answers its height with the space below it.
    virtual double layout(double width) = 0;
    // A guess of the height without laying out.
    virtual double estimatedHeight(double width) const;
    // `rect` is the cell's column in viewport coordinates.
    virtual void paint(QPainter& painter, const QRectF& rect) = 0;
    // A click (press and release without moving) at a point of the cell; true when used.
    virtual bool click(const QPointF& local) { (void)local; return false; }
    virtual bool isLink(const QPointF& local) const { (void)local; return false; }
    // What a screen reader reads of the row: its text as shown (laid out or not), or what
    // stands for a picture; empty for rows with nothing to read.
    virtual QString accessibleText() { return {}; }
    // The laid-out text a caret moves through, when the row has one: its plain text is the
    // row's accessible text, position for position. `textOrigin` is where it is drawn in the cell.
    virtual QTextDocument* textDocument() { return nullptr; }
    virtual QPointF textOrigin() const { return {}; }

protected:
    ArticleTableView& table_;
    int row_;
};

// Text blocks: paragraphs, headings, lists, quotes, code, tables.
class ParagraphCell : public Cell {
public:
    ParagraphCell(ArticleTableView& table, int row, std::shared_ptr<Plinth::ArticleContent> node, BlockKind kind);
    ~ParagraphCell() override;
    const std::shared_ptr<Plinth::ArticleContent>& content() const { return node_; }
    BlockKind kind() const { return kind_; }
    // 1 to 6 for a heading, 0 otherwise.
    int headingLevel() const;

    double layout(double width) override;
    double estimatedHeight(double width) const override;
    void paint(QPainter& painter, const QRectF& rect) override;
    bool click(const QPointF& local) override;
    bool isLink(const QPointF& local) const override;
    QString accessibleText() override;

    // The text view's side: its whole text, the character at a point, the link there, and
    // the rectangle of one character in viewport coordinates.
    QString string() const;
    int characterIndexAt(const QPointF& local) const;
    QString linkAt(const QPointF& local) const;
    QRectF glyphRect(int characterIndex) const;
    QTextDocument* document() const { return doc_.get(); }
    ArticleTableView& table() const { return table_; }
    QTextDocument* textDocument() override;
    QPointF textOrigin() const override;

private:
    void build();
    std::shared_ptr<Plinth::ArticleContent> node_;
    BlockKind kind_;
    std::unique_ptr<QTextDocument> doc_;
    double topSpace_ = 0, bottomSpace_ = 0, inset_ = 0;
};

// An image at the column's width (never above its own), at its aspect ratio.
class ImageCell : public Cell {
public:
    ImageCell(ArticleTableView& table, int row, std::shared_ptr<Plinth::ArticleContent> node);
    double layout(double width) override;
    double estimatedHeight(double width) const override;
    void paint(QPainter& painter, const QRectF& rect) override;
    // The picture shown (null until loaded).
    const QImage& imageView() const { return image_; }
    std::weak_ptr<Plinth::ArticleContent> content;
    // A picture that could not be loaded shows this in a quiet frame: its alt text.
    bool failed() const { return failed_; }
    QString placeholderText() const;
    // The alt text, then the caption.
    QString accessibleText() override;

private:
    QSizeF naturalSize() const;
    void load();
    QImage image_;
    bool requested_ = false;
    bool failed_ = false;
    QString caption_;
    QString alt_;
    double placeholderHeight_ = 0;
};

class GalleryImageCell {
public:
    explicit GalleryImageCell(std::shared_ptr<Plinth::ArticleContent> node) : content(node) {}
    const QImage& sizedImageView() const { return image; }
    std::weak_ptr<Plinth::ArticleContent> content;
    QImage image;
    bool requested = false;
};

// Several images, one in view at a time, with arrows to page.
class GalleryCell : public Cell {
public:
    GalleryCell(ArticleTableView& table, int row, std::shared_ptr<Plinth::ArticleContent> node);
    double layout(double width) override;
    double estimatedHeight(double width) const override;
    void paint(QPainter& painter, const QRectF& rect) override;
    bool click(const QPointF& local) override;
    bool isLink(const QPointF& local) const override;
    GalleryImageCell* visibleImageCell() const;
    int visibleIndex() const { return visible_; }
    void showImage(int index);
    std::size_t count() const { return images_.size(); }

private:
    void loadVisible();
    std::vector<std::unique_ptr<GalleryImageCell>> images_;
    int visible_ = 0;
    double width_ = 0, height_ = 0;
};

// A video: its poster (when it has one) with a play mark; a click opens the video.
class VideoCell : public Cell {
public:
    VideoCell(ArticleTableView& table, int row, std::shared_ptr<Plinth::ArticleContent> node);
    double layout(double width) override;
    void paint(QPainter& painter, const QRectF& rect) override;
    bool click(const QPointF& local) override;
    bool isLink(const QPointF&) const override { return !link_.isEmpty(); }
    // The address a click opens (the video page or file), empty when none.
    const QString& link() const { return link_; }
    QString accessibleText() override;

private:
    std::shared_ptr<Plinth::ArticleContent> node_;
    QString link_;
    QString poster_;
    QImage image_;
    bool requested_ = false;
};

class RuleCell : public Cell {
public:
    using Cell::Cell;
    double layout(double) override { return 40; }
    void paint(QPainter& painter, const QRectF& rect) override;
};

// Row 0: feed, title, author and date, and the cover when that setting is on.
class HeaderCell : public Cell {
public:
    HeaderCell(ArticleTableView& table, std::shared_ptr<ArticleDataSource> source, bool showsCover);
    ~HeaderCell() override;
    double layout(double width) override;
    void paint(QPainter& painter, const QRectF& rect) override;
    const QImage& cover() const { return cover_; }
    // The header's lines as last laid out (empty before), one per line.
    QString text() const;
    // The same lines, whether laid out yet or not.
    QString accessibleText() override;
    QTextDocument* textDocument() override { return doc_.get(); }
    QPointF textOrigin() const override;

private:
    // Feed, title and byline; any may be empty.
    QStringList lines() const;
    std::shared_ptr<ArticleDataSource> source_;
    std::unique_ptr<QTextDocument> doc_;
    QString coverURL_;
    QImage cover_;
    bool requested_ = false;
    double coverHeight_ = 0;
};

} // namespace MornexArticleReader
