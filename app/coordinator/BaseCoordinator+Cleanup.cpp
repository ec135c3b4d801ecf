#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/SettingsKeys.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeZone>

namespace mornex {

// Repairs the stored articles once the stores are loaded: articles without identifier go,
// recent titles matching a keyword filter are hidden, enclosures of no article go. Runs on the
// processing context, one pass after the other, then saves.
void BaseCoordinator::performDataCleanup() {
    VIZidivuviv::assertMainThread();
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The coordinator is only asked whether it still exists: taking a reference here could
    // end its life on this thread.
    // The settings are read and written here on the main thread: a pass still running while
    // the process ends must not touch them.
    const bool filteredBefore = Keys::hasPerformedInitialArticleFiltering20240427().value();
    processing->perform([weak, processing, filteredBefore] {
        if (weak.expired()) return;
        resetArticles(*processing);
        const bool filtered = filterArticles(*processing, filteredBefore);
        resetEnclosures(*processing);
        VIZidivuviv::postToMain([filtered] {
            if (filtered) Keys::hasPerformedInitialArticleFiltering20240427().setValue(true);
            Keys::resetEnclosures20240410().setValue(true);
        });
        Plinth::PersistenceController::shared()->saveNoError(processing);
    });
}

void BaseCoordinator::resetArticles(Plinth::ManagedObjectContext& context) {
    try {
        Plinth::FetchRequest<Plinth::Article> request;
        request.predicate = Plinth::Predicate::parse("identifier == NULL");
        auto articles = context.fetch(request);
        for (const auto& a : articles) context.deleteObject(a);
        logger().info("Cleaned up " + std::to_string(articles.size()) + " articles");
    } catch (const std::exception& e) {
        logger().error("Error fetching articles for cleanup: " + errorDescription(e));
    }
}

bool BaseCoordinator::filterArticles(Plinth::ManagedObjectContext& context, bool filteredBefore) {
    auto user = Plinth::UserStore::shared().getUser(context);
    if (!user) return false;
    const auto filters = user->filters();
    if (filters.empty()) return false;
    Plinth::Date start;
    if (filteredBefore) {
        QDateTime yesterday = QDate::currentDate().addDays(-1).startOfDay();
        start = Plinth::Date{static_cast<double>(yesterday.toMSecsSinceEpoch()) / 1000.0};
    } else {
        start = Plinth::Date{static_cast<double>(QDateTime(QDate(2024, 4, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch())};
    }
    // Matched in SQL, the words bound as values, and marked a step at a time: no article is
    // loaded, and each mark is a short transaction of its own.
    std::vector<Plinth::Predicate> words;
    for (const auto& word : filters)
        if (!word.empty())
            words.push_back(Plinth::Predicate::comparison("title", Plinth::PredicateOperator::contains, Plinth::Value(word),
                                                          Plinth::PredicateOptions{true, false}));
    const auto predicate = Plinth::Predicate::andPredicate(
        {Plinth::Predicate::comparison("metadata.isFiltered", Plinth::PredicateOperator::equalTo, Plinth::Value(false)),
         Plinth::Predicate::comparison("timestamp", Plinth::PredicateOperator::greaterThanOrEqual, Plinth::Value(start)),
         Plinth::Predicate::orPredicate(std::move(words))});
    try {
        auto& store = Plinth::ArticlesStore::shared();
        std::int64_t after = 0;
        while (true) {
            auto matched = store.matchingIDs(predicate, after, 2000, context);
            if (matched.empty()) break;
            after = matched.back().rowID();
            store.mark(Plinth::ArticleFlag::filtered, true, matched, context);
        }
        return true;
    } catch (const std::exception& e) {
        logger().error("Error filtering existing articles: " + errorDescription(e));
        return false;
    }
}

void BaseCoordinator::resetEnclosures(Plinth::ManagedObjectContext& context) {
    try {
        Plinth::FetchRequest<Plinth::EnclosureMO> request;
        request.predicate = Plinth::Predicate::parse("article == NULL");
        auto enclosures = context.fetch(request);
        for (const auto& e : enclosures) context.deleteObject(e);
        logger().info("Cleaned up " + std::to_string(enclosures.size()) + " enclosures");
    } catch (const std::exception& e) {
        logger().error("Error fetching enclosures for cleanup: " + errorDescription(e));
    }
}

std::unique_ptr<QTextDocument> BaseCoordinator::trimAttributedString(const QTextDocument& text,
                                                                     const std::function<bool(char32_t)>& characters) {
    std::unique_ptr<QTextDocument> trimmed(text.clone());
    const QString plain = trimmed->toPlainText();
    // By code point, so that a surrogate pair goes as one character.
    qsizetype start = 0;
    while (start < plain.size()) {
        const char32_t c = plain[start].isHighSurrogate() && start + 1 < plain.size()
                               ? QChar::surrogateToUcs4(plain[start], plain[start + 1])
                               : plain[start].unicode();
        if (!characters(c)) break;
        start += c > 0xFFFF ? 2 : 1;
    }
    qsizetype end = plain.size();
    while (end > start) {
        const bool pair = plain[end - 1].isLowSurrogate() && end - 2 >= start && plain[end - 2].isHighSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(plain[end - 2], plain[end - 1]) : plain[end - 1].unicode();
        if (!characters(c)) break;
        end -= pair ? 2 : 1;
    }
    QTextCursor cursor(trimmed.get());
    if (end < plain.size()) {
        cursor.setPosition(static_cast<int>(end));
        cursor.setPosition(static_cast<int>(plain.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (start > 0) {
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(start), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return trimmed;
}

} // namespace mornex
