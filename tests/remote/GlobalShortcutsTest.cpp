// Global shortcuts in tweetle's window (through the audio test double): keys
// grabbed on a virtual X display and pressed there through XTest, the desktop
// portal played by a small fake service on a private session bus, and a
// desktop with neither. Each key runs its action's remote command: the gate,
// the pitch and the presets follow as they would for the command.

#include "remote/PortalShortcuts.h"
#include "remote/PresetMenu.h"
#include "remote/ShortcutControl.h"
#include "remote/ShortcutDialog.h"
#include "remote/X11Shortcuts.h"
#include "tests/support/EventWait.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/remote/TweetleRemoteWindow.h"
#include "voicechanger/MainWindow.h"
#include "voicechanger/RemoteControl.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include "tests/remote/MenuEntries.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::runUntil;

// Runs the event loop for `ms`, for what must not happen.
void settle(int ms)
{
    // A check that something does not happen has no condition to wait for, so the whole time is
    // always spent, in slices of at most 10 ms.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// tweetle's window with its remote control, presets and shortcuts, as main
// makes them; the back end is the case's.
class TweetleShortcuts : public remotetest::TweetleRemoteWindow {
protected:
    // The base class goes first because it makes the window and the remote control that the
    // shortcuts are given.
    void SetUp() override
    {
        TweetleRemoteWindow::SetUp();
        remote_->offerInMenu();
        // Counts every report of a gate change, so a test can tell one press from several.
        remote_->setGateChanged([this] { ++gateChanges_; });
        shortcuts_ =
            std::make_unique<remote::ShortcutControl>(remote::ShortcutControl::Setup{window_.get(), remote_.get(),
                presets_, file_, tweetle::kPresetsKey, tweetle::ownShortcuts(), QStringLiteral("tweetle"), [this] {
                    // Runs only when the control asks for a back end, not while it is being set
                    // up. The count lets a test prove that none was asked for.
                    ++backendsMade_;
                    return makeBackend();
                }});
        shortcuts_->offerInMenu();
    }
    void TearDown() override
    {
        // The control holds plain pointers to the window and the remote control, so it must go
        // before the base class takes those down.
        shortcuts_.reset();
        TweetleRemoteWindow::TearDown();
    }
    virtual std::unique_ptr<remote::ShortcutBackend> makeBackend() = 0;

    // Binds `choice` as the dialog's OK does; the outcome once it came.
    remote::ShortcutBackend::Outcomes apply(const remote::ShortcutChoice& choice)
    {
        // Stays empty until the callback runs, which may be after apply has returned. That keeps
        // "no answer yet" apart from an answer with no entries, which is what clearing all
        // shortcuts gives.
        std::optional<remote::ShortcutBackend::Outcomes> outcome;
        shortcuts_->apply(choice, [&outcome](const remote::ShortcutBackend::Outcomes& o) { outcome = o; });
        EXPECT_TRUE(runUntil([&outcome] { return outcome.has_value(); }));
        // After a timeout this hands back an empty map, so the test fails on its checks instead of
        // reading an empty optional.
        return outcome.value_or(remote::ShortcutBackend::Outcomes{});
    }
    const live::OutputGate& gate() const { return remote_->outputGate(); }

    std::unique_ptr<remote::ShortcutControl> shortcuts_;
    int gateChanges_ = 0;
    int backendsMade_ = 0;
};

const remote::KeyChord kF9{0, "F9"};
const remote::KeyChord kCtrlAltM{remote::kCtrl | remote::kAlt, "M"};

// ---- X11: grabs on a virtual display, keys through XTest.

class X11Keys : public TweetleShortcuts {
protected:
    // Opens a second connection to the virtual display, apart from the back end's own, so that key
    // presses come from outside the program. The display must be up before the base class builds
    // the window and its shortcuts.
    void SetUp() override
    {
        ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start (Debian package xvfb)";
        keyboard_ = XOpenDisplay(display_.name().c_str());
        ASSERT_NE(keyboard_, nullptr);
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        ASSERT_TRUE(XTestQueryExtension(keyboard_, &event, &error, &major, &minor));
        TweetleShortcuts::SetUp();
    }
    void TearDown() override
    {
        // The back end's side goes first. The display itself is a member and outlasts this method,
        // so both connections close while the server still runs.
        TweetleShortcuts::TearDown();
        // TearDown also runs when SetUp stopped at a failed ASSERT, and then there may be no
        // connection to close.
        if (keyboard_)
            XCloseDisplay(keyboard_);
    }
    std::unique_ptr<remote::ShortcutBackend> makeBackend() override
    {
        return std::make_unique<remote::X11Shortcuts>(display_.name());
    }
    // Presses or lets go of a key as the user would.
    void key(KeySym sym, bool down)
    {
        // XTest takes keycodes, which depend on the server's keyboard map, so the symbol is looked
        // up on each call.
        XTestFakeKeyEvent(keyboard_, XKeysymToKeycode(keyboard_, sym), down ? True : False, 0);
        // Waits until the server has handled the event, so keys take effect in the order they are
        // sent.
        XSync(keyboard_, False);
    }
    void tap(std::initializer_list<KeySym> chord)
    {
        // Keys go down in the order given and come up in reverse: Ctrl, Alt, M down, then M, Alt,
        // Ctrl up. The modifiers are thus held for as long as the last key is.
        for (const KeySym s : chord)
            key(s, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            key(*it, false);
    }

    testsupport::VirtualDisplay display_;
    Display* keyboard_ = nullptr;
};

TEST_F(X11Keys, EachKeyRunsItsActionAndPushToTalkLetsTheVoiceOutOnlyWhileHeld)
{
    const remote::ShortcutChoice choice{{"push-to-talk", kF9}, {"toggle-mute", kCtrlAltM},
        {"pitch-up", {remote::kCtrl, "Up"}}, {"preset Chipmunk", {remote::kShift, "F2"}}};
    // A key bound exactly as asked has nothing to tell the user, so its text is empty.
    for (const auto& [id, outcome] : apply(choice)) {
        EXPECT_TRUE(outcome.bound) << id << ": " << outcome.text;
        EXPECT_EQ(outcome.text, "") << id;
    }
    // Applying a choice also stores it, in the same form it was given.
    EXPECT_EQ(remote::storedShortcuts(file_, tweetle::kPresetsKey), choice);
    // Bound push-to-talk holds the voice back until the key is pressed.
    EXPECT_TRUE(gate().pushToTalk());
    EXPECT_TRUE(gate().silent());

    key(XK_F9, true);
    EXPECT_TRUE(runUntil([this] { return gate().talking(); }));
    EXPECT_FALSE(gate().silent());
    key(XK_F9, false);
    EXPECT_TRUE(runUntil([this] { return !gate().talking(); }));
    EXPECT_TRUE(gate().silent());

    tap({XK_Control_L, XK_Alt_L, XK_m});
    EXPECT_TRUE(runUntil([this] { return gate().muted(); }));
    // With Caps Lock on the grab still holds.
    tap({XK_Caps_Lock});
    // X compares a grab's modifiers exactly and counts a lock as one of them, so a grab for
    // Ctrl+Alt alone would miss this press. Each press flips the mute, so this one turns it off
    // again.
    tap({XK_Control_L, XK_Alt_L, XK_m});
    EXPECT_TRUE(runUntil([this] { return !gate().muted(); }));
    // Turns the lock off, so that Num Lock is then tried by itself.
    tap({XK_Caps_Lock});
    // And with Num Lock on, whichever modifier the server maps it to.
    tap({XK_Num_Lock});
    tap({XK_Control_L, XK_Alt_L, XK_m});
    EXPECT_TRUE(runUntil([this] { return gate().muted(); }));
    // A second press under Num Lock leaves the voice unmuted, which the check of M alone starts
    // from.
    tap({XK_Control_L, XK_Alt_L, XK_m});
    EXPECT_TRUE(runUntil([this] { return !gate().muted(); }));
    tap({XK_Num_Lock});
    // M alone is not the chord.
    tap({XK_m});
    settle(200);
    EXPECT_FALSE(gate().muted());

    // The step is checked against the pitch read here, whatever it is: from 6, for example, the
    // wait is for 7. The preset after it sets a fixed pitch of 12 instead.
    const int pitch = window_->pitchSemitones();
    tap({XK_Control_L, XK_Up});
    EXPECT_TRUE(runUntil([&] { return window_->pitchSemitones() == pitch + 1; }));
    tap({XK_Shift_L, XK_F2});
    EXPECT_TRUE(runUntil([this] { return window_->pitchSemitones() == 12; }));

    // Cleared, nothing is grabbed and push-to-talk lets the voice out again.
    EXPECT_TRUE(apply({}).empty());
    EXPECT_FALSE(gate().pushToTalk());
    key(XK_F9, true);
    settle(200);
    key(XK_F9, false);
    EXPECT_FALSE(gate().talking());
}

TEST_F(X11Keys, AHeldKeyIsOnePressAndOneReleaseWhateverItsAutoRepeat)
{
    apply({{"push-to-talk", kF9}});
    // Binding push-to-talk may itself change the gate, so counting starts afresh after it.
    gateChanges_ = 0;
    key(XK_F9, true);
    // Longer than the server's delay before it repeats (660 ms) and a few repeats.
    settle(1000);
    EXPECT_TRUE(gate().talking());
    // A repeating key sends X clients more presses, and by default releases too, while it is held.
    // Passing those on would push the count above one.
    EXPECT_EQ(gateChanges_, 1);
    key(XK_F9, false);
    EXPECT_TRUE(runUntil([this] { return !gate().talking(); }));
    EXPECT_EQ(gateChanges_, 2);
}

TEST_F(X11Keys, AKeyAnotherProgramHoldsIsToldInTheDialogAndTheOthersAreBound)
{
    const Window root = DefaultRootWindow(keyboard_);
    // The test's own connection plays the other program. X allows one client at a time to grab a
    // given key with given modifiers, so the back end's later grab of F9 is refused.
    XGrabKey(keyboard_, XKeysymToKeycode(keyboard_, XK_F9), 0, root, True, GrabModeAsync, GrabModeAsync);
    // The grab must be in place on the server before the dialog tries the same key.
    XSync(keyboard_, False);

    shortcuts_->openDialog();
    auto* dialog = window_->findChild<remote::ShortcutDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->note()->text(), remote::shortcutNote(remote::ShortcutKind::X11, QStringLiteral("tweetle")));
    dialog->keyEdit("push-to-talk")->setKeySequence(QKeySequence(QStringLiteral("F9")));
    dialog->keyEdit("toggle-mute")->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+M")));
    // No event loop runs between this and the checks, so the X11 outcomes have to be shown by the
    // time accept returns.
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible()) << "stays open to show why";
    // Asks whether the row's message is hidden within the dialog, whatever the state of the
    // dialog's own window.
    EXPECT_TRUE(dialog->problem("push-to-talk")->isVisibleTo(dialog));
    EXPECT_EQ(
        dialog->problem("push-to-talk")->text().toStdString(), "F9 is taken by another program; choose another key.");
    EXPECT_FALSE(dialog->problem("toggle-mute")->isVisibleTo(dialog));
    // Not bound, push-to-talk does not hold the voice back.
    EXPECT_FALSE(gate().pushToTalk());
    tap({XK_Control_L, XK_Alt_L, XK_m});
    EXPECT_TRUE(runUntil([this] { return gate().muted(); }));

    // A key that cannot be a global shortcut is refused in its row before anything is bound.
    dialog->keyEdit("push-to-talk")->setKeySequence(QKeySequence(Qt::Key_VolumeUp));
    dialog->accept();
    EXPECT_TRUE(dialog->problem("push-to-talk")->text().contains(QStringLiteral("cannot be a global shortcut")))
        << dialog->problem("push-to-talk")->text().toStdString();
    dialog->close();
}

