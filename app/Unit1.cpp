/*
 * Builds the main window, ties its controls to handlers and serves as the view that Form works
 * through. A signal runs a handler under RunGuarded; the handler calls Form, its Transport or a
 * playlist or browser command, and results come back through the overrides that change the
 * widgets. ListBox1 holds the playlist itself. Changes to the playlist, the status fields or the
 * volume end in StatusChanged, which passes them to an outside observer such as Mpris. Controls
 * and sound output must exist before FormCreate makes the Form that uses them.
 */
#include "app/Unit1.h"

#include "app/Icon.h"
#include "app/MessageBoxes.h"
#include "playlist/PlaylistCommands.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>

namespace sonrel {

TForm1* Form1 = nullptr;

namespace {

// The controls are placed by fixed coordinates within this area: ListBox1, for one, ends at 336 +
// 249 = 585 across and 104 + 161 = 265 down. A change of size means placing them anew.
constexpr int ClientWidthPixels = 595;
constexpr int ClientHeightPixels = 282;

// Tells the application to end once the handler running now has returned.
void PostQuit() {
    // Queued also for a call made before the event loop starts: a direct exit() would have no
    // effect then, while the queued one waits for the loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// An empty optional means that the user cancelled; FileName is read only after the dialog was
// accepted.
std::optional<std::string> Confirmed(TFileDialog* dialog) {
    if (!dialog->Execute())
        return std::nullopt;
    return dialog->FileName;
}

QLineEdit* CreateEdit(QWidget* client, QRect geometry) {
    auto* edit = new QLineEdit(client);
    edit->setGeometry(geometry);
    return edit;
}

QPushButton* CreateButton(QWidget* client, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromUtf8(caption), client);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

// Leaves an unchanged field alone, so that repeated status updates do not disturb the cursor or a
// selection in it. The text arrives in the local 8-bit encoding.
void SetTextIfChanged(QLineEdit* edit, const std::string& text) {
    const QString shown = QString::fromLocal8Bit(text);
    if (edit->text() == shown)
        return;
    edit->setText(shown);
    edit->setCursorPosition(0); // a long path shows from its start
}

} // namespace

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
    // The bevel spans the whole client area, so it must let mouse events through to what lies
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A dark row above a light one makes the line look sunken.
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 1, width() - 1, 1);
}

// CustomizeWindowHint drops the default decorations, and the hints after it bring back only title,
// system menu and close button. Minimise and maximise stay out; the size is fixed anyway.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    Form1 = this;
    setWindowTitle(QString::fromUtf8(WindowCaption(false, false)));
    setWindowIcon(ApplicationIcon());
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidthPixels, ClientHeightPixels);
    setCentralWidget(client);
    CreateControls(client);
    // Made before BindHandlers, which sets callbacks on it, and before FormCreate, which hands it
    // to the Form.
    EnhWaveOut1 = std::make_unique<TEnhWaveOut>();
    // Two channels of 16 bits make 4 bytes a frame, so 44,100 frames a second come to 176,400
    // bytes.
    EnhWaveOut1->channels = 2;
    EnhWaveOut1->samples = 44100;
    EnhWaveOut1->SampleBits = 16;
    CreateMenu();
    OpenDialog1 = new TOpenDialog(this);
    SaveDialog1 = new TSaveDialog(this);
    SetTabOrder();
    BindHandlers();

    // The menu bar takes its height from the window, so it is added to leave the client area
    // whole. This needs the filled menu, hence its place after CreateMenu.
    setFixedSize(ClientWidthPixels, ClientHeightPixels + MainMenu1->sizeHint().height());
    CentreOnScreen();
    // Last, because the Form receives this window as its view and may use any control.
    FormCreate();
}

TForm1::~TForm1() {
    // Cleared only if it still points here, so the end of one window does not wipe the pointer to
    // another.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateControls(QWidget* client) {
    // Created first, so the controls that follow lie on top of it. All of them are children of
    // client, which deletes them.
    Bevel1 = new TBevel(client);
    Bevel1->setGeometry(0, 0, ClientWidthPixels, ClientHeightPixels);
    Button1 = CreateButton(client, "Play", {368, 16, 57, 21});
    FileListBox1 = new TFileListBox(client);
    FileListBox1->setGeometry(176, 16, 145, 249);
    ListBox1 = new TListBox(13, client);
    ListBox1->setGeometry(336, 104, 249, 161);
    DriveComboBox1 = new TDriveComboBox(client);
    DriveComboBox1->setGeometry(16, 16, 145, 19);
    DirectoryListBox1 = new TDirectoryListBox(client);
    DirectoryListBox1->setGeometry(16, 48, 145, 217);
    Edit1 = CreateEdit(client, {336, 72, 249, 21});
    Edit1->setReadOnly(true);
    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setGeometry(336, 48, 249, 13);
    // Matches the percentages given to SetProgress, which need no scaling.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Edit3 = CreateEdit(client, {520, 16, 65, 21});
    Edit4 = CreateEdit(client, {464, 16, 25, 21});
    Edit5 = CreateEdit(client, {488, 16, 25, 21});
    Button2 = CreateButton(client, "<<", {336, 16, 25, 21});
    Button3 = CreateButton(client, ">>", {432, 16, 25, 21});
}

