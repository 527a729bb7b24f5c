#pragma once
// The main window's class name and its controls' and menu items' identifiers, which the window's
// tests find them by.

namespace sonrel {

inline constexpr wchar_t MainWindowClass[] = L"SonrelMainWindow";

enum ControlId : int {
    IdButton1 = 101, // Play / Stop
    IdFileListBox1,
    IdListBox1,
    IdDriveComboBox1,
    IdDirectoryListBox1,
    IdEdit1,
    IdProgressBar1,
    IdEdit3,
    IdEdit4,
    IdEdit5,
    IdButton2, // <<
    IdButton3, // >>
    IdNew1 = 201,
    IdOpen1,
    IdSaveAs1,
    IdExit1,
    IdAbout1,
};

} // namespace sonrel
