/*
 * Puts an article on screen by wrapping it in a data source and handing that to the one table that
 * fills the widget. Rows, scrolling and painting are the table's work. Reloading or changing the
 * feed does nothing while the table has no data source, so either may come before the first setup.
 */
#include "platform/MornexArticleReader/ArticleView.h"

#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/system/SettingsKeys.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace MornexArticleReader {

ArticleView::ArticleView(QWidget* parent) : QWidget(parent), table_(new ArticleTableView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
}

bool ArticleView::showsCover() const { return mornex::Keys::showArticleCoverImages().value(); }

void ArticleView::setup(std::shared_ptr<Plinth::Article> article, std::shared_ptr<Plinth::FeedMO> feed,
                        TextViewDelegate* textViewDelegate, const MornexReaderPrefs* viewPrefs,
                        std::function<void()> didSetupArticle) {
    viewPrefs_ = viewPrefs;
    // Only fills in preferences the shared factory lacks; fonts already set stay as they are when
    // another article opens.
    if (viewPrefs && !TypeFactory::shared().fontPrefs()) TypeFactory::shared().updateFontPrefs(*viewPrefs);
    table_->textViewDelegate = textViewDelegate;
    table_->setDataSource(std::make_shared<ArticleDataSource>(std::move(article), std::move(feed)), showsCover());
    if (!didSetupArticle) return;
    QPointer<ArticleView> self(this);
    QTimer::singleShot(0, this, [done = std::move(didSetupArticle)] { done(); });
}

void ArticleView::setArticleDataSource(std::shared_ptr<ArticleDataSource> source) {
    table_->setDataSource(std::move(source), showsCover());
}

void ArticleView::reloadTable() {
    if (table_->dataSource()) table_->reloadData();
}

void ArticleView::setFeed(std::shared_ptr<Plinth::FeedMO> feed) {
    if (!table_->dataSource()) return;
    table_->dataSource()->setFeed(std::move(feed));
    // Row 0 is the header, whose layout reads the feed from the data source again.
    table_->rowDidChange(0);
}

} // namespace MornexArticleReader
