#pragma once
// The two MPRIS 2 interfaces over the main window: each property reads the window's state, each
// method runs the handler of the button or menu item that does the same.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace sonrel {

class Mpris;

// org.mpris.MediaPlayer2: the application as a whole.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool Fullscreen READ Fullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ CanSetFullscreen)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    explicit MprisRoot(Mpris& mpris);

    bool CanQuit() const; // as File, Exit: only while nothing plays
    bool CanRaise() const { return true; }
    bool Fullscreen() const { return false; }
    bool CanSetFullscreen() const { return false; }
    bool HasTrackList() const { return false; }
    QString Identity() const;
    QString DesktopEntry() const { return QStringLiteral("sonrel"); }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    Mpris& mpris_;
};

// org.mpris.MediaPlayer2.Player: the transport and what it is reading.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus)
    Q_PROPERTY(double Rate READ Rate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool Shuffle READ Shuffle)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanControl READ CanControl)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)

public:
    explicit MprisPlayer(Mpris& mpris);

    QString PlaybackStatus() const;
    // The playlist plays round and round; no other loop mode exists, so clients cannot set one.
    QString LoopStatus() const { return QStringLiteral("Playlist"); }
    double Rate() const { return 1.0; }
    bool Shuffle() const { return false; }
    double Volume() const; // the output's, 1.0 at full
    // 0.0 to 1.0 in hundredths. The bus gives a property's setter no way to answer with an
    // error, so any other value leaves the volume as it was, for the caller to read back.
    void SetVolume(double volume);
    QVariantMap Metadata() const;
    qlonglong Position() const; // microseconds into the entry being heard
    bool CanControl() const { return true; }
    bool CanPlay() const;
    bool CanPause() const { return false; }
    bool CanSeek() const { return true; }
    bool CanGoNext() const { return false; }
    bool CanGoPrevious() const { return false; }

public Q_SLOTS:
    void Play();
    void Stop();
    void PlayPause();
    // Nothing to pause, and no next or previous: the playlist plays on from entry to entry.
    void Pause() {}
    void Next() {}
    void Previous() {}
    // Both move within the entry being heard, to whole frames; the blocks already queued play
    // first, as after the window's seek buttons.
    void Seek(qlonglong offsetMicroseconds);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong positionMicroseconds);
    void OpenUri(const QString& uri);

Q_SIGNALS:
    void Seeked(qlonglong positionMicroseconds);

private:
    Mpris& mpris_;
};

} // namespace sonrel
