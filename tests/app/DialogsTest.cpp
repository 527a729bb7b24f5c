// The list-file dialogs, filled in by a timer while they run modally.
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"

#include <QFileDialog>

namespace sonrel::test {
namespace {

using ListFileDialogs = FormTest;

TEST_F(ListFileDialogs, StartWithTheListFileSettings) {
    TForm1& form = Form();
    for (TFileDialog* dialog : {static_cast<TFileDialog*>(form.OpenDialog1),
                                static_cast<TFileDialog*>(form.SaveDialog1)}) {
        EXPECT_EQ(dialog->DefaultExt, "lst");
        EXPECT_EQ(dialog->Filter, "LST (Wave List File)|*.lst");
        EXPECT_EQ(dialog->FilterIndex, 1);
        EXPECT_EQ(dialog->FileName, "");
        EXPECT_TRUE(dialog->Dialog()->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->Dialog()->fileMode(), QFileDialog::AnyFile);
    }
    EXPECT_EQ(form.OpenDialog1->Dialog()->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(form.SaveDialog1->Dialog()->acceptMode(), QFileDialog::AcceptSave);
}

TEST_F(ListFileDialogs, ConfirmedNamesGetTheExtensionAndAreOfferedAgain) {
    MakeFile("old.lst");
    TForm1& form = Form();
    QString firstOffer, secondOffer, thirdOffer;
    ModalAnswers answers({TypeAndConfirm("mix", firstOffer), TypeAndConfirm("old", secondOffer),
                          Cancel(), TypeAndConfirm("missing.lst", thirdOffer)});

    ASSERT_TRUE(form.SaveDialog1->Execute());
    EXPECT_TRUE(firstOffer.isEmpty());
    EXPECT_EQ(form.SaveDialog1->FileName, Path("mix.lst"));
    EXPECT_EQ(form.SaveDialog1->Dialog()->selectedNameFilter(),
              QStringLiteral("LST (Wave List File) (*.lst)"));

    ASSERT_TRUE(form.SaveDialog1->Execute()) << "an existing file is taken without a question";
    EXPECT_EQ(secondOffer, QStringLiteral("mix.lst"));
    EXPECT_EQ(form.SaveDialog1->FileName, Path("old.lst"));

    EXPECT_FALSE(form.SaveDialog1->Execute());
    EXPECT_EQ(form.SaveDialog1->FileName, Path("old.lst"));

    ASSERT_TRUE(form.OpenDialog1->Execute()) << "a name of no file is accepted";
    EXPECT_TRUE(thirdOffer.isEmpty()) << "each dialog keeps its own name";
    EXPECT_EQ(form.OpenDialog1->FileName, Path("missing.lst"));
    EXPECT_EQ(answers.Answered(), 4);
    EXPECT_EQ(answers.Unexpected(), 0);
}

} // namespace
} // namespace sonrel::test