// ---- The desktop portal, played by a fake service on a private bus.

// org.freedesktop.portal.Desktop with GlobalShortcuts: sessions, bindings
// that take the preferred trigger, and Activated/Deactivated on request.
// Lives on a thread of its own, so that the program's blocking calls get answers.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) { }

    // Runs on the portal's thread for each call to the registered path or below it, and picks the
    // answer by the member name. Session and binding calls are recorded and then answered through
    // respond; the rest get a direct reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == "Get") {
            // Every property reads as 1, whatever its name. Get has to return a variant, hence the
            // QDBusVariant around the number.
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        } else if (member == "CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            // The path is built from the caller's bus name and its own token: caller ":1.5" with
            // token "abc" gives ".../session/1_5/abc".
            const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                        .arg(sender(message), options.value("session_handle_token").toString());
            {
                QMutexLocker lock(&mutex_);
                // Stored before the answer goes out, so a test that has seen the answer finds the
                // session here. The lock covers the write only, not the sending.
                session_ = session;
            }
            respond(message, options, {{QStringLiteral("session_handle"), session}});
        } else if (member == "BindShortcuts") {
            auto shortcuts = qdbus_cast<QList<remote::PortalShortcut>>(args.value(1));
            // Each shortcut is granted the trigger it asked for. The copy comes back as the
            // description, from which the program words its outcome text.
            for (remote::PortalShortcut& s : shortcuts)
                s.properties.insert(QStringLiteral("trigger_description"), s.properties.value("preferred_trigger"));
            {
                QMutexLocker lock(&mutex_);
                bound_ = shortcuts;
            }
            respond(message, qdbus_cast<QVariantMap>(args.value(3)),
                {{QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}});
        } else {
            // An empty reply still ends the call; without one, a blocking caller would sit until
            // its timeout.
            bus_.send(message.createReply());
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Thread-safe: what the tests read and send.
    QString session() const
    {
        // Returns a copy made under the lock, since the portal's thread may be writing the
        // original.
        QMutexLocker lock(&mutex_);
        return session_;
    }
    QList<remote::PortalShortcut> bound() const
    {
        QMutexLocker lock(&mutex_);
        return bound_;
    }
    // Called from the test's thread. The session is a parameter rather than the stored one, so a
    // test can also signal for a session that is not the program's.
    void activate(const QString& session, const QString& id, bool pressed)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
            pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        // The arguments are session, shortcut id, time stamp and options. Their types form the
        // signal's signature, so the zero has to be a 64-bit unsigned value.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
        bus_.send(signal);
    }

