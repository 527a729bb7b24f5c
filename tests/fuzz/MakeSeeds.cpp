// Writes the starting corpus of every fuzz target, made like the unit tests' fixtures: canonical
// and chunked WAV files, lying and cut headers, region and list files with every line end, the
// end-of-text byte and the number forms. Usage: fuzz_seeds FOLDER (makes FOLDER/<target>/...).

#include "tests/support/Samples.h"
#include "tests/support/WavFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sonrel::test;
using namespace std::string_literals;

// Text-reader inputs: a layout byte, the count of step bytes, the steps, then the text.
std::string TextInput(bool nearChunkMark, unsigned char beforeMark, const std::string& steps,
                      const std::string& text) {
    std::string input;
    // The top bit carries nearChunkMark and the low seven bits beforeMark, so true with 3 gives
    // 0x83 and false with 0 gives 0x00. The mask keeps a beforeMark of 128 or more from setting
    // the flag's bit.
    input += static_cast<char>((nearChunkMark ? 0x80 : 0) | (beforeMark & 0x7F));
    // The count has one byte, so at most 255 steps can be told apart from the text that follows;
    // RegionSteps gives 6. Empty steps and text still make an input of two bytes.
    input += static_cast<char>(steps.size());
    return input + steps + text;
}

// The braces build a string of one character, here a NUL. Built from the literal "\0" it would be
// empty, because a C string ends at its first NUL, and the step would vanish from the input.
const std::string ReadLine{'\0'};
const std::string SkipLine{'\1'};
const std::string ReadInteger{'\2'};
const std::string Eof{'\3'};
// Stays below the five steps it joins: strings at namespace scope are made in the order they are
// defined, and an earlier place would read them before they exist. The result is the six bytes 0,
// 1, 2, 1, 2, 3, which follow a region file's lines: a name, then two numbers, each on a line of
// its own.
const std::string RegionSteps = ReadLine + SkipLine + ReadInteger + SkipLine + ReadInteger + Eof;

std::vector<std::string> TextSeeds() {
    // The same three lines come with each line end, the later ones also with trailing blanks and a
    // hexadecimal number: $3E8 is 1000. The row of integers sits on the edges of 32 bits, such as
    // 2147483648, one more than a signed value holds, and $100000000, one more than an unsigned
    // one.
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
    // Each seed is a name, a start and a length. The names are those MakeSampleFiles writes,
    // except missing.wav, so a sample renamed there must be renamed here too. With the 4000 sample
    // bytes of a.wav, 3000 and 5000 run past the end, and 8000 starts beyond it. 1001 and 503 are
    // not whole frames of 4 bytes, and 2147483647 twice adds up to more than 32 signed bits hold.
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
        "mono.wav\r\n1001\r\n999\r\n",
        "bytes.wav\r\n3\r\n$3FFFFFFFF\r\n",
        "a.wav\r\n9223372036854775807\r\n-9223372036854775808\r\n",
        "a.wav\r\n99999999999999999999\r\n8\r\n",
        "b.reg\r\n0\r\n100\r\n",
        "dir.wav\r\n0\r\n100\r\n",
        "./a.wav\r\n0\r\n100\r\n",
        "missing.wav\r\n0\r\n100\r\n",
        "\r\n0\r\n100\r\n",
        "",
    };
}

