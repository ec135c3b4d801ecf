#pragma once

// The rendered article: a column of rows in `tableView`, built from an article's content.

#include "platform/MornexArticleReader/ArticleDataSource.h"
#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/ReaderTypes.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace MornexArticleReader {

class ArticleView : public QWidget {
    Q_OBJECT
public:
    explicit ArticleView(QWidget* parent = nullptr);

    // Lays the article's content (its `content` nodes, already loaded) out in the table with
    // a new data source; `didSetupArticle` then runs once, on a later main-loop turn.
    void setup(std::shared_ptr<Plinth::Article> article, std::shared_ptr<Plinth::FeedMO> feed,
               TextViewDelegate* textViewDelegate, const MornexReaderPrefs* viewPrefs,
               std::function<void()> didSetupArticle);

    ArticleTableView* tableView() const { return table_; }
    const std::shared_ptr<ArticleDataSource>& articleDataSource() const { return table_->dataSource(); }
    // Clearing it empties the table until the next setup.
    void setArticleDataSource(std::shared_ptr<ArticleDataSource> source);
    const MornexReaderPrefs* viewPrefs() const { return viewPrefs_; }
    void setViewPrefs(const MornexReaderPrefs* prefs) { viewPrefs_ = prefs; }
    // Lays the rows out again with the current preferences and fonts.
    void reloadTable();
    // Gives the shown article its feed and lays the header out again; the rest stays.
    void setFeed(std::shared_ptr<Plinth::FeedMO> feed);

private:
    bool showsCover() const;
    ArticleTableView* table_;
    const MornexReaderPrefs* viewPrefs_ = nullptr;
};

} // namespace MornexArticleReader
