// A playlist where some entries cannot be played: a folder, an empty file and a file gone before
// Play. Through the window, playing into memory, only the good entries are heard, in order, round
// and round, with no error box and the current entry always one of the list's.
#include "tests/app/ModalAnswers.h"
#include "tests/app/PlaybackFixture.h"

#include <QFile>

namespace sonrel::test {
namespace {

using BadFiles = PlaybackTest;

TEST_F(BadFiles, OnlyTheGoodEntriesArePlayedRoundAndRoundWithNoErrorBox) {
    // Lengths that end inside blocks, so each block joins entries across the bad ones.
    const std::string a = Samples(100004, 11);
    const std::string b = Samples(150000, 12);
    const std::string pathA = WriteWav("a.wav", a);
    const std::string pathB = WriteWav("b.wav", b);
    MakeFolder("folder.wav");
    MakeFile("empty.wav");
    const std::string pathGone = WriteWav("gone.wav", Samples(50000, 13));

    TForm1& form = Form();
    for (const std::string& path : {pathA, Path("folder.wav"), Path("empty.wav"), pathGone, pathB})
        form.Append(path);
    ASSERT_EQ(form.Count(), 5);
    ASSERT_TRUE(QFile::remove(QFile::decodeName(QByteArray::fromStdString(pathGone))));

    ModalAnswers answers({});
    Click(form.Button1);
    ASSERT_TRUE(form.State().Playing());
    constexpr int Blocks = 6; // over four rounds of a and b
    for (int block = 0; block < Blocks; ++block) {
        EXPECT_GE(form.State().CurrentIndex(), 0) << "block " << block;
        EXPECT_LT(form.State().CurrentIndex(), form.Count()) << "block " << block;
        EXPECT_TRUE(form.State().Playing()) << "block " << block;
        FinishBlocks(1);
    }
    ASSERT_TRUE(sink.WaitForBlocksStarted(Blocks));
    const std::string played = sink.Bytes();
    ASSERT_GE(played.size(), 2 * (a.size() + b.size()));
    EXPECT_TRUE(SameBytes(played, Cycle({a, b}, played.size())));
    EXPECT_EQ(answers.Unexpected(), 0) << "no box for entries that cannot be read";

    Click(form.Button1);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
}

} // namespace
} // namespace sonrel::test
