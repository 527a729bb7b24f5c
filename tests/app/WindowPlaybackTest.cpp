// Playback through the window's own controls: Play/Stop, the device's block-done events, the seek
// buttons, closing the window, Exit and a modal box, with the device playing into memory.
#include "tests/app/ModalAnswers.h"
#include "tests/app/PlaybackFixture.h"

#include <QAbstractButton>
#include <QDeadlineTimer>

namespace sonrel::test {
namespace {

using WindowPlayback = PlaybackTest;

// The script of answers is empty, so a box of any kind would be counted as unexpected.
TEST_F(WindowPlayback, PlayWithAnEmptyPlaylistChangesNothing) {
    TForm1& form = Form();
    ModalAnswers answers({});
    Click(form.Button1);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(Shown(), IdleStatus);
    EXPECT_TRUE(sink.Calls().empty()) << "the device is not opened";
    EXPECT_EQ(answers.Unexpected(), 0);
}

// Follows one run from Play through four done events to Stop and a second Play. The three entries
// make a round of 900,000 bytes, and the six blocks filled take 1,058,400, so the last one runs
// from the end of c into a again.
TEST_F(WindowPlayback, PlayQueuesTwoBlocksAndEachBlockDoneRefillsOneAndShowsTheReading) {
    const std::string a = Samples(500000, 1);
    const std::string b = Samples(100000, 2);
    const std::string c = Samples(300000, 3);
    const std::string pathA = WriteWav("a.wav", a);
    const std::string pathB = WriteWav("b.wav", b);
    const std::string pathC = WriteWav("c.wav", c);
    TForm1& form = Form();
    for (const std::string& path : {pathA, pathB, pathC})
        form.Append(path);
    const std::string stream = Cycle({a, b, c}, 6 * BufferSize);

    // Both fills happen inside the click, before any event is processed, so the queue can be read
    // straight away.
    Click(form.Button1);
    EXPECT_TRUE(form.State().Playing());
    std::vector<std::string> blocks = QueuedBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(SameBytes(blocks[0], stream.substr(0, BufferSize)));
    EXPECT_TRUE(SameBytes(blocks[1], stream.substr(BufferSize, BufferSize)));
    // Two blocks, 352,800 bytes, have been read by now, but the fields show the state after the
    // first fill. The bar is a percentage: bytes read divided by a hundredth of the entry's
    // length.
    EXPECT_EQ(Shown(), (Status{"Stop", pathA, "500000", "1", "3", 35})); // 176,400 div 5,000

    // Each done shows what the fill before it left, then queues the next second of the stream.
    const Status afterDone[] = {
        {"Stop", pathA, "500000", "1", "3", 70}, // 352,800 div 5,000
        {"Stop", pathB, "100000", "2", "3", 29}, // a ended; 29,200 bytes of b
        {"Stop", pathC, "300000", "3", "3", 35}, // 105,600 div 3,000
        {"Stop", pathC, "300000", "3", "3", 94}, // 282,000 div 3,000
    };
    // Done number done + 1 frees the oldest block and queues the one at index done + 2 of the
    // stream. The first pass expects bytes from 352,800 on; the last expects the sixth block,
    // which ends exactly where stream does.
    for (std::size_t done = 0; done < std::size(afterDone); ++done) {
        FinishBlocks(1);
        blocks = QueuedBlocks();
        ASSERT_EQ(blocks.size(), 2u) << "after done " << done + 1;
        EXPECT_TRUE(SameBytes(blocks[1], stream.substr((done + 2) * BufferSize, BufferSize)))
            << "after done " << done + 1;
        EXPECT_EQ(Shown(), afterDone[done]) << "after done " << done + 1;
    }
    // After four dones the fifth block is playing and the sixth is still waiting, so the device
    // has been given five blocks of data.
    ASSERT_TRUE(sink.WaitForBlocksStarted(5));
    EXPECT_TRUE(SameBytes(sink.Bytes(), stream.substr(0, 5 * BufferSize)));

    // Stop takes effect within the click: the state, the fields, the device and the source file
    // are all checked before another event runs.
    Click(form.Button1);
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(Shown(), IdleStatus);
    EXPECT_FALSE(form.EnhWaveOut1->Opened());
    EXPECT_FALSE(form.State().SourceFile().IsOpen());
    // The reset hands both blocks back; their done events find playback stopped.
    const int doneBefore = doneEvents;
    // The handler must cope with done events that arrive after Stop without refilling or touching
    // the fields.
    ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents >= doneBefore + 2; }));
    // Leaves time for a refill queued by mistake to show up before the queue and the write count
    // are checked.
    ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(QueuedBlocks().empty());
    // Still five: the sixth block was queued but never reached the device.
    EXPECT_EQ(sink.CallCount("write"), 5u);
    EXPECT_EQ(Shown(), IdleStatus);

    Click(form.Button1);
    blocks = QueuedBlocks();
    ASSERT_EQ(blocks.size(), 2u) << "the next Play starts again at the first entry";
    EXPECT_TRUE(SameBytes(blocks[0], stream.substr(0, BufferSize)));
    EXPECT_EQ(Shown(), (Status{"Stop", pathA, "500000", "1", "3", 35}));
}

