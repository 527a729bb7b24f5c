/*
 * Answers media controls on the session bus by going through Mpris to the main window. Changing
 * properties are read afresh from the playback state, the sound output or the point being heard,
 * so nothing here can go stale. Quit, OpenUri's loading and the transport commands are handed as
 * lambdas to Mpris, which runs them at once and turns an exception into an error reply. The bus
 * counts time in microseconds and the transport in bytes of sound; Microseconds and Bytes convert
 * between the two.
 */
#include "app/MprisAdaptors.h"

#include "app/MessageBoxes.h"
#include "app/Mpris.h"
#include "app/Unit1.h"
#include "platform/files/Files.h"
#include "playlist/PlaylistCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace sonrel {

namespace {

constexpr qlonglong FramesPerSecond = BufferSize / FrameSize;

// BufferSize bytes are one second of sound.
qlonglong Microseconds(std::int64_t bytes) {
    // Multiplied before the division, so parts of a second survive: half of BufferSize gives
    // 500,000.
    return static_cast<qlonglong>(bytes) * 1'000'000 / BufferSize;
}

// Whole frames, toward zero; far beyond any entry's length where it would overflow.
std::int64_t Bytes(qlonglong microseconds) {
    // The largest count that can be multiplied by FramesPerSecond without overflow; a client may
    // send any 64-bit number.
    constexpr qlonglong Limit = std::numeric_limits<qlonglong>::max() / FramesPerSecond;
    // FrameSize comes in last, after the division has dropped any part of a frame, so the result
    // never splits a frame. At 44,100 frames a second, 1,000 microseconds are 44.1 frames, cut to
    // 44.
    return std::clamp(microseconds, -Limit, Limit) * FramesPerSecond / 1'000'000 * FrameSize;
}

QString TrackId(const HeardPoint& heard) {
    // Counts from 1, so index 0 becomes /org/sonrel/entry/1. The id names a place in the list, not
    // a file. Callers check that index is not negative first.
    return QStringLiteral("/org/sonrel/entry/%1").arg(heard.index + 1);
}

} // namespace

