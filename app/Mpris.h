#pragma once
// The desktop's media controls: the window on the session bus under the MPRIS 2 interfaces. The
// adaptors read the window's state and run its handlers; nothing here keeps playback state.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace sonrel {

class MprisPlayer;
class MprisRoot;
class TForm1;

inline constexpr char MprisObjectPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char MprisBusName[] = "org.mpris.MediaPlayer2.sonrel";

class Mpris : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    // Puts the window on bus under MprisBusName, or under MprisBusName.instance<PID> when another
    // copy holds that name. Without a bus it says so in one line on standard error, and the
    // player runs as before.
    Mpris(TForm1& form, QDBusConnection bus);
    ~Mpris() override;
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // The name taken on the bus; empty when there is none.
    const QString& BusName() const { return busName_; }

    TForm1& Form() const { return form_; }
    // Runs one of the window's commands for a caller on the bus. An error it raises goes back to
    // the caller and, as for the window's own buttons, into the error box.
    void Run(const std::function<void()>& command);
    // Runs a transport command (play, stop, a seek) as Run does, after telling OnTransportCommand.
    void RunTransportCommand(const std::function<void()>& command);
    // Raised before each transport command a caller on the bus gives.
    std::function<void()> OnTransportCommand;
    // Answers the call being handled with an error instead of its reply.
    void Refuse(QDBusError::ErrorType error, const QString& message);

private:
    void ChangeSeen();
    void AnnounceChanges();
    void Announce(const QObject& adaptor, const char* interface, const QStringList& keys);
    void AnnounceHeardSeek();

    TForm1& form_;
    QDBusConnection bus_;
    QString busName_;
    MprisRoot* root_ = nullptr;
    MprisPlayer* player_ = nullptr;
    bool announcePending_ = false;
    // The values clients were last told of, by interface and property, so that an announcement
    // names only what changed.
    QVariantMap announced_;
    // The seeks that the sound heard had been through when clients were last told.
    std::uint32_t heardSeeks_ = 0;
    bool heard_ = false;
};

} // namespace sonrel
