// The WAV reader over arbitrary file bytes: the source it opens must be the sample data the model
// finds (the data chunk, or byte 44 on), inside the file and in whole frames, and fills that run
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

constexpr int Fills = 3;

struct Fixture {
    std::string wavePath = fuzz::Scratch() / "fuzzed.wav";
    // Long enough that a fill touches the fuzzed entry only once or twice.
    std::string nextYield = test::Samples(100000, 7);
    std::string nextPath = fuzz::Scratch().Write("next.wav", test::CanonicalWav(nextYield));
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::string file = fuzz::AsString(data, size);
    fuzz::Scratch().Write("fuzzed.wav", file);

    static const test::VectorPlaylist playlist({fixture.wavePath, fixture.nextPath});
    PlaybackState& state = fuzz::FreshState(playlist);
    state.OpenEntry(0, EntryRule::Reader);

    fuzz::Require(state.SourceStart() == 0 && state.SourcePosition() == 0, "a WAV source from 0");
    if (model::Converted(file)) {
        // What the decoder makes of the bytes is its own; it must stay in frames and end.
        fuzz::Require(state.SourceLength() % FrameSize == 0, "converted length in whole frames");
        for (int fill = 0; fill < Fills; ++fill) {
            state.FillBuffer(0);
            fuzz::RequireSourceInRange(state);
        }
        return 0;
    }
    const model::SampleRange samples = model::WaveSamples(file, model::SampleUse::WholeFile);
    fuzz::Require(static_cast<std::size_t>(state.SourceLength()) == samples.lengthBytes,
                  "sample data length");
    fuzz::Require(samples.lengthBytes == 0 ||
                      static_cast<std::size_t>(state.SourceDataOffset()) == samples.offsetBytes,
                  "sample data offset");
    fuzz::RequireSourceInRange(state);

    const std::string cycle = model::WaveYield(file) + fixture.nextYield;
    for (int fill = 0; fill < Fills; ++fill) {
        state.FillBuffer(0);
        fuzz::RequireCycleBlock(state, cycle, fill * model::BlockBytes);
        fuzz::Require(state.CurrentIndex() == 0 || state.CurrentIndex() == 1, "index in range");
        fuzz::RequireSourceInRange(state);
    }
    return 0;
}
