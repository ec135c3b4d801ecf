/*
 * Builds the main toolbar from a list of item identifiers and keeps it in step with the panes
 * below and the list being shown. buildToolbar comes first and records each item in order;
 * setSplitVC follows, so that it finds a toolbar to watch. From then on, moved dividers and
 * toolbar resizes lead to updateTrackingSeparators, which lines the items up with the panes. A
 * sorting choice is stored in one of two settings and the button is redrawn from what was stored.
 * Whether items are enabled is asked of the list or the reader, reached through the coordinator's
 * split view.
 */
#include "app/shell/MainToolbarDelegate.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "app/shell/PaneLookup.h"
#include "app/shell/SplitViewController.h"
#include "app/shell/Symbols.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;
namespace T = ToolbarItem;

namespace {
// The item titles shown as labels and tooltips.
const std::map<std::string, std::pair<const char*, const char*>>& itemLooks() {
    // Each entry is a title, localized when the item is made, and a symbol name. addItem looks
    // identifiers up with at(), which throws for a missing one, so a new plain button needs an
    // entry here.
    static const std::map<std::string, std::pair<const char*, const char*>> looks = {
        {T::newFeed, {"New Feed", "plus"}},
        {T::toggleSidebar, {"Toggle Sidebar", "sidebar.left"}},
        {T::markRead, {"Mark All as Read", "checkmark.circle"}},
        {T::read, {"Mark as Read", "circle.inset.filled"}},
        {T::bookmark, {"Mark as Bookmarked", "bookmark"}},
        {T::browser, {"Open in Browser", "safari"}},
        {T::share, {"Share", "square.and.arrow.up"}},
        {T::appearance, {"Appearance", "textformat"}},
        {T::headings, {"Headings", "list.bullet"}},
    };
    return looks;
}

// Which slot of the window controller each item sends to.
const std::map<std::string, const char*>& itemSlots() {
    // Slots are matched by name at run time, so one missing from the target shows up as a Qt
    // warning and a dead button, not as a build error. The sidebar button has no entry because
    // addItem connects it to the split view itself.
    static const std::map<std::string, const char*> table = {
        {T::newFeed, SLOT(didClickNew())},           {T::read, SLOT(markUnread())},
        {T::bookmark, SLOT(bookmark())},             {T::browser, SLOT(openInBrowser())},
        {T::share, SLOT(share())},                   {T::appearance, SLOT(showAppearanceOptions())},
        {T::headings, SLOT(onHeadings())},           {T::markRead, SLOT(markAllRead())},
    };
    return table;
}
} // namespace

MainToolbarDelegate::MainToolbarDelegate(QObject* parent) : QObject(parent) {}

// Differs from the default set by the fixed-width space, which the default order does not use.
std::vector<std::string> MainToolbarDelegate::allowedItemIdentifiers() {
    return {T::flexibleSpace, T::newFeed, T::sidebarTrackingSeparator, T::toggleSidebar, T::markRead, T::sorting,
            T::trackingSplit, T::flexibleSpace, T::space, T::search, T::read, T::bookmark, T::browser, T::share,
            T::appearance, T::headings};
}

// The two separators cut the row into three sections, one over each pane: New Feed over the first,
// the sidebar, sorting and mark-read buttons over the second, and the rest over the third.
std::vector<std::string> MainToolbarDelegate::defaultItemIdentifiers() {
    return {T::flexibleSpace, T::newFeed, T::sidebarTrackingSeparator, T::toggleSidebar, T::sorting,
            T::markRead, T::trackingSplit, T::read, T::bookmark, T::flexibleSpace, T::headings, T::appearance,
            T::browser, T::share, T::search};
}

