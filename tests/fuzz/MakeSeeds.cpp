// Writes the starting corpus of every fuzz target, made like the unit tests' fixtures: canonical
// and chunked WAV files, lying and cut headers, region and list files with every line end, the
// end-of-text byte and the number forms. Usage: fuzz_seeds FOLDER (makes FOLDER/<target>/...).

#include "tests/support/Samples.h"
#include "tests/support/WavFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sonrel::test;
using namespace std::string_literals;

// Text-reader inputs: a layout byte, the count of step bytes, the steps, then the text.
std::string TextInput(bool nearChunkMark, unsigned char beforeMark, const std::string& steps,
                      const std::string& text) {
    std::string input;
    input += static_cast<char>((nearChunkMark ? 0x80 : 0) | (beforeMark & 0x7F));
    input += static_cast<char>(steps.size());
    return input + steps + text;
}

const std::string ReadLine{'\0'};
const std::string SkipLine{'\1'};
const std::string ReadInteger{'\2'};
const std::string Eof{'\3'};
const std::string RegionSteps = ReadLine + SkipLine + ReadInteger + SkipLine + ReadInteger + Eof;

std::vector<std::string> TextSeeds() {
    return {
        TextInput(false, 0, RegionSteps, "song.wav\r\n1000\r\n500\r\n"),
        TextInput(false, 0, RegionSteps, "song.wav\r1000\r500"),
        TextInput(false, 0, RegionSteps, "song.wav\n1000\n500\n"),
        TextInput(false, 0, RegionSteps, "song.wav  \r\n$3E8 bytes\r\n\r\n\t-0\r\n"),
        TextInput(false, 0, ReadInteger + ReadInteger + ReadInteger + ReadInteger,
                  "-2147483648 2147483648 $FFFFFFFF $100000000 +-5 -$3 $ + 0x10"),
        TextInput(false, 0, ReadInteger + ReadInteger, "123456789012345678901234567890123456789 7"),
        TextInput(false, 0, ReadLine + SkipLine + ReadLine + Eof, "one\r\ntwo\x1athree\r\n"),
        TextInput(true, 3, RegionSteps, "ab\r\n12\r\n34\r\n"),
        TextInput(true, 1, ReadInteger + ReadInteger, "\r\n5"),
        TextInput(true, 0, ReadLine + SkipLine + ReadLine, "\r\n\r\nx"),
        TextInput(false, 0, "", ""),
    };
}

std::vector<std::string> RegionSeeds() {
    return {
        "a.wav\r\n1000\r\n500\r\n",
        "a.wav\r\n1001\r\n503\r\n",
        "a.wav\r1000\r500",
        "a.wav\n1000\n500\n",
        "a.wav\r\n1000 bytes in\r\n\r\n500\r\n",
        "a.wav\r\n$3E8\r\n-0\r\n",
        "a.wav\r\n-4\r\n100\r\n",
        "a.wav\r\n4\r\n-100\r\n",
        "a.wav\r\n3000\r\n5000\r\n",
        "a.wav\r\n8000\r\n100\r\n",
        "a.wav\r\n8\x1a\r\n100\r\n",
        "a.wav\r\n2147483647\r\n2147483647\r\n",
        "chunks.wav\r\n12\r\n900\r\n",
        "liar.wav\r\n0\r\n99999\r\n",
        "raw.wav\r\n4\r\n700\r\n",
        "rawsmall.wav\r\n100\r\n700\r\n",
        "unfinished.wav\r\n900\r\n200\r\n",
        "crashed.wav\r\n0\r\n2000\r\n",
        "tiny.wav\r\n0\r\n8\r\n",
        "b.reg\r\n0\r\n100\r\n",
        "dir.wav\r\n0\r\n100\r\n",
        "./a.wav\r\n0\r\n100\r\n",
        "missing.wav\r\n0\r\n100\r\n",
        "\r\n0\r\n100\r\n",
        "",
    };
}

std::vector<std::string> ListSeeds() {
    return {
        "a.wav\r\nb.reg\r\n",
        "a.wav\rchunks.wav\rliar.wav",
        "a.wav\nb.reg\n",
        "a.wav\r\nb.reg\nchunks.wav\rliar.wav\n\r\n",
        "a.wav\r\n\r\ndir.wav\r\nmissing.wav\r\nb.reg\r\n",
        "sp ace.wav \r\n./a.wav\r\n",
        "raw.wav\x1a\r\na.wav\r\n",
        "/\r\n.\r\n..\r\ndir.wav/\r\n",
        "",
    };
}

std::vector<std::string> WaveSeeds() {
    const std::string data = Samples(400, 1);
    return {
        CanonicalWav(data),
        CanonicalWav(Samples(402, 2)),
        CanonicalWav(data, 100000),
        CanonicalWav(data, 100),
        CanonicalWav(data, 0xFFFFFFFFu),
        CanonicalWav(""),
        Riff(FormatChunk() + Chunk("LIST", "INFOISFT\x05\0\0\0x"s) + Chunk("data", data)),
        Riff(FormatChunk() + Chunk("odd ", "abc") + Chunk("data", data) + Chunk("junk", "tail")),
        Riff(FormatChunk() + "big " + Le32(0xFFFFFFFFu) + Chunk("data", data)),
        Riff(FormatChunk()) + std::string(40, 'x'),
        std::string(40, 'h') + Le32(200) + data,
        "RIFF" + Le32(36) + "WAVX" + std::string(32, '\0') + data,
        CanonicalWav(data).substr(0, 30),
        "",
    };
}

void WriteSeeds(const std::filesystem::path& folder, const std::vector<std::string>& seeds) {
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i)
        std::ofstream(folder / ("seed-" + std::to_string(i)), std::ios::binary) << seeds[i];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    WriteSeeds(root / "fuzz_text_reader", TextSeeds());
    WriteSeeds(root / "fuzz_region_reader", RegionSeeds());
    WriteSeeds(root / "fuzz_list_loader", ListSeeds());
    WriteSeeds(root / "fuzz_wave_reader", WaveSeeds());
    return 0;
}
