// List load: a list file of 32,768 existing files loaded into a playlist over a vector, and into
// the real window's playlist box until it has been laid out and painted, against reading the same
// lines and checking that each file exists. Then the GUI thread's longest hold when the remote
// opens such a list: the file is read elsewhere, and the box takes it a piece per turn of the loop.
#include "app/Unit1.h"
#include "bench/BenchSupport.h"
#include "playlist/PlaylistCommands.h"
#include "remote/Snapshot.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VectorPlaylist.h"

#include <QApplication>
#include <QWindow>
#include <fstream>
#include <sys/stat.h>

namespace sonrel::bench {
namespace {

constexpr int ListLines = MaxPlaylistEntries;
constexpr int Repeats = 7;
constexpr double TargetSeconds = 0.5;
constexpr double PieceTargetMs = 20; // well inside a refill's deadline, as each turn of the loop

// Files named as a recording session names its takes, and a list file naming each by its path.
std::string MakeListFile(const test::TempFolder& folder) {
    std::string list;
    for (int i = 0; i < ListLines; ++i) {
        const std::string path = folder / ("session 12 take " + std::to_string(i) + ".wav");
        WriteFile(path, "");
        list += path + "\r\n";
    }
    const std::string listPath = folder / "session.lst";
    WriteFile(listPath, list);
    return listPath;
}

// The floor: read the lines, and ask the file system about each file, as any loader must.
std::size_t ReadAndCheck(const std::string& listPath) {
    std::ifstream in(listPath, std::ios::binary);
    std::size_t found = 0;
    struct stat info {};
    for (std::string line; std::getline(in, line, '\r'); in.ignore(1)) {
        if (::stat(line.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ++found;
    }
    return found;
}

// Times load alone, each time after a setup that is not timed.
template <typename Setup, typename Load> double MedianSeconds(Setup setup, Load load) {
    std::vector<double> seconds;
    for (int i = 0; i < Repeats; ++i) {
        setup();
        const std::int64_t startNs = NowNs();
        load();
        seconds.push_back(static_cast<double>(NowNs() - startNs) / 1e9);
    }
    std::printf("DETAIL\tseconds: %s\n", Samples(seconds, 3).c_str());
    return Median(seconds);
}

void Require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

} // namespace
} // namespace sonrel::bench

int main(int argc, char** argv) {
    using namespace sonrel;
    using namespace sonrel::bench;
    QApplication application(argc, argv);
    const test::TempFolder folder;
    const std::string listPath = MakeListFile(folder);

    std::printf("DETAIL\tanchor: read the lines and stat each file\n");
    const double anchor = MedianSeconds(
        [] {}, [&] { Require(ReadAndCheck(listPath) == ListLines, "files missing"); });

    std::printf("DETAIL\tinto a playlist over a vector\n");
    test::VectorPlaylist playlist;
    const double vector =
        MedianSeconds([&] { playlist.Clear(); },
                      [&] {
                          LoadListFile(playlist, listPath);
                          Require(playlist.Count() == ListLines, "entries missing from the vector");
                      });

    TForm1 form;
    form.show();
    while (form.windowHandle() == nullptr || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("DETAIL\tinto the window's playlist box, laid out and painted\n");
    const auto emptyBox = [&] {
        form.Clear();
        QCoreApplication::processEvents();
    };
    const double box = MedianSeconds(emptyBox, [&] {
        LoadListFile(form, listPath);
        form.ListBox1->scrollToBottom(); // as a user looks for the last entry loaded
        QCoreApplication::processEvents();
        form.ListBox1->viewport()->repaint();
        Require(form.Count() == ListLines, "entries missing from the box");
    });

    std::printf("DETAIL\tinto the window's box a piece per turn of the event loop\n");
    const std::vector<std::string> entries = ReadListFile(listPath);
    std::vector<double> pieces;
    for (int i = 0; i < Repeats; ++i) {
        emptyBox();
        double longest = 0;
        for (std::size_t from = 0; from < entries.size(); from += ListPieceEntries) {
            const std::int64_t startNs = NowNs();
            for (std::size_t at = from; at < std::min(entries.size(), from + ListPieceEntries);
                 ++at)
                form.Append(entries[at]);
            QCoreApplication::processEvents(); // the box lays out what it took on this turn
            longest = std::max(longest, static_cast<double>(NowNs() - startNs) / 1e6);
        }
        Require(form.Count() == ListLines, "entries missing from the box");
        pieces.push_back(longest);
    }
    std::printf("DETAIL\tlongest piece, ms: %s\n", Samples(pieces, 2).c_str());
    const double piece = Median(pieces);

    std::printf("DETAIL\tthe remote's rows of the full box, built once per change\n");
    const double rows =
        MedianSeconds([] {},
                      [&] { Require(PlaylistRows(form).Count() == ListLines, "rows missing"); }) *
        1000;

    const std::string target = "<= " + Fixed(TargetSeconds, 1) + " s";
    PrintResult({"list load, 32,768 lines, vector", vector, anchor, "s", 3, target,
                 vector <= TargetSeconds});
    PrintResult({"list load, 32,768 lines, window's box", box, anchor, "s", 3, target,
                 box <= TargetSeconds});
    PrintResult({"list opened by the remote, the GUI thread's longest piece", piece, std::nullopt,
                 "ms", 2, "<= " + Fixed(PieceTargetMs, 0) + " ms", piece <= PieceTargetMs});
    PrintResult({"the remote's rows of a full playlist, built on the GUI thread", rows,
                 std::nullopt, "ms", 2, "<= " + Fixed(PieceTargetMs, 0) + " ms",
                 rows <= PieceTargetMs});
    return 0;
}
