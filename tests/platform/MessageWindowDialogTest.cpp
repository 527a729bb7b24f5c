// The message window inside a modal dialog's own loop, which only the Qt side has.
#include "platform/window/MessageWindow.h"

#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace sonrel {
namespace {

using namespace std::chrono_literals;

constexpr UINT TestMessage = 0x0400;

TEST(MessageWindow, MessagesReachTheHandlerWhileAModalDialogRuns) {
    QDialog dialog;
    bool closedByMessage = false;
    const HWND window = AllocateHWnd([&](TMessage&) {
        closedByMessage = true;
        dialog.accept();
    });
    std::thread poster;
    QTimer::singleShot(
        0, &dialog, [&] { poster = std::thread([&] { PostMessage(window, TestMessage, 0, 0); }); });
    QTimer::singleShot(10s, &dialog, &QDialog::reject); // a failing run still ends
    const int result = dialog.exec();
    poster.join();
    DeallocateHWnd(window);
    EXPECT_TRUE(closedByMessage);
    EXPECT_EQ(result, QDialog::Accepted);
}

} // namespace
} // namespace sonrel
