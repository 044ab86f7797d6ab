// The termination watcher during a program's start-up: a request that comes
// while a box waits ends the box, later boxes do not wait, and the close that
// the program sets up once its window is there still runs, once.
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/TerminationWatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using platform::TerminationWatcher;

// Ends the boxes still open after 5 s, so that a box that waits for its OK
// fails the test instead of hanging it.
class BoxGuard {
public:
    BoxGuard()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired = true;
            timer_.setInterval(20);
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
            else
                timer_.stop();
        });
        timer_.start(5000);
    }
    bool fired = false;

private:
    QTimer timer_;
};

void runEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(TerminationWatcher, ARequestDuringTheStartupEndsItsBoxAndReachesTheCloseSetUpAfterIt)
{
    TerminationWatcher watcher;
    ASSERT_TRUE(watcher.isActive());
    int emitted = 0;
    QObject::connect(&watcher, &TerminationWatcher::requested, [&](int) { ++emitted; });

    bool boxWasOpen = false;
    QTimer::singleShot(100, [&] {
        boxWasOpen = QApplication::activeModalWidget() != nullptr;
        std::raise(SIGTERM);
    });
    {
        const BoxGuard guard;
        platform::messageBox(nullptr, QStringLiteral("A box of the start-up"), QStringLiteral("Title"));
        EXPECT_TRUE(boxWasOpen);
        EXPECT_FALSE(guard.fired) << "the box waited for its OK after the request";
    }
    EXPECT_TRUE(watcher.hasRequest());
    EXPECT_EQ(emitted, 1);
    {
        const BoxGuard guard;
        platform::messageBox(nullptr, QStringLiteral("A later box"), QStringLiteral("Title"));
        EXPECT_FALSE(guard.fired) << "a box after the request waited for its OK";
    }

    // The window, made after the request, closes once the loop runs.
    QObject window;
    int closes = 0;
    watcher.setCloseAction(&window, [&] { ++closes; });
    EXPECT_EQ(closes, 0) << "closed before the loop runs";
    runEvents();
    EXPECT_EQ(closes, 1);

    // Each later request reaches it as well.
    std::raise(SIGINT);
    runEvents();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(emitted, 2);
}

// Boxes nobody answered, each opened in the nested loop of the one before
// (a device error per sound-server loss on an unattended display): a request
// ends every one of them, however deep, and reaches the close.
TEST(TerminationWatcher, ARequestEndsEveryNestedBoxHoweverDeep)
{
    TerminationWatcher watcher;
    ASSERT_TRUE(watcher.isActive());
    QObject window;
    int closes = 0;
    watcher.setCloseAction(&window, [&] { ++closes; });

    constexpr int kDepth = 40;
    int opened = 0;
    int returned = 0;
    std::function<void()> openNext = [&] {
        if (opened == kDepth) {
            std::raise(SIGTERM);
            return;
        }
        ++opened;
        QTimer::singleShot(0, openNext);
        // Shown as it is, not through messageBox, which an earlier request
        // here has made answer at once.
        QMessageBox box(
            QMessageBox::NoIcon, QStringLiteral("error"), QStringLiteral("Box %1").arg(opened), QMessageBox::Ok);
        box.exec();
        ++returned;
    };
    const BoxGuard guard;
    openNext();
    EXPECT_EQ(opened, kDepth);
    EXPECT_EQ(returned, kDepth);
    EXPECT_FALSE(guard.fired) << "a box waited for its OK after the request";
    runEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(TerminationWatcher, WithoutARequestTheCloseDoesNotRunAndTheOldHandlersComeBack)
{
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        TerminationWatcher watcher;
        ASSERT_TRUE(watcher.isActive());
        QObject window;
        int closes = 0;
        watcher.setCloseAction(&window, [&] { ++closes; });
        runEvents();
        EXPECT_FALSE(watcher.hasRequest());
        EXPECT_EQ(closes, 0);
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