// Puts the pane separator at position 6, just after the six items that belong to the first two
// panes in the default order. A separator at 9 is taken out and put back at 6. Without one, it is
// added if the list has at least six items; a shorter list is left as it is.
void MainToolbarDelegate::fixTrackingSeparator(std::vector<std::string>& items) {
    constexpr std::size_t index = 6;
    auto found = std::find(items.begin(), items.end(), T::trackingSplit);
    if (found != items.end()) {
        if (std::size_t(found - items.begin()) == index) return;
        items.erase(found);
        // The size is read after the erase, so in a short list the separator goes to the end
        // instead of past it.
        items.insert(items.begin() + std::min(index, items.size()), T::trackingSplit);
    } else if (items.size() >= index) {
        items.insert(items.begin() + index, T::trackingSplit);
    }
}

std::shared_ptr<ViewController> MainToolbarDelegate::coordinatorSplitVC() const {
    // The coordinator is held weakly, so the toolbar does not keep it alive; once it is gone the
    // result is null.
    auto coordinator = coordinator_.lock();
    return coordinator ? coordinator->splitVC() : nullptr;
}

// A filled circle stands for unread articles and an outlined one for all; the arrow points down
// for latest first and up for oldest first.
const char* MainToolbarDelegate::symbolName(FeedSorting sorting) {
    switch (sorting) {
    case FeedSorting::unreadLatestFirst: return "arrow.down.circle.fill";
    case FeedSorting::unreadOldestFirst: return "arrow.up.circle.fill";
    case FeedSorting::allLatestFirst: return "arrow.down.circle";
    case FeedSorting::allOldestFirst: return "arrow.up.circle";
    }
    // Reached just for a value outside the enumeration, which a cast could produce.
    return "arrow.down.circle";
}

QWidget* MainToolbarDelegate::makeSpacer(const std::string& identifier) {
    auto* spacer = new QWidget;
    spacer->setObjectName(QString::fromStdString(identifier));
    // The flexible space grows with the toolbar until updateTrackingSeparators gives it a fixed
    // width. Separators start at width 0 and the plain space stays at 12.
    if (identifier == T::flexibleSpace) spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else spacer->setFixedWidth(identifier == T::space ? 12 : 0);
    return spacer;
}