// Being a child of the Mpris object is what gets the adaptor exported when that object is
// registered; the parent also deletes it.
MprisRoot::MprisRoot(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

QString MprisRoot::Identity() const {
    return QString::fromUtf8(ApplicationTitle);
}

QStringList MprisRoot::SupportedMimeTypes() const {
    return {QStringLiteral("audio/x-wav"), QStringLiteral("audio/wav"),
            QStringLiteral("audio/vnd.wave")};
}

void MprisRoot::Raise() {
    TForm1& form = mpris_.Form();
    form.show();
    form.raise();
    form.activateWindow();
}

bool MprisRoot::CanQuit() const {
    return !mpris_.Form().State().Playing();
}

void MprisRoot::Quit() {
    mpris_.Run([this] { mpris_.Form().Exit1Click(); });
}

MprisPlayer::MprisPlayer(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

QString MprisPlayer::PlaybackStatus() const {
    // Never "Paused": playback here either runs or is stopped, in line with CanPause.
    return mpris_.Form().State().Playing() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

double MprisPlayer::Volume() const {
    return mpris_.Form().EnhWaveOut1->Volume() / 100.0;
}

void MprisPlayer::SetVolume(double volume) {
    // Rounded to whole percent: 0.554 becomes 55. The range is tested while the value is still a
    // double, since casting one too large for an int is undefined; NaN fails the test too.
    const double percent = std::round(volume * 100);
    if (percent >= 0 && percent <= TEnhWaveOut::MaxVolume)
        mpris_.Form().EnhWaveOut1->SetVolume(static_cast<int>(percent));
}

QVariantMap MprisPlayer::Metadata() const {
    const HeardPoint heard = mpris_.Form().Playback().Heard();
    const auto trackId = [](const QString& path) {
        // Wrapped so that it travels as a D-Bus object path, the type MPRIS requires for a track
        // id, and not as a string.
        return QVariant::fromValue(QDBusObjectPath(path));
    };
    if (heard.index < 0)
        return {{QStringLiteral("mpris:trackid"),
                 trackId(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}};
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(heard.entry)));
    return {
        {QStringLiteral("mpris:trackid"), trackId(TrackId(heard))},
        {QStringLiteral("xesam:url"),
         QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)},
        {QStringLiteral("xesam:title"), file.fileName()},
        {QStringLiteral("mpris:length"), Microseconds(heard.lengthBytes)},
    };
}

qlonglong MprisPlayer::Position() const {
    return Microseconds(mpris_.Form().Playback().Heard().positionBytes);
}

bool MprisPlayer::CanPlay() const {
    return mpris_.Form().Count() > 0;
}

void MprisPlayer::Play() {
    // StartPlaying, unlike the button's handler in PlayPause, is not a toggle.
    mpris_.RunTransportCommand([this] { mpris_.Form().Playback().StartPlaying(); });
}

void MprisPlayer::Stop() {
    mpris_.RunTransportCommand([this] { mpris_.Form().Playback().StopPlaying(); });
}

void MprisPlayer::PlayPause() {
    mpris_.RunTransportCommand([this] { mpris_.Form().Button1Click(); });
}

void MprisPlayer::Seek(qlonglong offsetMicroseconds) {
    Transport& transport = mpris_.Form().Playback();
    mpris_.RunTransportCommand([&transport, offsetMicroseconds] {
        // Read inside the command, after OnTransportCommand has run, so the offset counts from the
        // point heard at that moment.
        const HeardPoint heard = transport.Heard();
        if (heard.index >= 0 && offsetMicroseconds != 0)
            transport.SeekHeard(heard.positionBytes + Bytes(offsetMicroseconds));
    });
}

// As the media controls' rules say, a call for another entry, or for a point outside this one,
// is stale and does nothing.
void MprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong positionMicroseconds) {
    Transport& transport = mpris_.Form().Playback();
    mpris_.RunTransportCommand([&transport, &trackId, positionMicroseconds] {
        const HeardPoint heard = transport.Heard();
        const std::int64_t positionBytes = Bytes(positionMicroseconds);
        // The sign is tested in microseconds because Bytes cuts toward zero: -1 would become byte
        // 0 and pass as the start. The very end of the entry is accepted.
        if (heard.index >= 0 && trackId.path() == TrackId(heard) && positionMicroseconds >= 0 &&
            positionBytes <= heard.lengthBytes)
            transport.SeekHeard(positionBytes);
    });
}

void MprisPlayer::OpenUri(const QString& uri) {
    // StrictMode rejects a malformed URI, where the default mode would try to repair it.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || !QDir::isAbsolutePath(url.toLocalFile())) {
        mpris_.Refuse(QDBusError::InvalidArgs, QStringLiteral("Not a file:// URI: %1").arg(uri));
        return;
    }
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    if (!FileExists(path)) {
        mpris_.Refuse(QDBusError::InvalidArgs,
                      QStringLiteral("No such file: %1").arg(url.toLocalFile()));
        return;
    }
    TForm1& form = mpris_.Form();
    const std::string extension = UpperStr(ExtractFileExt(path));
    // The extension is in upper case by now, so "song.wav" matches ".WAV". Loading goes through
    // Run and not RunTransportCommand, so OnTransportCommand is not raised.
    if (extension == ".LST")
        mpris_.Run([&form, &path] { LoadListFile(form, path); });
    else if (extension == ".WAV" || extension == ".REG")
        mpris_.Run([&form, &path] { form.Append(path); });
    else
        mpris_.Refuse(QDBusError::InvalidArgs,
                      QStringLiteral("Not a WAV, region or list file: %1").arg(url.toLocalFile()));
}

} // namespace sonrel
