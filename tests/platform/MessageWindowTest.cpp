/*
 * Checks the window handles that carry messages to a handler on the GUI thread. Posted messages
 * wait until the test runs the event loop, while sent ones call the handler before returning.
 * RecordingWindow stores what arrives, so a test posts, pumps events and then compares. Destroying
 * a window must drop what is still queued for it, even when its own handler does so.
 */
#include "platform/window/MessageWindow.h"

#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace sonrel {
namespace {

using test::ProcessEventsFor;
using test::ProcessEventsUntil;
using namespace std::chrono_literals;

constexpr UINT TestMessage = 0x0400;
const std::thread::id GuiThread = std::this_thread::get_id(); // the tests run on the GUI thread

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool onGuiThread;
};

// A window that keeps every message it gets, destroyed with the test.
class RecordingWindow {
public:
    RecordingWindow()
        : window_(AllocateHWnd([this](TMessage& message) {
              received_.push_back({message.Msg, message.WParam, message.LParam,
                                   std::this_thread::get_id() == GuiThread});
              // Doubling wParam gives each sent message an answer that can be told from the
              // default 0.
              message.Result = static_cast<LRESULT>(message.WParam) * 2;
          })) {}
    ~RecordingWindow() { DeallocateHWnd(window_); }

    HWND Handle() const { return window_; }
    const std::vector<Received>& Messages() const { return received_; }

private:
    // Declared before window_, so the vector exists before the window whose handler writes to it.
    std::vector<Received> received_;
    HWND window_;
};

TEST(MessageWindow, MessagesPostedFromAnotherThreadRunOnTheGuiThreadInOrder) {
    RecordingWindow window;
    constexpr int Count = 200;
    std::thread poster([&] {
        for (int i = 0; i < Count; ++i)
            EXPECT_TRUE(PostMessage(window.Handle(), TestMessage + i % 3, i, -i));
    });
    // The GUI thread is blocked here and handles no events, so posting all 200 messages must
    // succeed without waiting for the handler.
    poster.join();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.Messages().size() == Count; }));
    for (int i = 0; i < Count; ++i) {
        const Received& got = window.Messages()[i];
        EXPECT_EQ(got.msg, TestMessage + i % 3);
        EXPECT_EQ(got.wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(got.lParam, -i);
        EXPECT_TRUE(got.onGuiThread);
    }
}

TEST(MessageWindow, DestroyingAWindowDropsTheMessagesStillOnTheirWay) {
    auto window = std::make_unique<RecordingWindow>();
    const HWND handle = window->Handle();
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            PostMessage(handle, TestMessage, i, 0);
    });
    poster.join();
    window.reset(); // the recording would be freed memory if any of the ten got through
    RecordingWindow other;
    // This message is posted after the ten, so once it has arrived they would have arrived as
    // well.
    PostMessage(other.Handle(), TestMessage, 1, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return other.Messages().size() == 1; }));

    EXPECT_FALSE(PostMessage(handle, TestMessage, 0, 0));
    EXPECT_NE(other.Handle(), handle) << "handles are never reused";
}

TEST(MessageWindow, AHandlerMayDestroyItsOwnWindowAndMakeAnother) {
    int handled = 0;
    HWND made{};
    HWND self{};
    // self is captured by reference because the handle is assigned only after the handler has been
    // built.
    self = AllocateHWnd([&](TMessage&) {
        ++handled;
        DeallocateHWnd(self);
        made = AllocateHWnd([](TMessage&) {});
    });
    for (int i = 0; i < 3; ++i)
        PostMessage(self, TestMessage, i, 0);
    // Nothing signals that a message was dropped, so the test waits a fixed time; the second and
    // third messages would raise handled above 1.
    ProcessEventsFor(100ms);
    EXPECT_EQ(handled, 1);
    EXPECT_NE(made, HWND{});
    EXPECT_TRUE(PostMessage(made, TestMessage, 0, 0));
    DeallocateHWnd(made);
}

TEST(MessageWindow, SendMessageReturnsTheHandlersResultAtOnce) {
    RecordingWindow window;
    // No event loop runs here: the handler is called directly and returns 21 * 2 = 42.
    EXPECT_EQ(SendMessage(window.Handle(), TestMessage, 21, 0), 42);
    ASSERT_EQ(window.Messages().size(), 1u);
    EXPECT_TRUE(window.Messages()[0].onGuiThread);
    // Without a window there is no handler to ask, and the result is 0.
    EXPECT_EQ(SendMessage(HWND{}, TestMessage, 21, 0), 0);
    EXPECT_EQ(DefWindowProc(window.Handle(), TestMessage, 21, 7), 0);
}

} // namespace
} // namespace sonrel