// Makes the widget or action for one identifier and appends it to the toolbar, so the calling
// order is the drawing order. Spacers go into items_ but not into actions_, so item() gives null
// for them while itemWidget() still finds them by object name.
void MainToolbarDelegate::addItem(const std::string& identifier, QObject* target) {
    const auto name = QString::fromStdString(identifier);
    QAction* action = nullptr;
    if (identifier == T::flexibleSpace || identifier == T::space || identifier == T::sidebarTrackingSeparator ||
        identifier == T::trackingSplit) {
        action = toolbar_->addWidget(makeSpacer(identifier));
        action->setObjectName(name);
        items_.push_back(identifier);
        return;
    }
    if (identifier == T::sorting) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        button->setToolTip(QString::fromStdString(localized("Sort")));
        // Shown as a symbol only: a screen reader says the name and the order in force.
        button->setAccessibleName(button->toolTip());
        // The button owns the menu and the menu owns the group, so all of them go when the toolbar
        // deletes the button. The group is exclusive by default and keeps one order checked at a
        // time.
        auto* menu = new QMenu(button);
        auto* group = new QActionGroup(menu);
        for (auto sorting : allFeedSortings()) {
            auto* entry = menu->addAction(symbolIcon(symbolName(sorting)), QString::fromStdString(title(sorting)));
            // The raw value is what ties an entry to its order: didChangeSorting, menuNeedsUpdate
            // and updateSortingAndMarkReadItems all read it back from here.
            entry->setData(QVariant::fromValue<qint64>(rawValue(sorting)));
            entry->setCheckable(true);
            group->addAction(entry);
        }
        assignMnemonics(menu);
        connect(menu, &QMenu::triggered, this, &MainToolbarDelegate::didChangeSorting);
        // Done at each opening, because the entries on offer depend on the list shown at that
        // moment.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
        button->setMenu(menu);
        // Sets just the icon; the check mark in the menu is set by updateSortingAndMarkReadItems.
        button->setIcon(symbolIcon(symbolName(sortOrderInForce())));
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
        sortingItem_ = button;
        sortingMenu_ = menu;
        action = toolbar_->addWidget(button);
    } else if (identifier == T::search) {
        auto* field = new QLineEdit;
        field->setObjectName(name);
        field->setPlaceholderText(QString::fromStdString(localized("Search")));
        field->setAccessibleName(field->placeholderText());
        // The clear button shows only over text, and its icon is looked up in the icon theme on
        // disk: it is made with the first text instead of at launch.
        connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
            if (text.isEmpty() || field->isClearButtonEnabled()) return;
            // Qt creates the clear action during this call, so the lookup by its internal name has
            // to come after. If the name is not found, the button merely goes without the text.
            field->setClearButtonEnabled(true);
            // The field's buttons are read out by their actions' texts.
            if (auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
                clear->setText(QString::fromStdString(localized("Clear")));
        });
        field->addAction(symbolIcon("magnifyingglass"), QLineEdit::LeadingPosition)
            ->setText(field->placeholderText());
        field->setMaximumWidth(180);
        field->setMinimumWidth(120);
        // textEdited comes from the user's typing alone, while textChanged also comes when code
        // sets or clears the text. So onSearch does not run for a change made by code, but
        // searchTextChanged does.
        connect(field, SIGNAL(textEdited(QString)), target, SLOT(onSearch()));
        connect(field, SIGNAL(textChanged(QString)), target, SLOT(searchTextChanged()));
        searchField_ = field;
        action = toolbar_->addWidget(field);
    } else {
        const auto& look = itemLooks().at(identifier);
        action = toolbar_->addAction(symbolIcon(look.second), QString::fromStdString(localized(look.first)));
        action->setToolTip(action->text());
        if (identifier == T::toggleSidebar) {
            connect(action, &QAction::triggered, this, [this] {
                // Read at the time of the click, since the split view is set after the toolbar has
                // been built.
                if (splitVC_) splitVC_->toggleSidebar();
            });
        } else if (auto slot = itemSlots().find(identifier); slot != itemSlots().end()) {
            connect(action, SIGNAL(triggered()), target, slot->second);
        }
        // Reached with Tab like the toolbar's other controls, and said by its title, which
        // follows the item's (Mark as Read, Mark as Unread).
        if (auto* button = toolbar_->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->installEventFilter(this);
        }
    }
    action->setObjectName(name);
    actions_[identifier] = action;
    items_.push_back(identifier);
}

