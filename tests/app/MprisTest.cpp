// The window as the desktop's media controls see it, with nothing playing: what it tells clients,
// what it refuses, what OpenUri adds, the signals a watching client gets, a second copy, no bus.
#include "tests/app/MprisFixture.h"

#include <unistd.h>

namespace sonrel::test {
namespace {

// The playlist is empty here, which is why CanPlay is false and the metadata holds nothing but the
// NoTrack id.
TEST_F(MprisTest, TellsClientsWhatKindOfPlayerItIs) {
    const ClientRun root = GetAll(QStringLiteral("org.mpris.MediaPlayer2"));
    ASSERT_EQ(root.exitCode, 0) << root.err.toStdString();
    // Each expected piece is one dictionary entry as gdbus prints it; looking for the pieces
    // separately leaves the order of the keys free.
    for (const char* expected :
         {"'CanQuit': <true>", "'CanRaise': <true>", "'Fullscreen': <false>",
          "'CanSetFullscreen': <false>", "'HasTrackList': <false>",
          "'Identity': <'Sonrel Wave Player'>", "'DesktopEntry': <'sonrel'>",
          "'SupportedUriSchemes': <['file']>",
          "'SupportedMimeTypes': <['audio/x-wav', 'audio/wav', 'audio/vnd.wave']>"})
        EXPECT_TRUE(root.out.contains(QString::fromUtf8(expected)))
            << expected << " not in " << root.out.toStdString();

    const ClientRun player = GetAll(QStringLiteral("org.mpris.MediaPlayer2.Player"));
    ASSERT_EQ(player.exitCode, 0) << player.err.toStdString();
    for (const char* expected :
         {"'PlaybackStatus': <'Stopped'>", "'LoopStatus': <'Playlist'>", "'Shuffle': <false>",
          "'Rate': <1.0>", "'MinimumRate': <1.0>", "'MaximumRate': <1.0>", "'Volume': <1.0>",
          "'Position': <int64 0>", "'CanControl': <true>", "'CanPlay': <false>",
          "'CanPause': <false>", "'CanSeek': <true>", "'CanGoNext': <false>",
          "'CanGoPrevious': <false>",
          "'Metadata': <{'mpris:trackid': <objectpath "
          "'/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>"})
        EXPECT_TRUE(player.out.contains(QString::fromUtf8(expected)))
            << expected << " not in " << player.out.toStdString();

    // The same state again through playerctl, which has words of its own for it, such as Off for a
    // false Shuffle.
    EXPECT_EQ(Playerctl({QStringLiteral("status")}).out, u"Stopped");
    EXPECT_EQ(Playerctl({QStringLiteral("loop")}).out, u"Playlist");
    EXPECT_EQ(Playerctl({QStringLiteral("shuffle")}).out, u"Off");
}

TEST_F(MprisTest, RefusesWhatItCannotDoWithAnError) {
    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");
    struct Case {
        QString method;
        QStringList arguments;
        const char* error;
    };
    // The new values stand in angle brackets because Properties.Set takes a variant, and that is
    // how gdbus reads one.
    const Case cases[] = {
        {set,
         {player, QStringLiteral("LoopStatus"), QStringLiteral("<'None'>")},
         "PropertyReadOnly"},
        {set, {player, QStringLiteral("Shuffle"), QStringLiteral("<true>")}, "PropertyReadOnly"},
        {set, {player, QStringLiteral("Rate"), QStringLiteral("<2.0>")}, "PropertyReadOnly"},
    };
    for (const Case& c : cases) {
        const ClientRun run = Call(c.method, c.arguments);
        // gdbus ends with a non-zero code when the call returns a D-Bus error, and prints the
        // error's name on standard error.
        EXPECT_NE(run.exitCode, 0) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << run.err.toStdString();
    }
    // A refusal must also leave the value alone, so the loop status is read once more.
    EXPECT_EQ(Playerctl({QStringLiteral("loop")}).out, u"Playlist");
}

TEST_F(MprisTest, OpenUriAppendsFilesAndLoadsListsAsTheWindowDoes) {
    const std::string wav = WriteWav("two words.wav", std::string(400, '\1'));
    const std::string region = Path("part.reg");
    {
        QFile file(QFile::decodeName(QByteArray::fromStdString(region)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The region file names the WAV by its full path, followed by two numbers, each on a line
        // ended by CR LF.
        file.write(QByteArray::fromStdString(wav + "\r\n0\r\n100\r\n"));
    }
    const std::string list = Path("list.lst");
    {
        QFile file(QFile::decodeName(QByteArray::fromStdString(list)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The list names its files without a folder and one of them does not exist; loading it
        // must give full paths for the other two and skip the missing one.
        file.write("part.reg\r\nmissing.wav\r\ntwo words.wav\r\n");
    }
    MakeFile("notes.txt");
    const QString openUri = QStringLiteral("org.mpris.MediaPlayer2.Player.OpenUri");
    struct Case {
        QString uri;
        std::vector<std::string> appended; // empty: refused
    };
    // The refused ones are a scheme other than file, a file URI without an absolute path, a
    // missing file, a .txt file and a folder.
    const Case cases[] = {
        {FileUri(wav), {wav}},
        {FileUri(region), {region}},
        {FileUri(list), {region, wav}},
        {QStringLiteral("http://example.org/a.wav"), {}},
        {QStringLiteral("file:two%20words.wav"), {}},
        {FileUri(Path("missing.wav")), {}},
        {FileUri(Path("notes.txt")), {}},
        {FileUri(root_), {}},
    };
    Controls();
    for (const Case& c : cases) {
        // All cases share one window, so the playlist grows from case to case and each is compared
        // with what was there before plus its own entries. The list case starts from wav, region
        // and must end as wav, region, region, wav; a refused case must change nothing.
        std::vector<std::string> expected;
        for (int i = 0; i < Form().Count(); ++i)
            expected.push_back(Form().Entry(i));
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());

        const ClientRun run = Call(openUri, {c.uri});

        // Success and an empty expectation exclude each other: the call may succeed only where
        // something is to be appended.
        EXPECT_EQ(run.exitCode == 0, !c.appended.empty())
            << c.uri.toStdString() << ": " << run.err.toStdString();
        if (c.appended.empty()) {
            EXPECT_TRUE(run.err.contains(u"InvalidArgs")) << run.err.toStdString();
        }
        std::vector<std::string> entries;
        for (int i = 0; i < Form().Count(); ++i)
            entries.push_back(Form().Entry(i));
        EXPECT_EQ(entries, expected) << c.uri.toStdString();
    }
}

TEST_F(MprisTest, WatchingClientsHearOfEachChangeOnceWithJustTheKeysThatChanged) {
    const std::string wav = WriteWav("a.wav", std::string(400, '\1'));
    // The controls are on the bus before the watch starts, so the counts below begin with a window
    // that is already set up.
    Controls();
    SignalWatch watch(*bus_);
    const QString changed = QStringLiteral("PropertiesChanged");

    Form().Append(wav);
    ASSERT_TRUE(watch.WaitFor(changed, 1));
    Form().Append(wav); // CanPlay stays true: nothing to tell
    // Emptying the playlist turns CanPlay back to false, which is the second change.
    Form().New1Click();
    ASSERT_TRUE(watch.WaitFor(changed, 2));
    // A signal too many from the second Append could satisfy the wait above early; this pause lets
    // a late one arrive, so that the exact count below catches it.
    ProcessEventsFor(std::chrono::milliseconds(200));

    const auto seen = watch.Signals();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& signal : seen) {
        EXPECT_EQ(signal.member, changed);
        EXPECT_EQ(signal.keys, std::set<QString>{QStringLiteral("CanPlay")});
    }
    EXPECT_EQ(Playerctl({QStringLiteral("status")}).out, u"Stopped");
}

// The desktop's slider and playerctl set the output's volume; a change from anywhere is told.
TEST_F(MprisTest, VolumeIsTheOutputsAndEveryChangeToItIsTold) {
    Controls();
    SignalWatch watch(*bus_);
    const QString changed = QStringLiteral("PropertiesChanged");
    EXPECT_EQ(Playerctl({QStringLiteral("volume")}).out, u"1.000000");

    EXPECT_EQ(Playerctl({QStringLiteral("volume"), QStringLiteral("0.25")}).exitCode, 0);
    // Clients use a scale from 0 to 1 and the output whole percents: 0.25 arrives as 25, and 60 is
    // read back as 0.600000.
    EXPECT_EQ(Form().EnhWaveOut1->Volume(), 25);
    ASSERT_TRUE(watch.WaitFor(changed, 1));
    ASSERT_TRUE(Form().EnhWaveOut1->SetVolume(60)); // as the remote or the mixer would
    ASSERT_TRUE(watch.WaitFor(changed, 2));
    EXPECT_EQ(Playerctl({QStringLiteral("volume")}).out, u"0.600000");
    // Past either end it stays as it was: no amplification, and no silent clamp.
    for (const char* outside : {"1.5", "-0.1"}) {
        // The client's exit code is not looked at; what counts is that the output stays at the 60
        // set before.
        Playerctl({QStringLiteral("volume"), QString::fromLatin1(outside)});
        EXPECT_EQ(Form().EnhWaveOut1->Volume(), 60) << outside;
    }
    for (const auto& signal : watch.Signals())
        EXPECT_EQ(signal.keys, std::set<QString>{QStringLiteral("Volume")});
}

TEST_F(MprisTest, QuitEndsTheProgramAsFileExitDoesAndRaiseShowsTheWindow) {
    Controls();
    // Hidden first, so that being visible afterwards can only come from Raise.
    Form().hide();
    EXPECT_EQ(Call(QStringLiteral("org.mpris.MediaPlayer2.Raise")).exitCode, 0);
    EXPECT_TRUE(Form().isVisible());

    // 0 is the exit code of a loop the window ended itself; had it ignored Quit, the helper's
    // timer would have ended the loop with NotEnded.
    EXPECT_EQ(RunWhileQuitIsCalled(), 0);
}

TEST_F(MprisTest, ASecondCopyTakesTheNameWithItsInstanceSuffix) {
    // This window must hold the plain name before the second process starts, since the copy that
    // comes later is the one to get the suffix.
    ASSERT_EQ(Controls().BusName(), QString::fromLatin1(MprisBusName));
    QProcess second;
    QProcessEnvironment environment = bus_->Environment();
    // Lets the second copy run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(SONREL_PROGRAM), QStringList{});
    ASSERT_TRUE(second.waitForStarted());
    // The suffix is the copy's process id, known only once it has started: process 4321 would be
    // sonrel.instance4321.
    const QString suffixed = QStringLiteral("sonrel.instance%1").arg(second.processId());

    QStringList players;
    // A started process is not yet on the bus, so playerctl is asked again and again until it
    // lists two players; players keeps the last answer.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        players =
            RunClient(QStringLiteral("playerctl"), {QStringLiteral("--list-all")}).out.split(u'\n');
        return players.size() >= 2;
    }));
    second.kill();
    ProcessEventsUntil([&] { return second.state() == QProcess::NotRunning; });
    // The order in which playerctl lists players is not part of the test; sorted, the plain name
    // comes before the longer one.
    players.sort();
    EXPECT_EQ(players, (QStringList{QStringLiteral("sonrel"), suffixed}));
}

// A plain TEST without the fixture, so there is no private bus and the window is never shown.
TEST(MprisWithoutBus, ThePlayerRunsAsBeforeWithOneLineOnStandardError) {
    QTemporaryDir folder;
    TForm1 form;
    const QString name = QStringLiteral("no-bus");
    testing::internal::CaptureStderr();
    {
        // The address leads nowhere, so the controls get a connection that failed. The block ends
        // their life before the captured output is read, so that anything printed on destruction
        // counts too.
        const Mpris controls(form, QDBusConnection::connectToBus(
                                       QStringLiteral("unix:path=/nonexistent/bus"), name));
        EXPECT_TRUE(controls.BusName().isEmpty());
        form.Append(QFile::encodeName(folder.filePath(QStringLiteral("a.wav"))).toStdString());
        form.Button3Click();
        // Runs what the calls above may have posted while the controls still exist.
        QCoreApplication::processEvents();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    QDBusConnection::disconnectFromBus(name);
    // One line break for the whole run: the missing bus is reported once, and the later changes to
    // the window add no further message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no session bus"), std::string::npos) << err;
    EXPECT_EQ(form.Count(), 1);
}

} // namespace
} // namespace sonrel::test
