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

namespace sonrel {

namespace {

// BufferSize bytes are one second of sound.
qlonglong Microseconds(std::int32_t bytes) {
    return static_cast<qlonglong>(bytes) * 1'000'000 / BufferSize;
}

} // namespace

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

void MprisRoot::Quit() {
    mpris_.Run([this] { mpris_.Form().Exit1Click(); });
}

MprisPlayer::MprisPlayer(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

QString MprisPlayer::PlaybackStatus() const {
    return mpris_.Form().State().Playing() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap MprisPlayer::Metadata() const {
    const TForm1& form = mpris_.Form();
    const PlaybackState& state = form.State();
    const auto trackId = [](const QString& path) {
        return QVariant::fromValue(QDBusObjectPath(path));
    };
    if (!state.Playing() || state.CurrentIndex() < 0 || state.CurrentIndex() >= form.Count())
        return {{QStringLiteral("mpris:trackid"),
                 trackId(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}};
    const QFileInfo file(
        QFile::decodeName(QByteArray::fromStdString(form.Entry(state.CurrentIndex()))));
    return {
        {QStringLiteral("mpris:trackid"),
         trackId(QStringLiteral("/org/sonrel/entry/%1").arg(state.CurrentIndex() + 1))},
        {QStringLiteral("xesam:url"),
         QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)},
        {QStringLiteral("xesam:title"), file.fileName()},
        {QStringLiteral("mpris:length"), Microseconds(state.SourceLength())},
    };
}

qlonglong MprisPlayer::Position() const {
    const PlaybackState& state = mpris_.Form().State();
    return state.Playing() ? Microseconds(state.SourcePosition()) : 0;
}

bool MprisPlayer::CanPlay() const {
    return mpris_.Form().Count() > 0;
}

void MprisPlayer::Play() {
    mpris_.Run([this] { mpris_.Form().Playback().StartPlaying(); });
}

void MprisPlayer::Stop() {
    mpris_.Run([this] { mpris_.Form().Playback().StopPlaying(); });
}

void MprisPlayer::PlayPause() {
    mpris_.Run([this] { mpris_.Form().Button1Click(); });
}

void MprisPlayer::Seek(qlonglong offsetMicroseconds) {
    TForm1& form = mpris_.Form();
    if (offsetMicroseconds < 0)
        mpris_.Run([&form] { form.Button2Click(); });
    else if (offsetMicroseconds > 0)
        mpris_.Run([&form] { form.Button3Click(); });
}

void MprisPlayer::SetPosition(const QDBusObjectPath&, qlonglong) {
    mpris_.Refuse(QDBusError::NotSupported,
                  QStringLiteral("The position moves only by five-second seeks (Seek)"));
}

void MprisPlayer::OpenUri(const QString& uri) {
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
    if (extension == ".LST")
        mpris_.Run([&form, &path] { LoadListFile(form, path); });
    else if (extension == ".WAV" || extension == ".REG")
        mpris_.Run([&form, &path] { form.Append(path); });
    else
        mpris_.Refuse(QDBusError::InvalidArgs,
                      QStringLiteral("Not a WAV, region or list file: %1").arg(url.toLocalFile()));
}

} // namespace sonrel
