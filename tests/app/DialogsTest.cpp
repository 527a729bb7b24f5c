// The list-file dialogs, filled in by a timer while they run modally.
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"

#include <QFileDialog>

namespace sonrel::test {
namespace {

using ListFileDialogs = FormTest;

// What a file dialog showed when a step found it running.
struct DialogSeen {
    // Apart from acceptMode, which matches the Open case, these defaults differ from what the
    // tests below expect, so a dialog that was not recorded cannot pass for a correct one.
    bool shown = false;
    bool isTheDialogsWidget = false;
    bool nonNative = false;
    bool confirmsOverwrite = true;
    QFileDialog::FileMode fileMode = QFileDialog::Directory;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QString nameFilter;
    QString defaultSuffix;
    QFileDialog::ViewMode viewMode = QFileDialog::List;
};

// Notes what the running dialog of owner shows in seen, then answers with next.
ModalStep Look(const TFileDialog& owner, DialogSeen& seen, ModalStep next) {
    // owner and seen are held by reference and must outlive the step; next is copied into it.
    return [&owner, &seen, next](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog != nullptr) {
            // Filled by position, so the order must match the members of DialogSeen. The
            // comparison with owner.Dialog() has to happen here, while the dialog runs, because
            // the test expects that pointer to be null again afterwards.
            seen = {true,
                    dialog == owner.Dialog(),
                    dialog->testOption(QFileDialog::DontUseNativeDialog),
                    !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                    dialog->fileMode(),
                    dialog->acceptMode(),
                    dialog->selectedNameFilter(),
                    dialog->defaultSuffix(),
                    dialog->viewMode()};
        }
        // Comes last because it may close the dialog, and runs for a modal widget of another kind
        // too, so that one is answered as well.
        next(modal);
    };
}

// Switches the running file dialog to its detail view, then answers with next.
ModalStep ShowDetails(ModalStep next) {
    return [next](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            dialog->setViewMode(QFileDialog::Detail);
        next(modal);
    };
}

TEST_F(ListFileDialogs, ShowListFileDialogsOnlyWhileRunning) {
    TForm1& form = Form();
    const struct {
        TFileDialog* dialog;
        QFileDialog::AcceptMode mode;
    } cases[] = {{form.OpenDialog1, QFileDialog::AcceptOpen},
                 {form.SaveDialog1, QFileDialog::AcceptSave}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode == QFileDialog::AcceptOpen ? "Open" : "Save As");
        EXPECT_EQ(c.dialog->DefaultExt, "lst");
        EXPECT_EQ(c.dialog->Filter, "LST (Wave List File)|*.lst");
        EXPECT_EQ(c.dialog->FilterIndex, 1);
        EXPECT_EQ(c.dialog->FileName, "");
        EXPECT_EQ(c.dialog->Dialog(), nullptr) << "no dialog widget before it is shown";

        // seen comes before answers, whose step writes to it, and answers must exist before
        // Execute, which blocks until the timer's step cancels the dialog.
        DialogSeen seen;
        ModalAnswers answers({Look(*c.dialog, seen, Cancel())});
        EXPECT_FALSE(c.dialog->Execute());
        // Stops the test if no file dialog was found, since the checks below would only compare
        // defaults.
        ASSERT_TRUE(seen.shown);
        EXPECT_TRUE(seen.isTheDialogsWidget);
        EXPECT_TRUE(seen.nonNative);
        EXPECT_FALSE(seen.confirmsOverwrite);
        EXPECT_EQ(seen.fileMode, QFileDialog::AnyFile);
        EXPECT_EQ(seen.acceptMode, c.mode);
        EXPECT_EQ(seen.nameFilter, QStringLiteral("LST (Wave List File) (*.lst)"));
        EXPECT_EQ(seen.defaultSuffix, QStringLiteral("lst"));

        EXPECT_EQ(c.dialog->Dialog(), nullptr);
        EXPECT_TRUE(form.findChildren<QFileDialog*>().isEmpty())
            << "a closed dialog would go on watching its folder";
        EXPECT_EQ(answers.Unexpected(), 0);
    }
}

TEST_F(ListFileDialogs, ConfirmedNamesGetTheExtensionAndAreOfferedAgain) {
    // Gives the second Execute an existing file to save over.
    MakeFile("old.lst");
    TForm1& form = Form();
    QString firstOffer, secondOffer, thirdOffer;
    DialogSeen second;
    // One step for each of the four Execute calls below, in order: save "mix", save "old", cancel,
    // open "missing.lst".
    ModalAnswers answers({ShowDetails(TypeAndConfirm("mix", firstOffer)),
                          Look(*form.SaveDialog1, second, TypeAndConfirm("old", secondOffer)),
                          Cancel(), TypeAndConfirm("missing.lst", thirdOffer)});

    ASSERT_TRUE(form.SaveDialog1->Execute());
    EXPECT_TRUE(firstOffer.isEmpty());
    // The typed "mix" has gained the default extension and the test's folder, which the fixture
    // made the current one.
    EXPECT_EQ(form.SaveDialog1->FileName, Path("mix.lst"));

    ASSERT_TRUE(form.SaveDialog1->Execute()) << "an existing file is taken without a question";
    // The last result is offered as a bare file name, without its folder.
    EXPECT_EQ(secondOffer, QStringLiteral("mix.lst"));
    EXPECT_EQ(second.viewMode, QFileDialog::Detail) << "the view chosen last time is kept";
    EXPECT_EQ(form.SaveDialog1->FileName, Path("old.lst"));

    // Takes the Cancel step; the name confirmed before it must survive.
    EXPECT_FALSE(form.SaveDialog1->Execute());
    EXPECT_EQ(form.SaveDialog1->FileName, Path("old.lst"));

    ASSERT_TRUE(form.OpenDialog1->Execute()) << "a name of no file is accepted";
    EXPECT_TRUE(thirdOffer.isEmpty()) << "each dialog keeps its own name";
    // The typed name already ends in .lst, so no second extension is added.
    EXPECT_EQ(form.OpenDialog1->FileName, Path("missing.lst"));
    EXPECT_EQ(answers.Answered(), 4);
    EXPECT_EQ(answers.Unexpected(), 0);
}

} // namespace
} // namespace sonrel::test
