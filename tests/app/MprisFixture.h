#pragma once
// The main window on a private session bus, with the desktop's real clients (playerctl, gdbus,
// dbus-monitor) run as processes while the test spins the event loop, so the window answers them.

#include "app/Mpris.h"
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <memory>
#include <set>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace sonrel::test {

struct ClientRun {
    int exitCode = -1;
    QString out; // standard output, trimmed
    QString err;
};

// dbus-monitor watching the signals of the player's object.
class SignalWatch {
public:
    struct Signal {
        QString member;
        std::set<QString> keys; // PropertiesChanged: the properties it names
    };

    explicit SignalWatch(const PrivateBus& bus) {
        monitor_.setProcessEnvironment(bus.Environment());
        monitor_.start(
            QStringLiteral("dbus-monitor"),
            {QStringLiteral("type='signal',path='%1'").arg(QString::fromLatin1(MprisObjectPath))});
        // It announces the name it drops when it becomes a monitor; from then on it sees all.
        EXPECT_TRUE(ProcessEventsUntil([this] { return Text().contains(u"member=NameLost"); }));
    }
    ~SignalWatch() {
        monitor_.kill();
        ProcessEventsUntil([this] { return monitor_.state() == QProcess::NotRunning; });
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Every signal seen so far from the player's object.
    std::vector<Signal> Signals() {
        std::vector<Signal> seen;
        const QStringList lines = Text().split(u'\n');
        static const QRegularExpression member(
            QStringLiteral("path=/org/mpris/MediaPlayer2; .*member=(\\w+)"));
        static const QRegularExpression key(QStringLiteral("^         string \"(.*)\"$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto header = member.match(lines[i]);
            if (header.hasMatch()) {
                seen.push_back({header.captured(1), {}});
                continue;
            }
            // A key of the changed properties' dictionary, not of the metadata nested in it.
            const auto name = key.match(lines[i]);
            if (!seen.empty() && name.hasMatch() && i > 0 && lines[i - 1] == u"      dict entry(")
                seen.back().keys.insert(name.captured(1));
        }
        return seen;
    }

    // Waits until `count` signals named member have been seen; false if they have not come.
    bool WaitFor(const QString& member, std::size_t count) {
        return ProcessEventsUntil([&] { return Count(member) >= count; });
    }

    std::size_t Count(const QString& member) {
        std::size_t count = 0;
        for (const Signal& signal : Signals())
            count += signal.member == member;
        return count;
    }

private:
    const QString& Text() {
        text_ += QString::fromUtf8(monitor_.readAllStandardOutput());
        return text_;
    }

    QProcess monitor_;
    QString text_;
};

class MprisTest : public FormTest {
protected:
    static void SetUpTestSuite() { bus_ = std::make_unique<PrivateBus>(); }
    static void TearDownTestSuite() { bus_.reset(); }

    void TearDown() override {
        EXPECT_EQ(boxes_.Unexpected(), 0) << "a box was shown";
        controls_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
        FormTest::TearDown();
    }

    // The window with its media controls on the private bus.
    Mpris& Controls() {
        if (!controls_) {
            static int connections = 0;
            connectionName_ = QStringLiteral("mpris-test-%1").arg(++connections);
            controls_ = std::make_unique<Mpris>(
                Form(), QDBusConnection::connectToBus(bus_->Address(), connectionName_));
        }
        return *controls_;
    }

    // Runs a client of the private bus to its end, the window answering it meanwhile.
    static ClientRun RunClient(const QString& program, const QStringList& arguments) {
        QProcess client;
        client.setProcessEnvironment(bus_->Environment());
        client.start(program, arguments);
        EXPECT_TRUE(ProcessEventsUntil([&] { return client.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(20)))
            << program.toStdString() << " did not end";
        return {client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1,
                QString::fromUtf8(client.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(client.readAllStandardError())};
    }

    static constexpr int NotEnded = 7;

    // Runs the application's loop while a client calls Quit: the loop's exit code when the window
    // ends the program, NotEnded when it is still running once the client is done.
    int RunWhileQuitIsCalled() {
        QProcess client;
        client.setProcessEnvironment(bus_->Environment());
        // The window answers before the client ends, so a quit it posted has been taken by then.
        QObject::connect(&client, &QProcess::finished,
                         [] { QTimer::singleShot(300, [] { QCoreApplication::exit(NotEnded); }); });
        client.start(QStringLiteral("gdbus"),
                     CallArguments(QStringLiteral("org.mpris.MediaPlayer2.Quit"), {}));
        const int code = QCoreApplication::exec();
        ProcessEventsUntil([&] { return client.state() == QProcess::NotRunning; });
        return code;
    }

    ClientRun Playerctl(const QStringList& arguments) {
        Controls();
        return RunClient(QStringLiteral("playerctl"),
                         QStringList{QStringLiteral("--player=sonrel")} + arguments);
    }

    // gdbus call of one of the player's methods, e.g. "org.mpris.MediaPlayer2.Player.Seek".
    ClientRun Call(const QString& method, const QStringList& arguments = {}) {
        return RunClient(QStringLiteral("gdbus"), CallArguments(method, arguments));
    }

    QStringList CallArguments(const QString& method, const QStringList& arguments) {
        return QStringList{QStringLiteral("call"),
                           QStringLiteral("--session"),
                           QStringLiteral("--dest"),
                           Controls().BusName(),
                           QStringLiteral("--object-path"),
                           QString::fromLatin1(MprisObjectPath),
                           QStringLiteral("--method"),
                           method,
                           QStringLiteral("--")} +
               arguments;
    }

    ClientRun GetAll(const QString& interface) {
        return Call(QStringLiteral("org.freedesktop.DBus.Properties.GetAll"), {interface});
    }

    static QString FileUri(const std::string& path) {
        return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)))
            .toString(QUrl::FullyEncoded);
    }

    static std::unique_ptr<PrivateBus> bus_;

private:
    ModalAnswers boxes_{{}}; // a box the window shows fails the test instead of hanging it
    QString connectionName_;
    std::unique_ptr<Mpris> controls_;
};

inline std::unique_ptr<PrivateBus> MprisTest::bus_;

} // namespace sonrel::test