// The failed open must leave no half-started playback behind, and a later Play must work without a
// restart of the window.
TEST_F(WindowPlayback, ADeviceThatCannotBeOpenedShowsTheErrorBoxAndStaysIdle) {
    const std::string path = WriteWav("a.wav", Samples(300000, 4));
    TForm1& form = Form();
    form.Append(path);
    sink.RefuseOpens(MMSYSERR_NODRIVER, "Connection refused");

    BoxSeen error;
    // The answers are set up before the click because the box opens inside it, and the click
    // doesn't return until the box is closed.
    ModalAnswers answers({PressOk(error)});
    Click(form.Button1);
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.title, QStringLiteral("Sonrel Wave Player"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.text, QStringLiteral("Cannot open the sound device: Connection refused."));
    EXPECT_FALSE(form.State().Playing());
    EXPECT_EQ(form.State().CurrentIndex(), -1);
    EXPECT_EQ(Shown(), IdleStatus);
    EXPECT_FALSE(form.EnhWaveOut1->Opened());
    EXPECT_TRUE(QueuedBlocks().empty());

    // MMSYSERR_NOERROR lifts the refusal, so the same window can try again.
    sink.RefuseOpens(MMSYSERR_NOERROR, "");
    Click(form.Button1);
    EXPECT_TRUE(form.State().Playing()) << "a device that comes back plays";
    EXPECT_EQ(QueuedBlocks().size(), 2u);
    EXPECT_EQ(answers.Unexpected(), 0);
}

// A seek moves the reading position, not the sound already queued. The entry is long enough that
// neither seek nor the block read after it reaches an end, so clamping and wrapping play no part.
TEST_F(WindowPlayback, SeekButtonsMoveWhereTheNextBlockIsRead) {
    const std::string a = Samples(2000000, 5);
    const std::string path = WriteWav("long.wav", a);
    TForm1& form = Form();
    form.Append(path);
    Click(form.Button1);

    // Counted from what has been read, not from what has been heard: the two queued blocks are
    // already behind this position. SeekStep is 882,000 bytes, so reading moves to 1,234,800.
    Click(form.Button3); // read so far: 352,800
    EXPECT_EQ(form.State().SourcePosition(), 352800 + SeekStep);
    // One done makes the window fill one block, the newest in the queue, and that is the first to
    // come from the new position.
    FinishBlocks(1);
    EXPECT_TRUE(SameBytes(QueuedBlocks().back(), a.substr(352800 + SeekStep, BufferSize)));

    // The refill took 176,400 bytes from 1,234,800, hence 1,411,200; stepping back gives 529,200.
    Click(form.Button2); // read so far: 1,411,200
    EXPECT_EQ(form.State().SourcePosition(), 1411200 - SeekStep);
    FinishBlocks(1);
    EXPECT_TRUE(SameBytes(QueuedBlocks().back(), a.substr(1411200 - SeekStep, BufferSize)));
    EXPECT_EQ(sink.CallCount("flush"), 0u) << "a seek never touches the device";
}

