// The anchors for start-up time and memory: a Qt window of the player's size, started and shown
// the way the player is. "plain" is the window alone, what any Qt program pays to show a window;
// "widgets" also holds the kinds of widget the player shows, each with some text, in the player's
// places, so it pays for the styles, fonts and glyphs those draw, and nothing else.
#include "bench/QtDriverSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void AddListBox(QWidget* client, QRect geometry, const QStringList& entries) {
    auto* box = new QListWidget(client);
    box->setGeometry(geometry);
    box->addItems(entries);
}

void AddEdit(QWidget* client, QRect geometry, const char* text) {
    auto* edit = new QLineEdit(QString::fromUtf8(text), client);
    edit->setGeometry(geometry);
}

void AddButton(QWidget* client, QRect geometry, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), client);
    button->setGeometry(geometry);
}

// The widgets with the texts a player shows while playing from a short playlist.
std::unique_ptr<QWidget> WidgetsWindow() {
    auto window = std::make_unique<QMainWindow>();
    QMenu* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    for (const char* item : {"&New", "&Open...", "Save &As...", "E&xit"})
        file->addAction(QString::fromUtf8(item));
    window->menuBar()->addMenu(QStringLiteral("&Help"))->addAction(QStringLiteral("&About..."));

    auto* client = new QWidget(window.get());
    window->setCentralWidget(client);
    auto* drives = new QComboBox(client);
    drives->setGeometry(16, 16, 145, 19);
    drives->addItems({QStringLiteral("/"), QStringLiteral("/home")});
    AddListBox(client, {16, 48, 145, 217},
               {QStringLiteral("/"), QStringLiteral("home"), QStringLiteral("music")});
    AddListBox(
        client, {176, 16, 145, 249},
        {QStringLiteral("cut1.reg"), QStringLiteral("take1.wav"), QStringLiteral("take2.wav")});
    AddListBox(client, {336, 104, 249, 161},
               {QStringLiteral("/home/music/take1.wav"), QStringLiteral("/home/music/take2.wav"),
                QStringLiteral("/home/music/cut1.reg")});
    AddEdit(client, {336, 72, 249, 21}, "/home/music/take1.wav");
    AddEdit(client, {520, 16, 65, 21}, "0:07");
    AddEdit(client, {464, 16, 25, 21}, "1");
    AddEdit(client, {488, 16, 25, 21}, "3");
    auto* progress = new QProgressBar(client);
    progress->setGeometry(336, 48, 249, 13);
    progress->setValue(42);
    progress->setTextVisible(false);
    AddButton(client, {336, 16, 25, 21}, "<<");
    AddButton(client, {368, 16, 57, 21}, "Stop");
    AddButton(client, {432, 16, 25, 21}, ">>");
    return window;
}

} // namespace

int main(int argc, char** argv) {
    using namespace sonrel::bench;
    const bool widgets = argc == 4 && std::strcmp(argv[3], "widgets") == 0;
    if (argc != 4 || (!widgets && std::strcmp(argv[3], "plain") != 0)) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT plain|widgets\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    int qtArgc = 1;
    FirstExposeApplication application(qtArgc, argv);
    const std::unique_ptr<QWidget> window = widgets ? WidgetsWindow() : std::make_unique<QWidget>();
    window->setFixedSize(width, height);
    CommandReader commands([](const std::string& line) {
        if (line == "quit")
            QCoreApplication::quit();
    });
    application.Watch(window.get(), [&commands](std::int64_t shownNs) {
        Say("shown " + std::to_string(shownNs));
        commands.Listen();
    });
    window->show();
    return QApplication::exec();
}
