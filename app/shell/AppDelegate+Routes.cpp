/*
 * Answers the links the system hands to the application. handleGetURLEvent passes an address that
 * parses to the shared router, which calls the handlers configureRoutes has registered, so that
 * registration must come first. An action can have an x-callback form, which replies to a success
 * or error address, and a path form, which only returns a result. Both lead to shared helpers such
 * as showArticle, fetchArticle and addFeedByID. Questions, fetches and sign-ins finish later, so
 * their callbacks hold weak references and test them again before use.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/PaneLookup.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/PaneCommands.h"
#include "app/shell/CoordinatorOperations.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainWindowController.h"
#include "platform/system/Constants.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace mornex::shell {

using VIZidivuviv::assertMainThread;
using Address = HVURLHandler::Address;

namespace {

const VIZidivuviv::HVLogger& routerLog() {
    static const VIZidivuviv::HVLogger log("Mornex", "Router");
    return log;
}

// Excluded as an id because strtoll returns this same value for a number too large to hold.
// Refusing it means a link with an overflowing number names nothing.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// The leading decimal integer of the text: blanks skipped, an optional sign, the digits up
// to the first other character; 0 when there is none, the limits when it overflows.
std::int64_t leadingInteger(const std::string& text) {
    errno = 0;
    // Trailing text is ignored: "12x" gives 12, " -5" gives -5 and "abc" gives 0. Callers that
    // need the whole text to be a number use wholeID instead.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int64_t>(value);
}

// Ids a link may name: 1 up to one below the largest 64-bit value.
std::optional<std::int64_t> acceptedID(const std::optional<std::string>& value) {
    // A parameter may come without a value, which counts as no id. Otherwise "12" and "12x" both
    // give 12, while "0", "-3", "abc" and an overflowing number are refused.
    if (!value) return std::nullopt;
    const auto id = leadingInteger(*value);
    if (id < 1 || id >= kLargest) return std::nullopt;
    return id;
}

// Finds a parameter whatever its letter case: "feedID" and "FEEDID" both match "feedid". Only the
// names in the list are lowered, so lowerName must be passed in lower case already. The first
// match wins, and the pointer is valid only as long as the list it points into.
const CallbackParameter* parameter(const CallbackParameters& parameters, const std::string& lowerName) {
    for (const auto& p : parameters) {
        std::string name = p.name();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == lowerName) return &p;
    }
    return nullptr;
}

// Used for the log only; two parameters come out as "[a, b]", an empty list as "[]".
std::string joined(const CallbackParameters& parameters) {
    std::string out = "[";
    for (std::size_t i = 0; i < parameters.size(); ++i) out += (i ? ", " : "") + parameters[i].description();
    return out + "]";
}

// Quotes each segment, so that empty ones and those with commas can be told apart in the log:
// ["12", "article"].
std::string joined(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", \"" : "\"") + list[i] + "\"";
    return out + "]";
}

// Article identifiers are decimal numbers; nothing else goes into a request.
bool isArticleIdentifier(const std::string& text) {
    // Refuses empty text, signs, blanks and anything longer than 20 characters. The unsigned char
    // matters because isdigit is undefined for negative values, which bytes of non-ASCII text can
    // be.
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Whether the text forms a URL (relative ones included).
bool formsURL(const std::string& text) { return URLComponents::parse(text).has_value() && !text.empty(); }

// The id the text is as a whole: decimal digits only, an accepted id. "12x" names no feed.
std::optional<std::int64_t> wholeID(const std::string& text) {
    // from_chars would accept a leading minus, so the first character is tested separately. This
    // also turns away an ordinary address such as "example.com" at once.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;  // no sign
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Checks three things: the number fits in 64 bits, the parsing reached the end of the text,
    // and the id is in range. For "12x" parsing stops at the "x", so end is not the end of the
    // text and nothing is returned; "42" passes all three.
    if (error != std::errc() || end != text.data() + text.size() || id < 1 || id >= kLargest) return std::nullopt;
    return id;
}

// What a path-style link carries after its action, percent-decoded: an address keeps its
// slashes and query ("mornex://addFeed/example.com/feed" gives "example.com/feed").
std::string textAfterAction(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) return {};
    const auto slash = url.find('/', start + 3);
    return slash == std::string::npos ? std::string() : percentDecode(url.substr(slash + 1));
}

// Standard Base64 with its closing "=" and no white space, holding UTF-8 text.
std::optional<std::string> decodeIdentifier(const std::string& text) {
    // The length test catches missing padding before decoding: "bWU=" has four characters and
    // decodes to "me", while "bWU" is refused.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // With this option an illegal character makes the decoding fail, where the default would skip
    // it and return something else than was sent.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion takes place in this assignment, so hasError() can be asked only afterwards.
    // Bytes that are not valid UTF-8 are refused instead of being replaced by substitute
    // characters.
    const QString identifier = utf8(*decoded);
    if (utf8.hasError()) return std::nullopt;
    return identifier.toStdString();
}

// Makes the same local lookup as showArticle and starts no fetch, so a caller can tell beforehand
// whether the article will be there at once.
bool isStoredArticle(const std::string& identifier) {
    auto view = Plinth::PersistenceController::shared()->viewContext();
    return Plinth::ArticlesStore::shared().findArticle(identifier, false, *view) != nullptr;
}

// An x-callback error reply with what went wrong.
void replyFailure(const Address& address, std::exception_ptr failure) {
    // Stays in force for any exception that carries no code of its own; a MornexError replaces it
    // with its code. The message is taken from the exception in both cases.
    long long code = 500;
    try {
        std::rethrow_exception(failure);
    } catch (const MornexError& e) {
        code = e.code();
    } catch (...) {
    }
    HVURLHandler::shared().openErrorPath(address, code, errorDescription(failure));
}

} // namespace

// Finds onboarding among what the split view currently presents. Null means that it is not on
// screen, or that there is no split view yet, and the sign-in routes then go no further.
std::shared_ptr<OnboardingController> AppDelegate::presentedOnboarding() const {
    auto split = splitVC();
    if (!split) return nullptr;
    for (const auto& presented : split->presentedViewControllers()) {
        if (auto onboarding = std::dynamic_pointer_cast<OnboardingController>(presented)) return onboarding;
    }
    return nullptr;
}

// Returns before the answer is known when the message box is used, so callers must put everything
// that depends on it into the callback.
void AppDelegate::askToConfirm(const std::string& question, const std::string& detail, std::function<void(bool)> answer) {
    // When this hook is set it takes over the question completely and no box appears.
    if (confirm) return confirm(question, detail, std::move(answer));
    auto controller = mainWindow();
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(question), QString::fromStdString(question),
                                QMessageBox::Yes | QMessageBox::No, controller ? controller->windowView() : nullptr);
    box->setInformativeText(QString::fromStdString(detail));
    // A link asks these questions, not the user: Return must not agree for them.
    box->setDefaultButton(QMessageBox::No);
    // The box deletes itself when closed, so nobody has to keep the pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box without choosing gives a result other than Yes and so counts as a no. With
    // the delegate as context, the connection ends when the delegate is destroyed and the callback
    // is not called any more.
    connect(box, &QMessageBox::finished, this, [answer](int result) { answer(result == QMessageBox::Yes); });
    box->open();
}

// Tells the outcome apart by two values: false without an error when the user declines, true
// without an error when the feed was added, true with an error when the user agreed but adding
// failed. The callback may be empty, as for path links, and is not called once the delegate is
// gone.
void AppDelegate::addFeedByID(std::int64_t feedID, std::function<void(bool, std::exception_ptr)> outcome) {
    QPointer<AppDelegate> weak(this);
    askToConfirm(localized("Subscribe to this feed?"),
                 localized("A link asks to subscribe you to the feed with the id ") + std::to_string(feedID) + ".",
                 [weak, feedID, outcome](bool yes) {
                     if (!weak || !weak->coordinator_) return;
                     if (!yes) {
                         if (outcome) outcome(false, nullptr);
                         return;
                     }
                     auto coordinator = weak->coordinator_;
                     // A quit waits for the feed from the user's yes until it is stored.
                     const UserEdit edit;
                     // Both lambdas hold a copy of the edit, so it lasts through the background
                     // work and until the completion has been dealt with.
                     VIZidivuviv::runAsync(
                         [coordinator, feedID, edit] {
                             const UserEdit::OnThisThread sending(edit);
                             operations::addFeed(*coordinator, feedID);
                         },
                         [weak, outcome, edit](std::exception_ptr error) {
                             if (!weak) return;
                             if (error)
                                 if (auto split = weak->splitVC()) split->presentError(error);
                             // Comes in addition to the error shown in the window: the link's
                             // sender gets a reply too, if it asked for one.
                             if (outcome) outcome(true, error);
                         });
                 });
}

// The two-argument form is allowed one fetch when the article is not stored.
void AppDelegate::showArticle(const std::string& identifier, bool fromSmartFolder) { showArticle(identifier, fromSmartFolder, true); }

// Returns true only when the article is on screen on return. False therefore also covers the case
// where a fetch has just been started and the article will follow.
bool AppDelegate::showArticle(const std::string& identifier, bool fromSmartFolder, bool fetchWhenMissing) {
    assertMainThread();
    if (!coordinator_) return false;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    if (auto article = Plinth::ArticlesStore::shared().findArticle(identifier, false, *view)) {
        // The article's own feed is opened first, so that the list holds the row to be selected
        // below. From a smart folder this step is left out, as it would replace the folder's list
        // with the feed's.
        if (!fromSmartFolder) {
            if (auto feed = coordinator_->feed(article->feedID())) coordinator_->showFeed(feed);
        }
        coordinator_->showArticle(article);
        // Its row is selected in the list, so the keys go on from it.
        if (auto* list = listCommands(coordinator_->splitVC())) list->selectShownArticle();
        return true;
    }
    // This is what ends the cycle between showArticle and fetchArticle: the call made after a
    // fetch passes false here, so an article the server does not deliver is not requested again
    // and again.
    if (!fetchWhenMissing) {
        // Fetched, yet still not stored: reported once, never fetched again.
        logger().error("Article not found after fetching it: " + identifier);
        return false;
    }
    fetchArticle(identifier, fromSmartFolder);
    return false;
}

void AppDelegate::fetchArticle(const std::string& identifier, bool fromSmartFolder,
                               std::function<void(bool, std::exception_ptr)> outcome) {
    // The fetch may outlast the delegate, so the completion holds a guarded pointer and no plain
    // one.
    QPointer<AppDelegate> weak(this);
    VIZidivuviv::runAsync(
        [identifier] {
            // Runs in the background and therefore uses the processing context; the lookups that
            // follow on the main thread go through the view context.
            getArticle(FeedsManager::shared(), identifier, Plinth::PersistenceController::shared()->processingContext());
        },
        [weak, identifier, fromSmartFolder, outcome](std::exception_ptr error) {
            // Handled before the delegate is tested, so a failure is logged and reported to the
            // caller even when there is no window left to show anything.
            if (error) {
                logger().error("Error fetching article " + identifier + "; error: " + errorDescription(error));
                if (outcome) outcome(false, error);
                return;
            }
            if (!weak) return;
            // Passes false so that a missing article is now reported and not fetched a second
            // time.
            const bool shown = weak->showArticle(identifier, fromSmartFolder, false);
            if (outcome) outcome(shown, nullptr);
        });
}

void AppDelegate::configureRoutes() {
    assertMainThread();
    auto& router = HVURLHandler::shared();
    // The router is shared and keeps the handlers, so they hold a guarded pointer and each tests
    // it before use.
    QPointer<AppDelegate> weak(this);
    HVURLHandler::ActionSet actions;

    // The x-callback form prefers "url" over "feedid". An address opens the sheet, where the user
    // decides; an id leads to the question in addFeedByID.
    actions.insert({"addFeed",
                    [weak](const CallbackParameters& params, const Address& success, const Address&, const Address& error) {
                        auto& router = HVURLHandler::shared();
                        routerLog().info("addFeed: xcallback with params:" + joined(params));
                        // The caller hears back once the user has answered, with what came of it.
                        if (auto* url = parameter(params, "url"); url && url->value() && formsURL(*url->value())) {
                            routerLog().info("addFeed: showing add feed with url: " + *url->value());
                            // The success address is called when the sheet reports back, with
                            // "false" if the user did not subscribe.
                            if (weak && weak->coordinator_)
                                weak->coordinator_->showNewFeedVC(*url->value(), nullptr, [success](bool subscribed) {
                                    HVURLHandler::shared().openSuccessPath(success, subscribed ? "true" : "false");
                                });
                            // True says only that the link was understood. The reply to the caller
                            // follows later.
                            return true;
                        }
                        if (auto* feed = parameter(params, "feedid")) {
                            if (auto id = acceptedID(feed->value())) {
                                routerLog().info("addFeed: adding feed with feedID: " + std::to_string(*id));
                                if (weak)
                                    weak->addFeedByID(*id, [success, error](bool agreed, std::exception_ptr failure) {
                                        // A failure after the user agreed goes to the error
                                        // address alone; a refusal is no failure and is answered
                                        // with "false" at the success address.
                                        if (failure) return replyFailure(error, failure);
                                        HVURLHandler::shared().openSuccessPath(success, agreed ? "true" : "false");
                                    });
                                return true;
                            }
                        }
                        routerLog().warning("addFeed: no matching params found");
                        router.openErrorPath(error, 403,
                                             localized("Please include either a `url` parameter with the feed's URL or a "
                                                       "`feedID` parameter with the feed's ID."));
                        return false;
                    },
                    [weak](const std::string& url, const std::vector<std::string>& path) {
                        routerLog().info("addFeed: routing with params: " + joined(path));
                        if (path.empty()) {
                            routerLog().warning("addFeed: no matching params found");
                            return false;
                        }
                        // Only a first segment that is an id and nothing else names a feed;
                        // any other text is an address for the sheet, whole.
                        if (auto id = wholeID(path[0])) {
                            routerLog().info("addFeed: adding feed with feedID: " + std::to_string(*id));
                            if (weak) weak->addFeedByID(*id);
                            return true;
                        }
                        // Taken from the whole link and not from the segments, because the split
                        // path no longer holds the address in one piece with its slashes and
                        // query.
                        const std::string address = textAfterAction(url);
                        routerLog().info("addFeed: showing add feed with url: " + address);
                        if (weak && weak->coordinator_) weak->coordinator_->showNewFeedVC(address);
                        return true;
                    }});

    // Sign-in links exist in the path form only; the x-callback form is given as null.
    actions.insert({"auth", nullptr, [weak](const std::string&, const std::vector<std::string>& path) {
                        return weak && weak->routeAuth(path);
                    }});

    actions.insert({"feed",
                    [weak](const CallbackParameters& params, const Address& success, const Address&, const Address& error) {
                        auto& router = HVURLHandler::shared();
                        routerLog().info("feed: x-callback: " + joined(params));
                        auto* feed = parameter(params, "feedid");
                        // An id that is missing, malformed or out of range and an id for which no
                        // feed could be shown both fall through to the one error reply below.
                        if (auto id = feed ? acceptedID(feed->value()) : std::nullopt) {
                            routerLog().info("feed: showing feed with id: " + std::to_string(*id));
                            if (weak && weak->coordinator_ && weak->coordinator_->showFeedWithID(*id)) {
                                router.openSuccessPath(success, "true");
                                return true;
                            }
                        }
                        // One reply per request: the error alone.
                        routerLog().warning("feed: no valid params found");
                        router.openErrorPath(error, 404, localized("Please include the feedID to open in the url as a parameter"));
                        return false;
                    },
                    [weak](const std::string&, const std::vector<std::string>& path) {
                        routerLog().info("feed: routing with params: " + joined(path));
                        if (path.empty() || !weak || !weak->coordinator_) return false;
                        // Takes the leading digits only, so "12x" opens feed 12 here, unlike in
                        // the addFeed path, where such text is treated as an address.
                        const auto id = leadingInteger(path[0]);
                        routerLog().info("feed: showing feed with id: " + std::to_string(id));
                        const bool shown = weak->coordinator_->showFeedWithID(id);
                        // For the segments "12", "article", "345" feed 12 is opened first and then
                        // article 345, and the article's result is returned. With fewer segments,
                        // or another word in the middle, the feed's result stands.
                        if (path.size() < 3 || path[1] != "article") return shown;
                        return weak->routeArticle(path[2], false);
                    }});

    actions.insert({"smartFolder",
                    [weak](const CallbackParameters& params, const Address& success, const Address&, const Address& error) {
                        auto& router = HVURLHandler::shared();
                        routerLog().info("smartFolder: x-callback: " + joined(params));
                        auto* folder = parameter(params, "smartfolder");
                        // Only ids from 1 upwards get past this test, so the conversion to an
                        // unsigned number below cannot turn a negative one into a huge id.
                        if (auto id = folder ? acceptedID(folder->value()) : std::nullopt) {
                            routerLog().info("feed: showing smart folder with id: " + std::to_string(*id));
                            if (weak && weak->coordinator_ && weak->coordinator_->showSmartFolderVC(std::uint64_t(*id))) {
                                router.openSuccessPath(success, "true");
                                return true;
                            }
                        }
                        routerLog().warning("feed: no valid params found");
                        router.openErrorPath(error, 404,
                                             localized("Please include the smart folder to open in the url as a parameter"));
                        return false;
                    },
                    [weak](const std::string&, const std::vector<std::string>& path) {
                        if (path.empty() || !weak || !weak->coordinator_) return false;
                        const auto id = leadingInteger(path[0]);
                        if (id < 0) return false;  // not an unsigned id
                        routerLog().info("feed: showing smart folder with id: " + std::to_string(id));
                        const bool shown = weak->coordinator_->showSmartFolderVC(std::uint64_t(id));
                        if (path.size() < 3 || path[1] != "article") return shown;
                        // True keeps the smart folder's list in place, so the article opens beside
                        // it and not within its own feed.
                        return weak->routeArticle(path[2], true);
                    }});

    actions.insert({"article",
                    [weak](const CallbackParameters& params, const Address& success, const Address&, const Address& error) {
                        auto& router = HVURLHandler::shared();
                        routerLog().info("article: x-callback: " + joined(params));
                        auto* article = parameter(params, "articleid");
                        // The identifier is checked before it is used for a lookup or a fetch; a
                        // value with letters or a sign gets the 404 reply.
                        if (article && article->value() && isArticleIdentifier(*article->value()) && weak) {
                            const auto& identifier = *article->value();
                            routerLog().info("article: showing article for id: " + identifier);
                            // Looked up separately because the two cases answer at different
                            // times: a stored article is shown and answered at once, a missing one
                            // only after the fetch.
                            if (isStoredArticle(identifier)) {
                                const bool shown = weak->showArticle(identifier, false, true);
                                router.openSuccessPath(success, shown ? "true" : "false");
                                return shown;
                            }
                            // Not stored yet: the caller hears how the fetch went.
                            weak->fetchArticle(identifier, false, [success, error](bool shown, std::exception_ptr failure) {
                                // One reply for each request: either the error address or the
                                // success address is called, never both.
                                if (failure) return replyFailure(error, failure);
                                HVURLHandler::shared().openSuccessPath(success, shown ? "true" : "false");
                            });
                            return true;
                        }
                        routerLog().warning("article: no valid params found");
                        router.openErrorPath(error, 404, localized("Please include the articleID to open in the url as a parameter"));
                        return false;
                    },
                    [weak](const std::string&, const std::vector<std::string>& path) {
                        routerLog().info("article: routing with params: " + joined(path));
                        if (path.empty() || !weak) return false;
                        return weak->routeArticle(path[0], false);
                    }});

    // Receives the whole link, since the values it needs are in the query and not in the path.
    actions.insert({"appleIDAuth", nullptr, [weak](const std::string& url, const std::vector<std::string>&) {
                        return weak && weak->routeAppleIDAuth(url);
                    }});

    // Replaces whatever was registered before, so calling configureRoutes again leaves one set of
    // handlers. The set is copied, which keeps it usable for the count logged at the end.
    router.registeredActions = actions;
    HVURLHandler::SpecialSchemeHandler feedScheme{[weak](const std::string& path) {
        routerLog().info("feed: handling scheme for path: " + path);
        // Only empty text and text that cannot be parsed are refused. Relative addresses pass, so
        // one without a scheme still reaches the sheet.
        if (!formsURL(path)) {
            routerLog().warning("feed: valid url could not be formed for path: " + path);
            return false;
        }
        routerLog().info("feed: showing new feed with url: " + path);
        if (weak && weak->coordinator_) weak->coordinator_->showNewFeedVC(path);
        return true;
    }};
    // The three schemes share one handler and open the same sheet with the address filled in;
    // nothing is subscribed to until the user acts there.
    router.specialSchemeHandlers = {{"feed", feedScheme}, {"feeds", feedScheme}, {"rss", feedScheme}};
    logger().info("Registered " + std::to_string(actions.size()) + " actions for handling URLs");
}

bool AppDelegate::routeArticle(const std::string& identifier, bool fromSmartFolder) {
    routerLog().info(std::string(fromSmartFolder ? "feed" : "article") + ": showing article for id: " + identifier);
    // Both the feed and smart folder links and the article links come through here, so an
    // identifier that is not a plain number never reaches the store or a request.
    if (!isArticleIdentifier(identifier)) return false;
    return showArticle(identifier, fromSmartFolder, true);
}

bool AppDelegate::routeAuth(const std::vector<std::string>& path) {
    // Unlike the other routes this one does not log its path, because the first segment carries
    // the sign-in identifier.
    routerLog().info("auth: routing");
    if (path.empty()) {
        routerLog().warning("auth: no data, exiting");
        return false;
    }
    auto identifier = decodeIdentifier(path[0]);
    // Returns true although nothing is done: the link belongs to this action and counts as
    // handled. False is kept for a link without any data.
    if (!identifier) return true;
    // Only a sign-in the user has started, and only once they agree: a link alone never
    // signs anyone in, nor switches a signed-in computer to another account.
    if (!coordinator_ || !coordinator_->isPresentingOnboarding() || coordinator_->user()) return true;
    auto onboarding = presentedOnboarding();
    // The commands are a second interface of the same object, reached by a cast. With no
    // onboarding on screen the pointer is null and so is the result of the cast, so one test
    // covers both.
    auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get());
    if (!commands) return true;
    QPointer<AppDelegate> weak(this);
    // The question can stay open for any length of time, so it must not keep the onboarding alive.
    std::weak_ptr<OnboardingController> weakOnboarding = onboarding;
    askToConfirm(localized("Sign in with this link?"),
                 localized("The link you opened signs this computer in to the Mornex account it names. Only continue "
                           "if you asked for this link yourself."),
                 [weak, weakOnboarding, identifier = *identifier](bool yes) {
                     // Everything tested before the question is tested again here, because
                     // onboarding may have been closed, or the sign-in completed in another way,
                     // while the box was open.
                     auto onboarding = weakOnboarding.lock();
                     auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get());
                     if (!yes || !weak || !commands || !weak->presentedOnboarding()) return;
                     if (!weak->coordinator_ || weak->coordinator_->user()) return;  // signed in meanwhile
                     routerLog().info("auth: logging in");
                     commands->processLogin(identifier, [weak, weakOnboarding](std::exception_ptr error) {
                         auto onboarding = weakOnboarding.lock();
                         auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get());
                         if (!commands) return;
                         // The onboarding is the window on screen while nobody is signed in.
                         if (error) onboarding->presentError(error);
                         // Done after success and failure alike, so that onboarding does not
                         // remain in its configuring state when the sign-in fails.
                         commands->setConfiguringAccount(false);
                         // A failed sign-in leaves onboarding where it was.
                         if (!error) commands->setShowPushNotificationsSheet(true);
                     });
                 });
    return true;
}

bool AppDelegate::routeAppleIDAuth(const std::string& url) {
    auto components = URLComponents::parse(url);
    // A link without a query cannot carry the two values needed and is refused.
    if (!components || !components->queryItems) return false;
    // Returns the first item of that name, compared with exact letter case, unlike parameter().
    auto first = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [itemName, value] : *components->queryItems) {
            if (itemName == name) return value;
        }
        return std::nullopt;
    };
    // Both values must be present; if either is missing, the link is refused before onboarding is
    // looked up.
    auto state = first("state");
    if (!state) return false;
    auto code = first("code");
    if (!code) return false;
    auto onboarding = presentedOnboarding();
    if (!onboarding || !dynamic_cast<OnboardingCommands*>(onboarding.get())) return false;
    // Both steps below answer later. Each locks this reference anew and stops if onboarding has
    // gone in the meantime.
    std::weak_ptr<OnboardingController> weakOnboarding = onboarding;
    auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get());
    // Signing in takes two steps: the state and code are first exchanged for an identifier, and
    // only then does processLogin sign in with it.
    commands->handleAppleIDRedirect(*state, *code, [weakOnboarding](std::optional<std::string> identifier, std::exception_ptr error) {
        auto onboarding = weakOnboarding.lock();
        auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get());
        if (!commands) return;
        // An answer without an identifier counts as a failure too, since there would be nothing to
        // sign in with.
        if (error || !identifier) {
            onboarding->presentError(error);
            return;
        }
        commands->processLogin(*identifier, [weakOnboarding](std::exception_ptr loginError) {
            auto onboarding = weakOnboarding.lock();
            // Reports true for a sign-in without an error and false otherwise, so onboarding
            // learns of both endings.
            if (auto* commands = dynamic_cast<OnboardingCommands*>(onboarding.get())) commands->loginCompleted(!loginError);
        });
    });
    return true;
}

void AppDelegate::handleGetURLEvent(const std::string& text) {
    assertMainThread();
    // Empty text and text that does not parse as an address are dropped silently; everything else
    // is left to the router.
    if (text.empty() || !URLComponents::parse(text)) return;
    HVURLHandler::shared().handle(text);
}

} // namespace mornex::shell
