#include "app/tasks/NewArticleNotifications.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/RARezeroridu/Digest.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/NotificationResponder.h"
#include "platform/system/SettingsKeys.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <array>

namespace mornex {
namespace fs = std::filesystem;

namespace {

const VIZidivuviv::HVLogger& notificationsLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SyncTask");
    return log;
}

constexpr double kTriggerSeconds = 1.0;
constexpr const char* kUntitled = "Untitled";

std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

VIZidivuviv::Date toDate(const Plinth::Date& d) {
    return VIZidivuviv::Date(std::chrono::duration_cast<VIZidivuviv::Date::duration>(
        std::chrono::duration<double>(d.secondsSince1970)));
}

double coverWidth() {
    QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? 375 * screen->devicePixelRatio() : 750;
}

BandwidthOption sizePreference() {
    auto raw = Keys::imageBandwidth().value();
    return raw >= 0 && raw <= 2 ? static_cast<BandwidthOption>(raw) : BandwidthOption::medium;
}

bool usable(const NotificationArticle& a) { return a.hasMetadata && !a.isFiltered && a.timestamp; }

void addRequest(const std::shared_ptr<UserNotificationCenter>& center, UserNotificationRequest request,
                std::string forText, std::string subtitle, VIZidivuviv::Date date) {
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    center->add(request, [forText, subtitle, date](std::exception_ptr error) {
        if (!error) {
            notificationsLogger().info("Added local notification for: " + forText + " - " + subtitle + "; body: nil; date: " +
                          VIZidivuviv::dateDescription(date));
        } else {
            notificationsLogger().error("Error adding local notification for: " + forText + " - " + subtitle + "\n" + errorText(error));
        }
    });
}

} // namespace

NotificationArticle NotificationArticle::from(const Plinth::Article& article) {
    NotificationArticle a;
    a.identifier = article.identifier();
    a.title = article.title();
    a.author = article.author();
    if (auto t = article.timestamp()) a.timestamp = toDate(*t);
    a.coverImage = article.coverImage();
    a.feedID = article.feedID();
    if (auto meta = article.metadata()) {
        a.hasMetadata = true;
        a.isFiltered = meta->isFiltered();
    }
    return a;
}

NotificationFeed NotificationFeed::from(const Plinth::FeedMO& feed) {
    return {feed.feedID(), feed.displayTitle(), feed.faviconURI()};
}

NotificationSmartFolder NotificationSmartFolder::from(const Plinth::SmartFolderMO& folder) {
    return {folder.id(), folder.title()};
}

NewArticleNotifications::NewArticleNotifications(Environment environment)
    : center_(environment.center ? std::move(environment.center) : UserNotificationCenter::shared()),
      loader_(environment.loader ? std::move(environment.loader) : ImageLoader::shared()),
      fromArticlePush_(std::move(environment.fromArticlePush)),
      attachmentFolder_(environment.attachmentFolder.empty() ? cacheSubdirectory("notifications")
                                                             : std::move(environment.attachmentFolder)) {
    createPrivateDirectory(attachmentFolder_);
}

void NewArticleNotifications::notifyFeedArticles(const std::vector<NotificationArticle>& articles,
                                                 const NotificationFeed& feed) {
    for (const auto& article : articles) {
        if (!usable(article)) continue;
        std::string title = feed.displayTitle;
        if (article.author && *article.author != feed.displayTitle) title += " - " + *article.author;
        std::string body = article.title.value_or(kUntitled);
        NotificationUserInfo info{{"feedID", std::to_string(feed.feedID)}, {"articleID", article.identifier.value_or("")}};
        if (feed.faviconURI) info["favicon"] = *feed.faviconURI;
        if (article.coverImage) info["coverImage"] = *article.coverImage;
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            scheduleNotification(body, title, std::nullopt, *article.timestamp, info, feed.feedID, std::nullopt);
        });
    }
}

