/*
 * Checks a task that gathers calls and performs them together once enough are waiting; the trigger
 * is a count, not a time. Each DebouncedItem holds a target object, the name of a method and up to
 * two parameters, and the Recorder targets write down what reaches them. Batches run inside the
 * call that triggers them, so results are checked right after it, with no event loop or waiting.
 */
#include "platform/VIZidivuviv/DebouncedTask.h"

#include <gtest/gtest.h>

#include <QObject>

using namespace VIZidivuviv;

// Q_INVOKABLE registers the methods with Qt's meta-object system, where they can be found by the
// names that items carry as text. The generated code comes in through the .moc include at the end.
class Recorder : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> calls;
    // Called from within none(), that is, while a batch is being performed, which lets a test add
    // items in the middle of one.
    std::function<void()> onNone;
    Q_INVOKABLE void none() {
        calls.push_back("none");
        if (onNone) onNone();
    }
    Q_INVOKABLE void one(const QVariant& a) { calls.push_back("one:" + a.toString().toStdString()); }
    Q_INVOKABLE void two(const QVariant& a, const QVariant& b) {
        calls.push_back("two:" + a.toString().toStdString() + "," + b.toString().toStdString());
    }
};

namespace {

// An omitted parameter is nullopt, which differs from an empty QVariant. The second can be given
// without the first, and some cases below depend on that.
std::shared_ptr<DebouncedItem> item(QObject* target, const char* action, std::optional<QVariant> p1 = std::nullopt,
                                    std::optional<QVariant> p2 = std::nullopt) {
    return std::make_shared<DebouncedItem>(target, action, std::move(p1), std::move(p2));
}

// Seven items plus two make nine, one short of the default limit of 10, so nothing runs until the
// last add. That call then performs the whole batch before it returns.
TEST(DebouncedTask, TenthAddPerformsAllInOrderWithTheirArguments) {
    Recorder r;
    DebouncedTask task;
    EXPECT_EQ(task.limit(), 10);
    for (int i = 0; i < 7; ++i) task.add(item(&r, "one", QVariant(i)));
    task.add(item(&r, "two", QVariant("a"), QVariant("b")));
    task.add(item(&r, "none", std::nullopt, QVariant("only second")));  // sent without arguments
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(task.items().size(), 9u);
    task.add(item(&r, "none"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"one:0", "one:1", "one:2", "one:3", "one:4", "one:5", "one:6",
                                                 "two:a,b", "none", "none"}));
    EXPECT_TRUE(task.items().empty());
}

TEST(DebouncedTask, LimitChangesAndExplicitProcessing) {
    Recorder r;
    DebouncedTask task;
    // A limit of zero is ignored and the previous one stays.
    task.setLimit(0);
    EXPECT_EQ(task.limit(), 10);

    for (int i = 0; i < 5; ++i) task.add(item(&r, "none"));
    // Neither value of the flag forces a batch: five items stay waiting below the limit of 10.
    task.processItemsIfNecessary(true);
    task.processItemsIfNecessary(false);  // 5 < 10
    EXPECT_TRUE(r.calls.empty());
    task.setLimit(3);  // five waiting: all five go
    EXPECT_EQ(r.calls.size(), 5u);
    EXPECT_TRUE(task.items().empty());

    task.setItems({item(&r, "none"), item(&r, "none"), item(&r, "none"), item(&r, "none")});
    EXPECT_EQ(r.calls.size(), 9u);  // the setter processes too

    // A limit far above the single waiting item shows that processItems() ignores the limit, while
    // processItemsIfNecessary() respects it.
    task.setLimit(100);
    task.add(item(&r, "none"));
    task.processItemsIfNecessary(false);
    EXPECT_EQ(r.calls.size(), 9u);
    task.processItems();
    EXPECT_EQ(r.calls.size(), 10u);
}

TEST(DebouncedTask, GoneTargetIsSkippedAndCompletionGetsTheItemsAddedDuringTheBatch) {
    Recorder r;
    DebouncedTask task;
    task.setLimit(3);
    std::vector<size_t> completions;
    // The completion block receives the items waiting once the batch is done, not those just
    // performed, so an ordinary batch reports 0.
    task.completionBlock = [&](const DebouncedTask::Items& items) { completions.push_back(items.size()); };

    auto gone = new Recorder;
    // The item outlives its target and still counts towards the limit: with the two added after
    // it, it makes three and starts the batch, in which it is passed over.
    task.add(item(gone, "none"));
    delete gone;
    task.add(item(&r, "one", QVariant(1)));
    task.add(item(&r, "none"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"one:1", "none"}));
    EXPECT_EQ(completions, (std::vector<size_t>{0}));

    // The hook clears itself, so only the first of the three none() calls adds an item. One is
    // below the limit of 3, so it stays queued for a later batch.
    r.onNone = [&] {
        task.add(item(&r, "one", QVariant(2)));
        r.onNone = nullptr;
    };
    task.setItems({item(&r, "none"), item(&r, "none"), item(&r, "none")});
    EXPECT_EQ(completions.back(), 1u);  // the item the first performed call queued
    EXPECT_EQ(task.items().size(), 1u);
}

// Equality is not symmetric. Target and action must match, then the other item decides what is
// compared: nothing more if it lacks param1, param1 alone if it lacks param2, otherwise both.
// Swapping an item with a parameter and one without therefore turns true into false.
TEST(DebouncedItem, EqualityFollowsTheParametersOfTheOtherItem) {
    Recorder r1, r2;
    const QVariant a("a"), b("b");
    struct Case {
        std::shared_ptr<DebouncedItem> self, other;
        bool equal;
    };
    // Two separate targets, both deleted before any comparison, so goneA and goneB can match only
    // because neither has a target left.
    auto deadA = new Recorder, deadB = new Recorder;
    auto goneA = item(deadA, "none"), goneB = item(deadB, "none");
    delete deadA;
    delete deadB;
    const std::vector<Case> cases = {
        {item(&r1, "none"), item(&r1, "none"), true},
        {item(&r1, "none"), item(&r2, "none"), false},
        {item(&r1, "none"), item(&r1, "one"), false},
        {goneA, goneB, true},                                  // both gone
        {goneA, item(&r1, "none"), false},                     // one gone
        {item(&r1, "one", a), item(&r1, "one"), true},          // other has no parameters
        {item(&r1, "one"), item(&r1, "one", a), false},         // other has param1, self none
        {item(&r1, "one", a), item(&r1, "one", b), false},
        {item(&r1, "two", a, b), item(&r1, "two", a), true},    // only param1 compared
        {item(&r1, "two", a, a), item(&r1, "two", a, b), false},
        {item(&r1, "two", a, b), item(&r1, "two", a, b), true},
        {item(&r1, "two", a), item(&r1, "two", a, b), false},    // self lacks param2
        {item(&r1, "one", a), item(&r1, "one", std::nullopt, b), true},  // other's param2 alone is ignored
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].self->isEqual(cases[i].other.get()), cases[i].equal) << "case " << i;
    }
    EXPECT_FALSE(item(&r1, "none")->isEqual(&r1));  // not an item
}

} // namespace

#include "DebouncedTaskTests.moc"
