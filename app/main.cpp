// The program: reads the command line, then shows the main window with the files it names and
// runs the message loop (or, with --headless, plays without a window); ends with exit code 0.
#include "app/Icon.h"
#include "app/MessageBoxes.h"
#include "app/Mpris.h"
#include "app/Unit1.h"
#include "cli/CommandLine.h"
#include "cli/PlayWhenReady.h"
#include "headless/HeadlessPlayer.h"
#include "platform/console/LineWriter.h"
#include "platform/sound/WaveSink.h"
#include "remote/RemoteServer.h"

#include <QApplication>
#include <iostream>
#include <memory>

int main(int argc, char* argv[]) {
    sonrel::CommandLine line;
    if (const auto exitCode =
            sonrel::ReadCommandLine({argv + 1, argv + argc}, line, std::cout, std::cerr))
        return *exitCode;
    // From here on no line to a full pipe holds up the sound.
    const sonrel::ScopedStandardLines lines;
    const sonrel::ScopedWaveSinkFactory output(line.sink);
    // Qt sees the program's name only, so no file name is taken for one of its options.
    int qtArgc = 1;
    if (line.headless) {
        QCoreApplication application(qtArgc, argv);
        return sonrel::RunHeadless(line);
    }
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(QString::fromUtf8(sonrel::ApplicationTitle));
    QApplication::setWindowIcon(sonrel::ApplicationIcon());
    sonrel::TForm1 form;
    form.EnhWaveOut1->SetVolume(line.volume);
    sonrel::TakeFiles(form, line.files, std::cerr);
    sonrel::Mpris mediaControls(form, QDBusConnection::sessionBus());
    sonrel::PlayWhenReady autoplay([&form] { form.Button1Click(); },
                                   [&form] { return form.State().Playing(); },
                                   [&form](bool waiting) { form.ShowWaitingForServer(waiting); },
                                   sonrel::AwaitedOutput(line.output));
    std::unique_ptr<sonrel::RemoteServer> remote;
    if (line.remote.Given()) {
        try {
            remote = std::make_unique<sonrel::RemoteServer>(
                sonrel::RemotePlayer{form.State(), form.Playback(), form, *form.EnhWaveOut1, nullptr,
                                     [&autoplay] { autoplay.EndWait(); }},
                sonrel::ReadRemoteSettings(line.remote.address, line.remote.port, line.remote.names,
                                           {line.remote.passwordFile, line.remote.listsFolder,
                                            line.remote.tlsCertificate, line.remote.tlsKey}));
        } catch (const std::runtime_error& error) {
            std::cerr << "sonrel: " << error.what() << std::endl;
            return 2;
        }
        std::cout << "Remote: " << remote->Url() << std::endl;
    }
    form.show();
    // Pressed comes before the click's handler, which may hold a modal error box open.
    for (QPushButton* transportButton : {form.Button1, form.Button2, form.Button3})
        QObject::connect(transportButton, &QPushButton::pressed,
                         [&autoplay] { autoplay.EndWait(); });
    mediaControls.OnTransportCommand = [&autoplay] { autoplay.EndWait(); };
    if (line.play)
        autoplay.Start();
    QApplication::exec();
    return 0;
}
