// The region reader over arbitrary region text naming sample files of every layout: the range it
// opens must be the one the text names, cut to the data and to whole frames, and fills that run
// through it and on into the next entry must stream exactly those bytes, round and round.

#include "player/PlaybackState.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/soak/SourceModel.h"
#include "tests/support/VectorPlaylist.h"

#include <cstdint>
#include <string>

namespace {

using namespace sonrel;
namespace model = sonrel::test::model;

constexpr int Fills = 2;

struct Fixture {
    Fixture() { fuzz::MakeSampleFiles(fuzz::Scratch()); }
    std::string regionPath = fuzz::Scratch() / "fuzzed.reg";
    std::string nextYield = test::Samples(100000, 7);
    std::string nextPath = fuzz::Scratch().Write("next.wav", test::CanonicalWav(nextYield));
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::string text = fuzz::AsString(data, size);
    const model::Region region = model::ParseRegion(text);
    fuzz::Scratch().Write("fuzzed.reg", text);

    static const test::VectorPlaylist playlist({fixture.regionPath, fixture.nextPath});
    PlaybackState& state = fuzz::FreshState(playlist);
    state.OpenEntry(0, EntryRule::Reader);

    const std::string yield = model::RegionFileYield(fixture.regionPath);
    fuzz::RequireSameBytes(state.RegionWaveName(), region.wavePath, "wave path line");
    fuzz::Require(state.SourcePosition() == 0, "a region source from its start");
    fuzz::Require(static_cast<std::size_t>(state.SourceLength()) == yield.size(), "region length");
    fuzz::RequireSourceInRange(state);

    const std::string cycle = yield + fixture.nextYield;
    for (int fill = 0; fill < Fills; ++fill) {
        state.FillBuffer(0);
        fuzz::RequireCycleBlock(state, cycle, fill * model::BlockBytes);
        fuzz::Require(state.CurrentIndex() == 0 || state.CurrentIndex() == 1, "index in range");
        fuzz::RequireSourceInRange(state);
    }
    return 0;
}
