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

// The Player properties whose changes clients are told of; Position is read on demand.
constexpr const char* AnnouncedProperties[] = {"PlaybackStatus", "Metadata", "CanPlay"};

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
    new MprisRoot(*this);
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
    for (const char* key : AnnouncedProperties)
        announced_.insert(QString::fromLatin1(key), player_->property(key));
    form_.OnStatusChange = [this] { ChangeSeen(); };
    form_.OnSeek = [this] { AnnounceSeek(); };
}

Mpris::~Mpris() {
    if (player_ == nullptr)
        return;
    form_.OnStatusChange = nullptr;
    form_.OnSeek = nullptr;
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
    QVariantMap changed;
    for (const char* key : AnnouncedProperties) {
        const QString name = QString::fromLatin1(key);
        const QVariant now = player_->property(key);
        if (announced_.value(name) == now)
            continue;
        announced_.insert(name, now);
        changed.insert(name, now);
    }
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(MprisObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    bus_.send(signal);
}

void Mpris::AnnounceSeek() {
    Q_EMIT player_->Seeked(player_->Position());
}

} // namespace sonrel