private:
    // Turns a unique bus name into a path element: ":1.42" loses its colon and becomes "1_42".
    static QString sender(const QDBusMessage& message) { return message.service().mid(1).replace(u'.', u'_'); }
    // Answers in the portal's two steps: the call returns at once with a request path, and the
    // results follow as a Response signal on that path. The path comes from the caller's name and
    // token, so the caller can work it out and listen before it calls.
    void respond(const QDBusMessage& call, const QVariantMap& options, const QVariantMap& results)
    {
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender(call), options.value("handle_token").toString());
        bus_.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // Response code 0 means the request succeeded.
        response << 0u << results;
        bus_.send(response);
    }

    QDBusConnection bus_;
    // Guards session_ and bound_, which the portal's thread writes and the test's thread reads. It
    // is mutable so that the const getters can lock it.
    mutable QMutex mutex_;
    QString session_;
    QList<remote::PortalShortcut> bound_;
};

// Joins two connections to one private bus: the program's client on the test's thread and the fake
// portal on another. The portal runs only after startPortal, so a test can also look at the bus
// without it.
class PortalKeys : public TweetleShortcuts {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start (Debian package dbus-daemon)";
        // Qt D-Bus can pack and unpack the shortcut list only once its types are registered, so
        // this comes before any call.
        remote::registerPortalTypes();
        client_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("shortcut-client"));
        ASSERT_TRUE(client_.isConnected());
        TweetleShortcuts::SetUp();
    }
    void TearDown() override
    {
        // The program's shortcuts go first, while the portal is still there to answer them.
        TweetleShortcuts::TearDown();
        // If the thread never started, a blocking call into it would wait forever.
        if (thread_.isRunning()) {
            // The portal is deleted on the thread it lives on. The blocking call makes sure this
            // is done before the thread is told to quit.
            QMetaObject::invokeMethod(
                &holder_,
                [this] {
                    portal_.reset();
                    QDBusConnection::disconnectFromBus("fake-portal");
                },
                Qt::BlockingQueuedConnection);
            thread_.quit();
            // A QThread must not be destroyed while it still runs, so this waits for its end.
            thread_.wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("shortcut-client"));
    }
    // Starts the fake portal on its thread.
    void startPortal()
    {
        // holder_ exists to carry work to the other thread: a function invoked on it runs where it
        // lives. It has to move there before the first call.
        holder_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &holder_,
            [this] {
                QDBusConnection bus = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("fake-portal"));
                // Made inside the thread, so that it belongs there and bus calls reach it while
                // the test's thread is blocked.
                portal_ = std::make_unique<FakePortal>(bus);
                bus.registerVirtualObject(
                    QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get(), QDBusConnection::SubPath);
                // The name is claimed last, when the object can already answer. As the call
                // blocks, the portal is on the bus once startPortal returns.
                bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            Qt::BlockingQueuedConnection);
    }
    std::unique_ptr<remote::ShortcutBackend> makeBackend() override
    {
        return std::make_unique<remote::PortalShortcuts>(client_, QStringLiteral("org.example.tweetle"));
    }

    // Declared first and so destroyed last, after the connection and the thread that use it.
    testsupport::PrivateBus bus_;
    // QDBusConnection has no default constructor, so this is a placeholder until SetUp assigns the
    // real connection.
    QDBusConnection client_{QString()};
    QThread thread_;
    QObject holder_;
    std::unique_ptr<FakePortal> portal_;
};