// Closing must do the work of Stop on the device and also end the event loop, but without
// resetting the fields.
TEST_F(WindowPlayback, ClosingTheWindowWhilePlayingStopsTheDeviceAndEndsTheProgram) {
    // Returned if nothing ends the loop; it only has to differ from 0, the exit code of a normal
    // end.
    constexpr int StillRunning = 7;
    const std::string path = WriteWav("a.wav", Samples(300000, 6));
    TForm1& form = Form();
    form.Append(path);
    Click(form.Button1);
    const Status playing = Shown();

    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.State().Playing());
    EXPECT_FALSE(form.EnhWaveOut1->Opened());
    EXPECT_FALSE(form.State().SourceFile().IsOpen());
    // Just the last two calls are compared, since those before them depend on how far playback
    // got. The flush has to come first, to give back the queued blocks before the device is
    // closed.
    const std::vector<std::string> calls = sink.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "flush");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(Shown(), playing) << "the fields are left as they stood";
    EXPECT_EQ(RunUntilQuitOr(StillRunning), 0);
    // The loop above has handled the done events of the returned blocks; they must not have queued
    // new ones or opened the device again.
    EXPECT_TRUE(QueuedBlocks().empty());
    EXPECT_EQ(sink.CallCount("open"), 1u);
}

TEST_F(WindowPlayback, ExitIsIgnoredWhilePlayingAndEndsTheProgramOnceStopped) {
    constexpr int StillRunning = 7;
    const std::string path = WriteWav("a.wav", Samples(300000, 7));
    TForm1& form = Form();
    form.Append(path);
    Click(form.Button1);

    form.Exit1->trigger();
    // Getting the fallback value back shows that the loop ran without being ended.
    EXPECT_EQ(RunUntilQuitOr(StillRunning), StillRunning);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.State().Playing());

    // The same menu action is tried again once stopped, so playback is the only difference between
    // the two outcomes.
    Click(form.Button1);
    form.Exit1->trigger();
    EXPECT_EQ(RunUntilQuitOr(StillRunning), 0);
}

// The About box runs its own event loop inside trigger(). Timers play the device and close the box
// from within that loop, so the test needs no second thread.
TEST_F(WindowPlayback, RefillsGoOnWhileAModalBoxIsOpen) {
    constexpr int DonesWhileOpen = 5;
    const std::string a = Samples(300000, 8);
    const std::string b = Samples(100000, 9);
    const std::string pathA = WriteWav("a.wav", a);
    const std::string pathB = WriteWav("b.wav", b);
    TForm1& form = Form();
    form.Append(pathA);
    form.Append(pathB);
    Click(form.Button1);

    // The device plays a block every 10 ms, whatever loop the GUI thread is in.
    QTimer device;
    QObject::connect(&device, &QTimer::timeout, [this] { sink.CompleteBlocks(1); });
    device.start(10);
    // Stays at -1 until the box is first seen, which lets the end of the test tell a box that
    // never opened from one with few refills.
    int doneAtOpen = -1;
    std::size_t queuedWhileOpen = 0;
    // Should the refills stall, the box is still closed after ten seconds; otherwise trigger()
    // would never return and the test would hang.
    const QDeadlineTimer giveUp(std::chrono::seconds(10));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        if (doneAtOpen < 0)
            doneAtOpen = doneEvents;
        if (doneEvents >= doneAtOpen + DonesWhileOpen || giveUp.hasExpired()) {
            // Sampled before the box closes, because the queue has to be full while the nested
            // loop is running.
            queuedWhileOpen = QueuedBlocks().size();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(5);
    form.About1->trigger(); // returns when the box has closed
    // Stopped before the bytes are read, so the device timer can't finish another block during the
    // checks.
    device.stop();
    watch.stop();

    ASSERT_GE(doneAtOpen, 0) << "the About box was never seen";
    EXPECT_GE(doneEvents, doneAtOpen + DonesWhileOpen);
    EXPECT_EQ(queuedWhileOpen, 2u);
    EXPECT_TRUE(form.State().Playing());
    const std::string played = sink.Bytes();
    // Five blocks are 882,000 bytes, more than two rounds of the 400,000 in both entries, so the
    // comparison below covers several changes of entry.
    EXPECT_GE(played.size(), std::size_t{DonesWhileOpen} * BufferSize);
    // How many blocks were played depends on timing, so the expected stream is made as long as
    // what came out.
    EXPECT_TRUE(SameBytes(played, Cycle({a, b}, played.size())));
}

} // namespace
} // namespace sonrel::test