std::vector<std::string> ListSeeds() {
    // The blank before the line end in "sp ace.wav " belongs to the name: the list loader's
    // fixture writes a file called exactly that. Names of folders, such as dir.wav and the dots,
    // stand among those of files.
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

// A big-endian file of these chunks' fields, turned round.
std::string Rifx(const std::string& formatChunk, const std::string& data) {
    // A copy, because the fields are turned in place and the caller's chunk stays as it was. It
    // must hold at least 24 bytes, the end of the last field turned below.
    std::string format = formatChunk;
    const auto turn = [&format](std::size_t at, std::size_t bytes) {
        std::reverse(format.begin() + static_cast<std::ptrdiff_t>(at),
                     format.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    };
    // Pairs of offset and width, counted from the chunk's four-letter name, which is text and
    // keeps its order. They meet without a gap from 4 to 24: the chunk size, then the fields of a
    // PCM format. A rate of 44100 goes from 44 AC 00 00 to 00 00 AC 44.
    for (const auto& [at, bytes] : {std::pair<std::size_t, std::size_t>{4, 4},
                                    {8, 2},
                                    {10, 2},
                                    {12, 4},
                                    {16, 4},
                                    {20, 2},
                                    {22, 2}})
        turn(at, bytes);
    std::string size = Le32(static_cast<std::uint32_t>(data.size()));
    std::reverse(size.begin(), size.end());
    // Counts what follows the size field itself: 4 bytes of "WAVE", the format chunk, 8 for the
    // data chunk's name and size, and the data. A format chunk of 24 bytes and 400 of data give
    // 436.
    std::string riffSize = Le32(static_cast<std::uint32_t>(4 + format.size() + 8 + data.size()));
    std::reverse(riffSize.begin(), riffSize.end());
    // The samples go in as given; only the header's numbers are turned.
    return "RIFX" + riffSize + "WAVE" + format + "data" + size + data;
}

std::vector<std::string> WaveSeeds() {
    // Other seeds repeat this length by hand: the RF64 one states 400 bytes and 100 frames in its
    // ds64 chunk, since its 32-bit sizes are all ones. Change them together.
    const std::string data = Samples(400, 1);
    // A second argument to CanonicalWav is the data size the header claims, here more or less than
    // the 400 bytes that follow. The seed cut to 30 bytes ends inside the 44-byte header.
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
        // Formats that are converted, and format chunks cut short or out of reason.
        Riff(PcmFormatChunk(1, 44100, 16) + Chunk("data", data)),
        Riff(PcmFormatChunk(2, 48000, 16) + Chunk("data", data)),
        Riff(PcmFormatChunk(1, 96000, 24) + Chunk("data", data)),
        Riff(PcmFormatChunk(2, 8000, 8) + Chunk("data", data)),
        Riff(Chunk("fmt ", Le16(3) + Le16(2) + Le32(48000) + Le32(384000) + Le16(8) + Le16(32)) +
             Chunk("data", data)),
        Riff(Chunk("fmt ", Le16(0xFFFE) + Le16(1) + Le32(22050) + Le32(44100) + Le16(2) + Le16(16) +
                               Le16(22) + Le16(16) + Le32(4) + Le16(1) + std::string(14, '\x11')) +
             Chunk("data", data)),
        Riff(Chunk("fmt ", Le16(0x11) + Le16(1) + Le32(44100) + Le32(22311) + Le16(1024) + Le16(4) +
                               Le16(2) + Le16(2041)) +
             Chunk("data", data + data)),
        Riff(Chunk("fmt ", Le16(1) + Le16(0) + Le32(44100)) + Chunk("data", data)),
        Riff(PcmFormatChunk(2, 0, 16) + Chunk("data", data)),
        Riff(PcmFormatChunk(2, 4000000000u, 16) + Chunk("data", data)),
        Riff(PcmFormatChunk(9, 44100, 12) + Chunk("data", data)),
        "RF64" + Le32(0xFFFFFFFFu) + "WAVE" +
            Chunk("ds64", Le32(0) + Le32(0) + Le32(400) + Le32(0) + Le32(100) + Le32(0) + Le32(0)) +
            PcmFormatChunk(2, 48000, 16) + "data" + Le32(0xFFFFFFFFu) + data,
        // Empty data before a chunk, unfinished recordings, big-endian files.
        Riff(FormatChunk() + Chunk("data", "") + Chunk("LIST", "INFOx"), 36),
        UnfinishedWav(data),
        UnfinishedWav(data + Chunk("LIST", "INFO")),
        Rifx(PcmFormatChunk(2, 44100, 16), data),
        Rifx(PcmFormatChunk(3, 48000, 24), data),
        "",
    };
}

// Requests as the remote's fuzz target splits them: method, path, Authorization, X-CSRF-Token,
// session cookie ("S": the signed-in one; token "T": its own), body, Host ("H": the server's
// own), Origin, Content-Type and the URL's arguments, at NUL bytes.
std::vector<std::string> RemoteSeeds() {
    const auto request = [](std::initializer_list<std::string> fields) {
        std::string joined;
        // The separator is built by count, since appending the literal "\0" would add nothing.
        // Empty fields keep theirs, so later fields hold their positions.
        for (const std::string& field : fields)
            joined += field + std::string(1, '\0');
        // Drops the separator after the last field: nine fields are joined by eight NULs, and an
        // empty last field leaves the input ending in one.
        return joined.substr(0, joined.size() - 1);
    };
    const std::string own = "http://127.0.0.1:8080";
    const std::string json = "application/json";
    // Fields are told apart by position alone, so an unused one is written as "" unless it is the
    // last, the URL's arguments. Requests signed in by Authorization leave the token and cookie
    // empty, and those with the cookie leave Authorization empty.
    return {
        request({"GET", "/api/status", "Bearer pw", "", "", "", "H", "", ""}),
        request({"GET", "/api/playlist", "Bearer pw", "", "", "", "H", "", "", "from=1&count=2"}),
        request({"GET", "/api/playlist", "", "", "S", "", "H", "", "", "from=-1&count"}),
        request({"POST", "/api/open", "", "T", "S", R"({"list": "in.lst"})", "H", own, json}),
        request({"POST", "/api/open", "", "T", "S", R"({"list": "link.lst"})", "H", own, json}),
        request({"POST", "/api/play", "", "T", "S", "", "H", own, json}),
        request({"POST", "/api/play", "", "T", "S", "", "attacker.example:8080",
                 "http://attacker.example:8080", json}),
        request({"POST", "/api/seek", "Bearer pw", "", "", R"({"seconds": -5})", "H", "", json}),
        request({"POST", "/api/remove", "", "T", "S", R"({"index": 1})", "[::1]:8080", "", json}),
        request({"POST", "/api/new", "", "", "S", "", "localhost:8080", own, ""}),
        request({"POST", "/api/login", "", "", "", R"({"password": "x"})", "H",
                 "http://attacker.example", "text/plain"}),
    };
}

void WriteSeeds(const std::filesystem::path& folder, const std::vector<std::string>& seeds) {
    // Makes the parents too and accepts a folder that is already there, so the root need not exist
    // and a second run writes over the same names.
    std::filesystem::create_directories(folder);
    // A seed's name is its place in the list: inserting one renumbers those after it, and a
    // shortened list leaves the old higher numbers in the folder. Binary mode keeps the line ends
    // as written, which many of the seeds are about.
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
    // The folder under the root carries the target's name, and each list is written in the input
    // form of that target.
    WriteSeeds(root / "fuzz_text_reader", TextSeeds());
    WriteSeeds(root / "fuzz_region_reader", RegionSeeds());
    WriteSeeds(root / "fuzz_list_loader", ListSeeds());
    WriteSeeds(root / "fuzz_wave_reader", WaveSeeds());
    WriteSeeds(root / "fuzz_remote_request", RemoteSeeds());
    return 0;
}
