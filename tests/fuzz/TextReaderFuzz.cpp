// The text reader over arbitrary bytes: a fuzzed run of line reads, line skips, number reads and
// end tests must give what the line and number rules say, also where the text straddles the point
// where a reader that reads in chunks has to join two of them.

#include "platform/files/Files.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/soak/SourceModel.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace sonrel;
namespace model = sonrel::test::model;

constexpr std::size_t ChunkMarkBytes = 64 * 1024;
constexpr std::size_t MaxDrainSteps = 1 << 20; // far more lines than any input can hold

enum class Step { ReadLine, SkipLine, ReadInteger, Eof };

// Input layout: byte 0, when its top bit is set, puts the text (bits 0 to 6) bytes before the 64
// KiB mark behind blanks, which both readers of numbers and of lines pass over; byte 1 is the
// number of step bytes that follow; the rest is the file's text.
struct Script {
    std::string text;
    std::string steps;
};

Script Parse(const std::uint8_t* data, std::size_t size) {
    Script script;
    if (size < 2)
        return script;
    const std::size_t stepCount = std::min<std::size_t>(data[1], size - 2);
    script.steps = fuzz::AsString(data + 2, stepCount);
    script.text = fuzz::AsString(data + 2 + stepCount, size - 2 - stepCount);
    if ((data[0] & 0x80) != 0)
        script.text.insert(0, ChunkMarkBytes - (data[0] & 0x7F), ' ');
    return script;
}

void Run(TextReader& reader, model::Text& expected, Step step) {
    switch (step) {
    case Step::ReadLine:
        fuzz::RequireSameBytes(reader.ReadLine(), expected.ReadLine(), "line");
        break;
    case Step::SkipLine:
        reader.SkipLine();
        expected.SkipLine();
        break;
    case Step::ReadInteger:
        fuzz::Require(reader.ReadInteger() == expected.ReadInteger(), "number");
        break;
    case Step::Eof:
        fuzz::Require(reader.Eof() == expected.Eof(), "end of text");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = Parse(data, size);
    const std::string path = fuzz::Scratch().Write("text", script.text);

    TextReader reader;
    fuzz::Require(reader.Open(path), "open");
    model::Text expected(script.text);
    for (char step : script.steps)
        Run(reader, expected, static_cast<Step>(static_cast<unsigned char>(step) % 4));
    // Whatever the steps left, the rest reads line by line to the end, and the end is final.
    for (std::size_t drained = 0; !expected.Eof(); ++drained) {
        fuzz::Require(drained < MaxDrainSteps, "the text ends");
        fuzz::Require(!reader.Eof(), "end of text");
        Run(reader, expected, Step::ReadLine);
        Run(reader, expected, Step::SkipLine);
    }
    fuzz::Require(reader.Eof(), "end of text");
    fuzz::Require(reader.ReadLine().empty() && reader.ReadInteger() == 0, "nothing past the end");
    fuzz::Require(!reader.Failed(), "no read error");
    return 0;
}
