// The main window as the user meets it: its layout, menu, tab order, boxes, Exit and the playlist
// box.
#include "tests/app/FormFixture.h"
#include "tests/app/ModalAnswers.h"

#include <QAction>
#include <QApplication>
#include <QScreen>

namespace sonrel::test {
namespace {

using MainWindow = FormTest;

// Nothing is driven here: each check reads the form as the fixture hands it over, so an index of
// -1 stands for no current entry in an empty playlist.
TEST_F(MainWindow, OpensIdleCentredAndFixedWithItsCaptionAndFont) {
    TForm1& form = Form();
    EXPECT_EQ(Form1, &form);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Sonrel 1.2 - 44100 16 bit STEREO"));
    EXPECT_EQ(form.centralWidget()->size(), QSize(595, 282));
    // QRect::bottom() is top + height - 1, hence the + 1: the central widget has to begin on the
    // very next pixel row below the menu bar, with no gap and no overlap.
    EXPECT_EQ(form.MainMenu1->geometry().bottom() + 1, form.centralWidget()->y());
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the next
    // check makes sure it also stands at that size.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.size(), form.minimumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QRect screen = form.screen()->availableGeometry();
    const QRect window = form.frameGeometry();
    // Centred means equal margins on both sides. An odd remainder cannot be split evenly, which is
    // why one pixel is allowed: 595 wide on a screen with columns 0 to 1919 leaves 1325, so the
    // left margin is 662, right() is 1256 and the right margin 663.
    EXPECT_LE(std::abs((window.left() - screen.left()) - (screen.right() - window.right())), 1);
    EXPECT_LE(std::abs((window.top() - screen.top()) - (screen.bottom() - window.bottom())), 1);
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_EQ(form.font().styleHint(), QFont::SansSerif);
    EXPECT_EQ(form.Button1->font(), form.font());
    EXPECT_FALSE(form.windowIcon().isNull());
}

// Geometries are relative to the parent, so the rectangles in the table mean something only
// together with the check that each control is a direct child of the central widget.
TEST_F(MainWindow, ControlsSitAtTheirPixelsWithTheirSettings) {
    TForm1& form = Form();
    struct Row {
        const char* name;
        QWidget* control;
        QRect geometry;
    };
    const Row rows[] = {
        {"Bevel1", form.Bevel1, {0, 0, 595, 282}},
        {"Button1", form.Button1, {368, 16, 57, 21}},
        {"FileListBox1", form.FileListBox1, {176, 16, 145, 249}},
        {"ListBox1", form.ListBox1, {336, 104, 249, 161}},
        {"DriveComboBox1", form.DriveComboBox1, {16, 16, 145, 19}},
        {"DirectoryListBox1", form.DirectoryListBox1, {16, 48, 145, 217}},
        {"Edit1", form.Edit1, {336, 72, 249, 21}},
        {"ProgressBar1", form.ProgressBar1, {336, 48, 249, 13}},
        {"Edit3", form.Edit3, {520, 16, 65, 21}},
        {"Edit4", form.Edit4, {464, 16, 25, 21}},
        {"Edit5", form.Edit5, {488, 16, 25, 21}},
        {"Button2", form.Button2, {336, 16, 25, 21}},
        {"Button3", form.Button3, {432, 16, 25, 21}},
    };
    // The row's name goes into each message, because a failure inside the loop would otherwise not
    // tell which control is off.
    for (const Row& row : rows) {
        EXPECT_EQ(row.control->parentWidget(), form.centralWidget()) << row.name;
        EXPECT_EQ(row.control->geometry(), row.geometry) << row.name;
        EXPECT_TRUE(row.control->isVisible() && row.control->isEnabled()) << row.name;
    }
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Play"));
    EXPECT_EQ(form.Button2->text(), QStringLiteral("<<"));
    EXPECT_EQ(form.Button3->text(), QStringLiteral(">>"));
    EXPECT_TRUE(form.Edit1->isReadOnly());
    for (QLineEdit* typed : {form.Edit3, form.Edit4, form.Edit5})
        EXPECT_FALSE(typed->isReadOnly());
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 100);
    EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(form.ListBox1->isSortingEnabled());
    EXPECT_EQ(form.ListBox1->count(), 0);
    // Every other control stacks above the bevel, which lets their clicks through.
    EXPECT_EQ(form.centralWidget()->childAt(370, 20), form.Button1);
}

// Walks the real focus chain with key presses instead of reading it from the widgets, so a control
// that cannot take the focus by Tab fails the test too.
TEST_F(MainWindow, TabMovesThroughTheControlsInTheirOrder) {
    TForm1& form = Form();
    // The table is the expected order itself; moving a row changes what the test demands. Bevel1
    // and ProgressBar1 are not in it, as Tab must pass them by.
    const std::vector<std::pair<QWidget*, const char*>> controls = {
        {form.Button1, "Button1"},
        {form.FileListBox1, "FileListBox1"},
        {form.ListBox1, "ListBox1"},
        {form.DriveComboBox1, "DriveComboBox1"},
        {form.DirectoryListBox1, "DirectoryListBox1"},
        {form.Edit1, "Edit1"},
        {form.Edit3, "Edit3"},
        {form.Edit4, "Edit4"},
        {form.Edit5, "Edit5"},
        {form.Button2, "Button2"},
        {form.Button3, "Button3"}};
    std::vector<std::string> expected, visited;
    for (const auto& control : controls)
        expected.push_back(control.second);
    form.Button1->setFocus();
    // Each pass notes the focused control before it presses Tab. Eleven passes therefore record
    // all eleven controls, and the last press has to bring the focus back to Button1.
    for (std::size_t step = 0; step < controls.size(); ++step) {
        QWidget* focused = QApplication::focusWidget();
        // A focused widget outside the table adds nothing to the visited names, which leaves that
        // list short and makes the comparison below fail.
        for (const auto& control : controls) {
            if (control.first == focused)
                visited.push_back(control.second);
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(QApplication::focusWidget(), form.Button1) << "the order wraps round";
}

TEST_F(MainWindow, MenuHoldsItsItemsInOrder) {
    TForm1& form = Form();
    const auto menus = form.MainMenu1->actions();
    // Stops the test on a wrong count, since the two lines after it index the list.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->menu(), form.File1);
    EXPECT_EQ(menus[1]->menu(), form.Help1);
    EXPECT_EQ(form.File1->title(), QStringLiteral("&File"));
    EXPECT_EQ(form.Help1->title(), QStringLiteral("&Help"));
    // Comparing the whole list of pointers fixes the order, the place of the separator N1 and the
    // absence of further items in one check.
    const QList<QAction*> fileItems = {form.New1, form.Open1, form.SaveAs1, form.N1, form.Exit1};
    EXPECT_EQ(form.File1->actions(), fileItems);
    EXPECT_EQ(form.New1->text(), QStringLiteral("&New"));
    EXPECT_EQ(form.Open1->text(), QStringLiteral("&Open..."));
    EXPECT_EQ(form.SaveAs1->text(), QStringLiteral("Save &As..."));
    EXPECT_TRUE(form.N1->isSeparator());
    EXPECT_EQ(form.Exit1->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(form.Help1->actions(), QList<QAction*>{form.About1});
    EXPECT_EQ(form.About1->text(), QStringLiteral("&About..."));
    for (QAction* item : form.File1->actions() + form.Help1->actions())
        EXPECT_TRUE(item->shortcut().isEmpty());
}

TEST_F(MainWindow, AboutShowsTheSixLinesInAPlainBox) {
    TForm1& form = Form();
    BoxSeen about;
    // The answer has to be in place before the trigger: a modal box holds up the code that opens
    // it until someone closes it.
    ModalAnswers answers({PressOk(about)});
    form.About1->trigger();
    // The title, icon and text below mean something only if a box was really seen, so the test
    // ends here otherwise.
    ASSERT_TRUE(about.shown);
    EXPECT_EQ(answers.Unexpected(), 0);
    EXPECT_EQ(about.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_EQ(about.icon, QMessageBox::NoIcon);
    EXPECT_EQ(about.text, QStringLiteral("  Sonrel Wave Player 1.2  \n\nWritten by the Sonrel "
                                         "developers\n\nhttps://sonrel.example.org\n"
                                         "sonrel@example.org"));
    // The text itself parts its lines with carriage returns, while the box shows line feeds. Five
    // separators make six lines, two of them empty.
    const std::string text = AboutText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 5);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);
}

TEST_F(MainWindow, ClosingTheWindowEndsTheProgram) {
    // Any value but 0 would do: it has to differ from the exit code of a normal quit, or a program
    // that runs on would look like one that ended.
    constexpr int StillRunning = 7;
    TForm1& form = Form();
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(RunUntilQuitOr(StillRunning), 0);
}

TEST_F(MainWindow, StatusFieldsShowWhatTheyAreGiven) {
    TForm1& form = Form();
    form.SetPlayCaption("Stop");
    form.SetProgress(42);
    form.SetEntryText("/music/a.wav");
    form.SetLengthText("176400");
    form.SetNumberText("3");
    form.SetCountText("12");
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Stop"));
    EXPECT_EQ(form.ProgressBar1->value(), 42);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("/music/a.wav"));
    EXPECT_EQ(form.Edit3->text(), QStringLiteral("176400"));
    EXPECT_EQ(form.Edit4->text(), QStringLiteral("3"));
    EXPECT_EQ(form.Edit5->text(), QStringLiteral("12"));
    // An empty text has to replace the earlier path; a setter that skipped empty input would leave
    // the old entry on show.
    form.SetEntryText("");
    EXPECT_TRUE(form.Edit1->text().isEmpty());
}

TEST_F(MainWindow, PlaylistKeepsEachEntrysBytesInOrder) {
    TForm1& form = Form();
    // The entries cover the awkward cases: bytes that are not valid UTF-8, an empty name, and the
    // same path twice, which must stay two entries.
    const std::vector<std::string> entries = {"/music/b.wav", "/m\xff\xfe/x.wav", "",
                                              "/music/b.wav"};
    for (const std::string& entry : entries)
        form.Append(entry);
    ASSERT_EQ(form.Count(), 4);
    for (int i = 0; i < form.Count(); ++i)
        EXPECT_EQ(form.Entry(i), entries[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(form.ListBox1->item(0)->text(), QStringLiteral("/music/b.wav"));

    // Appending selects nothing; only the click on a row does.
    EXPECT_EQ(form.SelectedIndex(), -1);
    ClickRow(form.ListBox1, 2);
    EXPECT_EQ(form.SelectedIndex(), 2);
    // Deleting row 1 moves the later rows up by one, so the empty entry that stood at index 2 is
    // now found at index 1.
    form.Delete(1);
    EXPECT_EQ(form.Count(), 3);
    EXPECT_EQ(form.Entry(1), "");
    form.Clear();
    EXPECT_EQ(form.Count(), 0);
    EXPECT_EQ(form.SelectedIndex(), -1);
}

TEST_F(MainWindow, AFullPlaylistRefusesTheNextFileWithTheErrorBox) {
    MakeFile("next.wav");
    TForm1& form = Form();
    // Fills the list through Append directly, with names numbered from 0, so the last entry to fit
    // is number 32767.
    for (int i = 0; i < MaxPlaylistEntries; ++i)
        form.Append("/music/" + std::to_string(i) + ".wav");
    ASSERT_EQ(form.Count(), 32768);

    BoxSeen error;
    ModalAnswers answers({PressOk(error)});
    DoubleClickRow(form.FileListBox1, RowOf(form.FileListBox1, "next.wav"));
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.text, QStringLiteral("The playlist is full (32768 entries)."));
    // A refusal must leave the list as it was: the same count, and the last entry neither replaced
    // nor pushed out.
    EXPECT_EQ(form.Count(), 32768);
    EXPECT_EQ(form.Entry(32767), "/music/32767.wav");
    // Called directly, Append reports the full list by throwing instead of dropping the entry
    // quietly, so its callers have to expect the exception.
    EXPECT_THROW(form.Append("/music/x.wav"), std::runtime_error);
}

} // namespace
} // namespace sonrel::test