void NewArticleNotifications::notifySmartFolderArticles(const std::vector<NotificationArticle>& articles,
                                                        const NotificationSmartFolder& folder, const FeedLookup& lookup) {
    for (const auto& article : articles) {
        if (!usable(article) || !lookup) continue;
        std::optional<NotificationFeed> feed = lookup(article.feedID);
        // The folder emoji, the folder's title, an em dash and the feed's title.
        std::string title = "\xF0\x9F\x93\x81 " + folder.title.value_or("") + " \xE2\x80\x94 " +
                            (feed ? feed->displayTitle : std::string());
        std::string body = article.title.value_or(kUntitled);
        NotificationUserInfo info{{"feedID", feed ? std::to_string(feed->feedID) : "0"},
                                  {"articleID", article.identifier.value_or("")},
                                  {"smartFolderID", std::to_string(folder.id)}};
        if (feed && feed->faviconURI) info["favicon"] = *feed->faviconURI;
        if (article.coverImage) info["coverImage"] = *article.coverImage;
        VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            scheduleNotification(body, title, std::nullopt, *article.timestamp, info, std::nullopt, folder.id);
        });
    }
}

void NewArticleNotifications::scheduleSummary(const NotificationFeed& feed, std::size_t count, VIZidivuviv::Date now) {
    scheduleNotification(std::to_string(count) + " New Articles", feed.displayTitle, std::nullopt,
                         now + VIZidivuviv::seconds(2.0), {{"feedID", std::to_string(feed.feedID)}}, feed.feedID,
                         std::nullopt);
}

fs::path NewArticleNotifications::attachmentFile(const std::string& coverAddress) const {
    static constexpr std::array<const char*, 6> kExtensions = {"jpg", "jpeg", "png", "gif", "webp", "heic"};
    QString path = QUrl(QString::fromStdString(coverAddress)).path();
    std::string extension = QString(path.section('/', -1).section('.', -1)).toLower().toStdString();
    if (path.section('/', -1).indexOf('.') < 0 ||
        std::find(kExtensions.begin(), kExtensions.end(), extension) == kExtensions.end()) {
        extension = "jpg";
    }
    return attachmentFolder_ / (RARezeroridu::sha256(coverAddress) + "." + extension);
}

void NewArticleNotifications::scheduleNotification(const std::string& forText, const std::string& subtitle,
                                                   const std::optional<std::string>&, VIZidivuviv::Date date,
                                                   const NotificationUserInfo& userInfo,
                                                   std::optional<std::int64_t> feedID,
                                                   std::optional<std::uint64_t> smartFolderID) {
    VIZidivuviv::assertMainThread();
    if (fromArticlePush_ && fromArticlePush_()) return;

    UserNotificationRequest request;
    request.title = subtitle;
    request.body = forText;
    request.categoryIdentifier = kArticleNotificationCategory;
    request.threadIdentifier = feedID ? std::to_string(*feedID) : smartFolderID ? std::to_string(*smartFolderID) : "";
    request.userInfo = userInfo;
    request.triggerSeconds = kTriggerSeconds;

    auto center = center_;
    auto cover = userInfo.find("coverImage");
    if (cover == userInfo.end()) {
        addRequest(center, std::move(request), forText, subtitle, date);
        return;
    }
    std::string address =
        imageProxyPath(cover->second, false, coverWidth(), 0.9f, true, true, sizePreference(), false);
    if (!isValidImageAddress(address)) {
        addRequest(center, std::move(request), forText, subtitle, date);
        return;
    }
    fs::path file = attachmentFile(cover->second);
    loader_->load(address, kImageDecodeFirstFrameOnly, nullptr,
                  [center, request = std::move(request), forText, subtitle, date, file](const ImageLoadResult& result) mutable {
                      if (result.error || !result.data) {
                          addRequest(center, std::move(request), forText, subtitle, date);
                          return;
                      }
                      VIZidivuviv::runAsync([file, data = result.data] { writePrivateFile(file, *data); },
                                            [center, request = std::move(request), forText, subtitle, date,
                                             file](std::exception_ptr error) mutable {
                                                if (error) {
                                                    notificationsLogger().error("error fetching cover image for notification, error: " +
                                                                   errorText(error));
                                                } else {
                                                    request.attachments.push_back({"cover", file});
                                                }
                                                addRequest(center, std::move(request), forText, subtitle, date);
                                            });
                  });
}

} // namespace mornex