void TForm1::CreateMenu() {
    MainMenu1 = menuBar();
    // The letter after & is the access key, as x in "E&xit". The actions do nothing until
    // BindHandlers connects them.
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    New1 = File1->addAction(QStringLiteral("&New"));
    Open1 = File1->addAction(QStringLiteral("&Open..."));
    SaveAs1 = File1->addAction(QStringLiteral("Save &As..."));
    N1 = File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About..."));
}

void TForm1::SetTabOrder() {
    // The progress bar takes no focus, so it has no stop of its own between Edit1 and Edit3.
    QWidget* const order[] = {Button1, FileListBox1, ListBox1, DriveComboBox1, DirectoryListBox1,
                              Edit1,   Edit3,        Edit4,    Edit5,          Button2,
                              Button3};
    // Each call links one pair, so the eleven controls need ten calls, made from first to last for
    // the chain to hold.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

template <typename Sender, typename Signal>
void TForm1::Bind(Sender* sender, Signal signal, void (TForm1::*handler)()) {
    // The lambda takes no arguments, so signals with and without parameters can share one kind of
    // handler. RunGuarded is there because an exception must not escape into Qt's signal delivery.
    // With this as context, the connection ends with the window.
    connect(sender, signal, this,
            [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
}

void TForm1::BindHandlers() {
    // OnDone and OnOutputChange reach through form_, which FormCreate makes later, so neither may
    // fire before the constructor is done.
    EnhWaveOut1->OnDone = [this](void*) { RunGuarded([this] { EnhWaveOut1Done(); }); };
    // A lost sound server is shown without a box: playback goes on once it is back.
    EnhWaveOut1->OnOutputChange = [this](void*) { form_->ShowCaption(); };
    // The window has no volume control to update; this is for observers, to whom Mpris announces
    // Volume.
    EnhWaveOut1->OnVolumeChange = [this](void*) { StatusChanged(); };
    Bind(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    Bind(DriveComboBox1, &TDriveComboBox::Change, &TForm1::DriveComboBox1Change);
    Bind(DirectoryListBox1, &TDirectoryListBox::Change, &TForm1::DirectoryListBox1Change);
    Bind(FileListBox1, &TListBox::DblClick, &TForm1::FileListBox1DblClick);
    Bind(ListBox1, &TListBox::DblClick, &TForm1::ListBox1DblClick);
    Bind(New1, &QAction::triggered, &TForm1::New1Click);
    Bind(Open1, &QAction::triggered, &TForm1::Open1Click);
    Bind(SaveAs1, &QAction::triggered, &TForm1::SaveAs1Click);
    Bind(About1, &QAction::triggered, &TForm1::About1Click);
    Bind(Exit1, &QAction::triggered, &TForm1::Exit1Click);
    Bind(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    Bind(Button3, &QPushButton::clicked, &TForm1::Button3Click);
}

void TForm1::CentreOnScreen() {
    // The available area leaves out panels and docks, and its x and y matter when the screen does
    // not start at 0, 0. On one 1920 wide, an outer width of 595 leaves (1920 - 595) / 2 = 662 on
    // the left.
    const QRect available = screen()->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(available.x() + (available.width() - outer.width()) / 2,
         available.y() + (available.height() - outer.height()) / 2);
}

void TForm1::showEvent(QShowEvent* event) {
    // The frame's size is known only once the window exists on the screen.
    if (!event->spontaneous() && !centred_) {
        // Done once, at the first show the program itself asks for. Later ones, such as Mpris's
        // Raise, leave the window where the user has moved it.
        CentreOnScreen();
        centred_ = true;
    }
    QMainWindow::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Guarded, so that an error while playback is wound up cannot keep the window from closing or
    // the application from ending.
    RunGuarded([this] { FormClose(); });
    event->accept();
    PostQuit();
}

// Playback starts idle: not playing, no entry being read.
void TForm1::FormCreate() {
    // State() and Playback() dereference form_, so they may be called only from here on.
    form_ = std::make_unique<Form>(*this, *EnhWaveOut1);
}

void TForm1::FormClose() {
    Playback().WindowClose();
}

void TForm1::EnhWaveOut1Done() {
    Playback().BlockDone();
}

void TForm1::Button1Click() {
    // PlayPause on the bus calls this handler directly, without RunGuarded, so that an exception
    // reaches Mpris::Run and the caller gets an error reply. Exit1Click serves Quit in the same
    // way.
    Playback().PlayOrStop();
}

void TForm1::DriveComboBox1Change() {
    FollowDrive(DriveComboBox1->Drives(), DirectoryListBox1->Folders());
}

void TForm1::DirectoryListBox1Change() {
    FollowFolder(DriveComboBox1->Drives(), DirectoryListBox1->Folders(), FileListBox1->Files());
}

void TForm1::FileListBox1DblClick() {
    // The same Append that OpenUri uses for a file named on the bus.
    Append(FileListBox1->FileName());
}

void TForm1::ListBox1DblClick() {
    RemoveSelected(*this, State());
}

void TForm1::New1Click() {
    ClearPlaylist(*this, State());
}

void TForm1::Open1Click() {
    form_->Open();
}

void TForm1::SaveAs1Click() {
    form_->SaveAs();
}

void TForm1::About1Click() {
    form_->About();
}

void TForm1::Exit1Click() {
    form_->Exit();
}

void TForm1::Button2Click() {
    Playback().SeekBack();
}

void TForm1::Button3Click() {
    Playback().SeekForward();
}

void TForm1::StatusChanged() {
    // Calling an empty std::function throws, hence the test; Mpris sets the callback and clears it
    // again when it goes. It may be raised many times within one handler, so an observer should
    // gather the calls, as Mpris does.
    if (OnStatusChange)
        OnStatusChange();
}

int TForm1::Count() const {
    return ListBox1->count();
}

std::string TForm1::Entry(int index) const {
    return ListBox1->BytesAt(index);
}

void TForm1::AddEntry(const std::string& entry) {
    ListBox1->AddEntry(entry, entry);
    StatusChanged();
}

void TForm1::Delete(int index) {
    // takeItem removes the row but leaves the item to the caller, so it is deleted here. The
    // notices come after that, so whoever reacts to them finds the shortened list.
    delete ListBox1->takeItem(index);
    Changed();
    StatusChanged();
}

void TForm1::Clear() {
    ListBox1->clear();
    Changed();
    StatusChanged();
}

int TForm1::SelectedIndex() const {
    return ListBox1->SelectedIndex();
}

void TForm1::SetPlayCaption(const std::string& caption) {
    const QString shown = QString::fromLocal8Bit(caption);
    if (Button1->text() != shown)
        Button1->setText(shown);
    // Raised even when the text stays the same, as in the other status setters: the playback state
    // or the point heard can change without altering the field.
    StatusChanged();
}

void TForm1::SetProgress(int percent) {
    if (ProgressBar1->value() != percent)
        ProgressBar1->setValue(percent);
    StatusChanged();
}

void TForm1::SetEntryText(const std::string& text) {
    SetTextIfChanged(Edit1, text);
    StatusChanged();
}

void TForm1::SetLengthText(const std::string& text) {
    SetTextIfChanged(Edit3, text);
    StatusChanged();
}

void TForm1::SetNumberText(const std::string& text) {
    SetTextIfChanged(Edit4, text);
    StatusChanged();
}

void TForm1::SetCountText(const std::string& text) {
    SetTextIfChanged(Edit5, text);
    StatusChanged();
}

void TForm1::SetCaption(const std::string& caption) {
    // No StatusChanged here, since none of the properties announced on the bus depends on the
    // title.
    setWindowTitle(QString::fromUtf8(caption));
}

std::optional<std::string> TForm1::ChooseListFileToOpen() {
    return Confirmed(OpenDialog1);
}

std::optional<std::string> TForm1::ChooseListFileToSave() {
    return Confirmed(SaveDialog1);
}

void TForm1::ShowMessage(const std::string& text) {
    // The qualified name is needed: a plain ShowMessage would find this method and not the
    // function that shows the box.
    sonrel::ShowMessage(QString::fromUtf8(text));
}

void TForm1::Quit() {
    PostQuit();
}

} // namespace sonrel