void MainToolbarDelegate::buildToolbar(QToolBar* toolbar, QObject* target) {
    assertMainThread();
    // Set before the items are added, as addItem puts them into toolbar_. The items are appended
    // to items_, so this is meant to run once for each delegate.
    toolbar_ = toolbar;
    toolbar->setObjectName("mainToolbar");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(QSize(18, 18));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Also keeps the click from reaching the main window, whose own context menu would let the
    // user hide the toolbar.
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto identifiers = defaultItemIdentifiers();
    // The default order already has the separator at position 6, so this changes nothing unless
    // that order is edited.
    fixTrackingSeparator(identifiers);
    for (const auto& identifier : identifiers) addItem(identifier, target);
    // Tab goes through the items in the order they are drawn.
    QWidget* previous = nullptr;
    for (const auto& identifier : items_) {
        auto* widget = itemWidget(identifier);
        // Spacers take no focus and are passed over, so the chain links each control to the next
        // one: New Feed to Toggle Sidebar, then on to sorting.
        if (!widget || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QAction* MainToolbarDelegate::item(const std::string& identifier) const {
    auto found = actions_.find(identifier);
    return found == actions_.end() ? nullptr : found->second;
}

// Searches the toolbar's own actions by object name, so it finds spacers too. When an identifier
// occurs twice, as the flexible space does in the default order, the first one is returned.
QWidget* MainToolbarDelegate::itemWidget(const std::string& identifier) const {
    if (!toolbar_) return nullptr;
    for (auto* action : toolbar_->actions()) {
        if (action->objectName().toStdString() == identifier) return toolbar_->widgetForAction(action);
    }
    return nullptr;
}

void MainToolbarDelegate::setSplitVC(SplitViewController* splitVC) {
    assertMainThread();
    splitVC_ = splitVC;
    if (!splitVC) return;
    connect(splitVC, &SplitViewController::dividersMoved, this, &MainToolbarDelegate::updateTrackingSeparators);
    // After the window has laid out its toolbar.
    // Once the toolbar has laid out its items, and whenever it is laid out anew.
    if (toolbar_) toolbar_->installEventFilter(this);
    QPointer<MainToolbarDelegate> weak(this);
    // Waits for the next turn of the event loop, because positions read now could be those from
    // before the layout.
    QTimer::singleShot(0, this, [weak] {
        if (weak) weak->updateTrackingSeparators();
    });
}

// A tracking separator sits on its divider: the flexible space before it in its section
// (or the separator itself, when there is none) takes up the room, so the items after it
// start over the pane on the far side of the divider. Positions are worked out from the
// items' own widths, so the result does not depend on the toolbar's last layout.
void MainToolbarDelegate::updateTrackingSeparators() {
    // One call as an example, with spacing 4 and buttons 30 wide from x = 0: the flexible space
    // and New Feed bring x to 38. With pane 1 at 200, room is 162, given to the flexible space,
    // and x becomes 204. Three more buttons bring it to 306; with pane 2 at 500 the separator
    // itself becomes 194 wide, having no flexible space before it.
    if (!toolbar_ || !splitVC_ || items_.empty()) return;
    auto* window = splitVC_->splitView()->window();
    auto* first = itemWidget(items_.front());
    if (!first) return;
    const int spacing = toolbar_->layout() ? toolbar_->layout()->spacing() : 0;
    // Window coordinates throughout, so that toolbar items and panes can be compared.
    int x = first->mapTo(window, QPoint(0, 0)).x();
    QWidget* flexible = nullptr;
    for (const auto& identifier : items_) {
        auto* widget = itemWidget(identifier);
        if (!widget) continue;
        const int pane = identifier == T::sidebarTrackingSeparator ? 1 : identifier == T::trackingSplit ? 2 : -1;
        // Counted with no width of its own, just the spacing after it: its width is what is being
        // worked out.
        if (identifier == T::flexibleSpace && !flexible) {
            flexible = widget;
            x += spacing;
            continue;
        }
        if (pane < 0) {
            const bool spacer = identifier == T::flexibleSpace || identifier == T::space;
            x += (spacer ? widget->minimumWidth() : widget->sizeHint().width()) + spacing;
            continue;
        }
        auto* paneView = splitVC_->paneView(pane);
        // A hidden pane has no edge to line up with, so the current position stands in for it and
        // room comes out as 0.
        const int edge = paneView && paneView->isVisible() ? paneView->mapTo(window, QPoint(0, 0)).x() : x;
        // When a section's items are wider than its pane, x is already past the divider; the room
        // stays 0 and the items run over.
        const int room = std::max(0, edge - x);
        if (flexible) {
            flexible->setFixedWidth(room);
            // Cleared because an earlier pass may have widened the separator.
            widget->setFixedWidth(0);
        } else {
            widget->setFixedWidth(room);
        }
        x += room + spacing;
        // Each section uses its own flexible space; one with no separator after it, like that
        // before Headings, is never given a fixed width here.
        flexible = nullptr;
    }
}

bool MainToolbarDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The type first: reading toolbar_ casts to QToolBar, which a toolbar being destroyed (its
    // children's removal comes through here) no longer is.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == toolbar_)
        QTimer::singleShot(0, this, &MainToolbarDelegate::updateTrackingSeparators);
    // Return, like Space, presses the button that has the keyboard; the sorting button opens its menu.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QToolButton*>(watched);
        // Enter on the number pad carries the keypad modifier, so that one is ignored. With Shift,
        // Ctrl or Alt held, the key is left to the normal handling.
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (button->menu() && button->popupMode() == QToolButton::InstantPopup) button->showMenu();
            else button->click();
            // Ends the event here, so the key does not also reach the button or its parents.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The Unread list has a sorting setting of its own; any other list, or no list at all, uses the
// general one.
FeedSorting MainToolbarDelegate::sortOrderInForce() const {
    auto* list = listCommands(coordinatorSplitVC());
    return (list && list->isUnreadFeed() ? Keys::unreadFeedSorting() : Keys::feedSorting()).value();
}

void MainToolbarDelegate::storeSortOrder(FeedSorting sorting) {
    // The same choice as in sortOrderInForce, so an order is written to the setting it will be
    // read from. Change both together.
    auto* list = listCommands(coordinatorSplitVC());
    (list && list->isUnreadFeed() ? Keys::unreadFeedSorting() : Keys::feedSorting()).setValue(sorting);
}

void MainToolbarDelegate::didChangeSorting(QAction* chosen) {
    assertMainThread();
    if (!chosen) return;
    auto sorting = feedSortingFromRaw(chosen->data().toLongLong());
    if (!sorting) return;
    // Stored before the update below, which reads the order back from the setting and not from the
    // chosen entry.
    storeSortOrder(*sorting);
    updateSortingAndMarkReadItems();
}

void MainToolbarDelegate::menuNeedsUpdate(QMenu* menu) {
    assertMainThread();
    // Other menus are left alone, since their entries do not carry sorting values.
    if (!menu || menu != sortingMenu_) return;
    auto* list = listCommands(coordinatorSplitVC());
    const bool unread = list && list->isUnreadFeed();
    // By tag, as the main menu's sorting items are: the orders over all articles make no
    // sense on the Unread list.
    for (auto* entry : menu->actions()) {
        // An entry whose data is no known order gives an empty value, which equals neither order
        // below, so it stays visible.
        auto sorting = feedSortingFromRaw(entry->data().toLongLong());
        const bool overAll = sorting == FeedSorting::allLatestFirst || sorting == FeedSorting::allOldestFirst;
        // Set both ways at each opening, so entries hidden on the Unread list come back on the
        // next list.
        entry->setEnabled(!(unread && overAll));
        entry->setVisible(!(unread && overAll));
    }
}

void MainToolbarDelegate::updateSortingAndMarkReadItems() {
    assertMainThread();
    const auto sorting = sortOrderInForce();
    if (sortingItem_) {
        // Setting a check mark from code does not send the menu's triggered signal, so this does
        // not lead back into didChangeSorting.
        for (auto* entry : sortingMenu_->actions()) entry->setChecked(entry->data().toLongLong() == rawValue(sorting));
        sortingItem_->setIcon(symbolIcon(symbolName(sorting)));
        sortingItem_->setAccessibleDescription(QString::fromStdString(title(sorting)));
    }
    if (auto* markRead = item(T::markRead)) markRead->setEnabled(validateToolbarItem(T::markRead));
    if (sortingItem_) sortingItem_->setEnabled(validateToolbarItem(T::sorting));
}

bool MainToolbarDelegate::validateToolbarItem(const std::string& identifier) const {
    auto split = coordinatorSplitVC();
    if (identifier == T::sorting || identifier == T::markRead) {
        auto* list = listCommands(split);
        // With no list to ask, both items are disabled.
        return list && list->validateToolbarItem(UserInterfaceItem{identifier, {}, {}});
    }
    if (identifier == T::headings || identifier == T::appearance || identifier == T::share || identifier == T::read ||
        identifier == T::bookmark || identifier == T::browser) {
        // These act on the article, so the reader decides; without a reader they count as
        // disabled.
        auto* reader = readerCommands(split);
        UserInterfaceItem item{identifier, {}, {}};
        return reader && reader->validateToolbarItem(item);
    }
    // What is left, such as New Feed, Toggle Sidebar and Search, needs neither a list nor an
    // article.
    return true;
}

} // namespace mornex
