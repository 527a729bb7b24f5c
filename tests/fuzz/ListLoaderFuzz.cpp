// The list-file loader over arbitrary bytes: it must append, in order and as absolute paths, the
// files that the lines name (beside the list file first, then in the current folder), and saving
// that playlist and loading it back must give the same entries.

#include "platform/files/Files.h"
#include "playlist/PlaylistCommands.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/soak/SourceModel.h"
#include "tests/support/VectorPlaylist.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sonrel;
namespace model = sonrel::test::model;

struct Fixture {
    Fixture() {
        fuzz::MakeSampleFiles(fuzz::Scratch());
        fuzz::Scratch().Write("sp ace.wav ", "blank at the end of the name");
    }
    std::string listPath = fuzz::Scratch() / "fuzzed.lst";
    std::string savedPath = fuzz::Scratch() / "saved.lst";
};

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::string text = fuzz::AsString(data, size);
    fuzz::Scratch().Write("fuzzed.lst", text);

    test::VectorPlaylist playlist;
    LoadListFile(playlist, fixture.listPath);

    const std::vector<std::string> expected = model::ListFileEntries(fixture.listPath);
    const std::vector<std::string>& entries = playlist.Entries();
    fuzz::Require(entries.size() == expected.size(), "one entry per line naming a file");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fuzz::Require(entries[i].front() == '/', "entries are absolute");
        fuzz::Require(FileExists(entries[i]), "entries name files");
        fuzz::Require(SameFile(entries[i], expected[i]), "entries name the lines' files in order");
    }

    std::filesystem::remove(fixture.savedPath);
    SaveListFile(playlist, fixture.savedPath);
    std::string written;
    for (const std::string& entry : entries)
        written += entry + "\r\n";
    fuzz::RequireSameBytes(test::ReadBytes(fixture.savedPath), written, "saved list file");

    if (!entries.empty()) {
        test::VectorPlaylist reloaded;
        LoadListFile(reloaded, fixture.savedPath);
        fuzz::Require(reloaded.Entries() == entries, "a saved list loads back the same");
    }
    return 0;
}