TEST_F(PortalKeys, OnlyABusWithThePortalOffersIt)
{
    // Asked before and after on the same connection, so the answer has to follow the bus rather
    // than be remembered.
    EXPECT_FALSE(remote::PortalShortcuts::available(client_));
    startPortal();
    EXPECT_TRUE(remote::PortalShortcuts::available(client_));
}

TEST_F(PortalKeys, TheUsersKeysArePreferredTriggersAndThePortalsSignalsRunTheActions)
{
    startPortal();
    const auto outcomes = apply({{"push-to-talk", kF9}, {"toggle-mute", kCtrlAltM}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes.at("push-to-talk").bound);
    // The chord "M" with Ctrl and Alt is asked for as "CTRL+ALT+m", with the letter in lower case.
    // The fake portal returns that same trigger as its description.
    EXPECT_EQ(outcomes.at("toggle-mute").text, "The desktop bound it to CTRL+ALT+m.");

    const QList<remote::PortalShortcut> bound = portal_->bound();
    ASSERT_EQ(bound.size(), 2);
    // Sorted by id, so the check does not depend on the order in which the shortcuts were sent.
    std::map<QString, QString> triggers;
    for (const remote::PortalShortcut& s : bound)
        triggers[s.id] = s.properties.value("preferred_trigger").toString();
    EXPECT_EQ(triggers, (std::map<QString, QString>{{"push-to-talk", "F9"}, {"toggle-mute", "CTRL+ALT+m"}}));
    EXPECT_TRUE(gate().pushToTalk());

    const QString session = portal_->session();
    portal_->activate(session, "push-to-talk", true);
    EXPECT_TRUE(runUntil([this] { return gate().talking(); }));
    portal_->activate(session, "push-to-talk", false);
    EXPECT_TRUE(runUntil([this] { return !gate().talking(); }));
    // Another program's session, or an id never bound, does nothing; the
    // signals come in order, so the last one tells when they have been seen.
    portal_->activate(QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/other"), "toggle-mute", true);
    portal_->activate(session, "pitch-up", true);
    portal_->activate(session, "push-to-talk", true);
    EXPECT_TRUE(runUntil([this] { return gate().talking(); }));
    // The foreign signal would have muted the voice and the unbound one raised the pitch to 7.
    // Push-to-talk was sent after both and has already arrived.
    EXPECT_FALSE(gate().muted());
    EXPECT_EQ(window_->pitchSemitones(), 6);
    portal_->activate(session, "toggle-mute", true);
    EXPECT_TRUE(runUntil([this] { return gate().muted(); }));
    // Only a press flips the mute: the first press mutes, this release changes nothing, and the
    // next press unmutes.
    portal_->activate(session, "toggle-mute", false);
    portal_->activate(session, "toggle-mute", true);
    EXPECT_TRUE(runUntil([this] { return !gate().muted(); }));
}

// ---- A desktop with neither.

class NoGlobalKeys : public TweetleShortcuts {
protected:
    std::unique_ptr<remote::ShortcutBackend> makeBackend() override { return std::make_unique<remote::NoShortcuts>(); }
};

TEST_F(NoGlobalKeys, NothingIsAskedUntilTheUserChoosesAndTheDialogPointsToTheDesktopsOwnKeys)
{
    // Nothing stored: no back end is even made.
    shortcuts_->bindStored();
    // With no stored choice there is nothing to bind, so starting the program must not touch the
    // desktop's shortcut service.
    EXPECT_EQ(backendsMade_, 0);
    EXPECT_FALSE(gate().pushToTalk());

    QAction* entry = menutest::entry(*window_, QStringLiteral("Shortcuts..."));
    ASSERT_NE(entry, nullptr);
    // Goes through the menu entry, so its link to the dialog is tested too.
    entry->trigger();
    auto* dialog = window_->findChild<remote::ShortcutDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->note()->text().contains(QStringLiteral("no global shortcuts")));
    EXPECT_TRUE(dialog->note()->text().contains(QStringLiteral("\"tweetle --remote ...\"")));
    EXPECT_TRUE(dialog->note()->text().contains(QStringLiteral("README")));
    // With no back end that could bind a key, the fields cannot be filled in.
    EXPECT_FALSE(dialog->keyEdit("push-to-talk")->isEnabled());
    // No key was chosen and none can fail, so OK closes the dialog and nothing is stored.
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(remote::storedShortcuts(file_, tweetle::kPresetsKey).empty());
}

}  // namespace
