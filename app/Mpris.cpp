#include "app/Mpris.h"

#include "app/MessageBoxes.h"
#include "app/MprisAdaptors.h"
#include "app/Unit1.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <exception>
#include <iostream>

namespace sonrel {

namespace {

constexpr char RootInterface[] = "org.mpris.MediaPlayer2";
constexpr char PlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// The properties whose changes clients are told of; Position is read on demand.
const QStringList RootAnnounced = {QStringLiteral("CanQuit")};
const QStringList PlayerAnnounced = {QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata"),
                                     QStringLiteral("CanPlay"), QStringLiteral("Volume")};

void Warn(const QString& message) {
    std::cerr << "sonrel: " << message.toLocal8Bit().constData() << '\n';
}

} // namespace

Mpris::Mpris(TForm1& form, QDBusConnection bus) : form_(form), bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        Warn(QStringLiteral("no session bus, so no media controls (%1)")
                 .arg(bus_.lastError().message()));
        return;
    }
    root_ = new MprisRoot(*this);
    player_ = new MprisPlayer(*this);
    bus_.registerObject(QString::fromLatin1(MprisObjectPath), this,
                        QDBusConnection::ExportAdaptors);
    const QString name = QString::fromLatin1(MprisBusName);
    const QString instanceName =
        name + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    if (bus_.registerService(name))
        busName_ = name;
    else if (bus_.registerService(instanceName))
        busName_ = instanceName;
    else
        Warn(QStringLiteral("cannot take the bus name %1 (%2)")
                 .arg(instanceName, bus_.lastError().message()));
    // Nothing to tell yet: what the clients see first is what they were told.
    Announce(*root_, RootInterface, RootAnnounced);
    Announce(*player_, PlayerInterface, PlayerAnnounced);
    form_.OnStatusChange = [this] { ChangeSeen(); };
}

Mpris::~Mpris() {
    if (player_ == nullptr)
        return;
    form_.OnStatusChange = nullptr;
    // Released at once, so that a copy started right after this one gets the plain name.
    if (!busName_.isEmpty())
        bus_.unregisterService(busName_);
    bus_.unregisterObject(QString::fromLatin1(MprisObjectPath));
}

void Mpris::Run(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        Refuse(QDBusError::Failed, QString::fromLocal8Bit(reason));
        // Queued, so that the caller has its answer while the box waits for the user.
        QMetaObject::invokeMethod(
            this, [reason] { ShowErrorBox(reason); }, Qt::QueuedConnection);
    }
}

void Mpris::RunTransportCommand(const std::function<void()>& command) {
    if (OnTransportCommand)
        OnTransportCommand();
    Run(command);
}

void Mpris::Refuse(QDBusError::ErrorType error, const QString& message) {
    if (calledFromDBus())
        sendErrorReply(error, message);
}

void Mpris::ChangeSeen() {
    // A handler changes several fields in a row; clients hear of them once, when it has returned.
    if (announcePending_)
        return;
    announcePending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { AnnounceChanges(); }, Qt::QueuedConnection);
}

void Mpris::AnnounceChanges() {
    announcePending_ = false;
    Announce(*root_, RootInterface, RootAnnounced);
    Announce(*player_, PlayerInterface, PlayerAnnounced);
    AnnounceHeardSeek();
}

void Mpris::Announce(const QObject& adaptor, const char* interface, const QStringList& keys) {
    const QString prefix = QString::fromLatin1(interface) + u'.';
    QVariantMap changed;
    for (const QString& key : keys) {
        const QVariant now = adaptor.property(key.toLatin1().constData());
        const auto was = announced_.constFind(prefix + key);
        if (was != announced_.cend() && *was == now)
            continue;
        if (was != announced_.cend())
            changed.insert(key, now);
        announced_.insert(prefix + key, now);
    }
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(MprisObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(interface) << changed << QStringList();
    bus_.send(signal);
}

// A seek is heard only once the blocks queued before it have played: then the position jumps.
void Mpris::AnnounceHeardSeek() {
    const HeardPoint heard = form_.Playback().Heard();
    const bool seekHeard = heard_ && heard.index >= 0 && heard.seeks != heardSeeks_;
    heard_ = heard.index >= 0;
    heardSeeks_ = heard.seeks;
    if (seekHeard)
        Q_EMIT player_->Seeked(player_->Position());
}

} // namespace sonrel
