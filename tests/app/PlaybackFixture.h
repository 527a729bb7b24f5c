#pragma once
// A main window that plays into memory: the test decides when each block has played, counts the
// block-done events the window handles, and sees every byte the window sent to the device.

#include "platform/sound/MemorySink.h"
#include "tests/app/FormFixture.h"
#include "tests/player/ReaderFixtures.h"
#include "tests/support/EventLoop.h"
#include "tests/support/QueueWalk.h"

#include <QPushButton>
#include <ostream>

namespace sonrel::test {

// What the status fields and the Play/Stop button show.
struct Status {
    std::string caption, entry, length, number, count;
    int progress = 0;
    bool operator==(const Status&) const = default;
};

inline void PrintTo(const Status& s, std::ostream* out) {
    *out << "{caption \"" << s.caption << "\", entry \"" << s.entry << "\", length \"" << s.length
         << "\", number \"" << s.number << "\", count \"" << s.count << "\", progress "
         << s.progress << "}";
}

inline const Status IdleStatus{"Play", "", "", "", "", 0};

// `bytes` bytes of the entries played round and round, starting `offset` bytes into entry `index`.
inline std::string RoundFrom(const std::vector<std::string>& entries, std::size_t index,
                             std::size_t offset, std::size_t bytes) {
    std::string out = entries[index].substr(offset);
    for (std::size_t next = index + 1; out.size() < bytes; ++next)
        out += entries[next % entries.size()];
    out.resize(bytes);
    return out;
}

class PlaybackTest : public FormTest {
protected:
    // The window, its block-done events counted once its own handler has run.
    TForm1& Form() {
        TForm1& form = FormTest::Form();
        if (!countingDone_) {
            countingDone_ = true;
            form.EnhWaveOut1->OnDone = [this, handler = form.EnhWaveOut1->OnDone](void* sender) {
                handler(sender);
                ++doneEvents;
            };
        }
        return form;
    }

    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Lets the device finish `count` more blocks and waits until the window has handled each.
    void FinishBlocks(int count) {
        const int target = doneEvents + count;
        sink.CompleteBlocks(static_cast<std::size_t>(count));
        ASSERT_TRUE(ProcessEventsUntil([&] { return doneEvents >= target; }));
    }

    // The blocks the window has queued with the device and not had back, oldest first.
    std::vector<std::string> QueuedBlocks() { return test::QueuedBlocks(*Form().EnhWaveOut1); }

    Status Shown() {
        TForm1& form = Form();
        return {form.Button1->text().toStdString(), form.Edit1->text().toStdString(),
                form.Edit3->text().toStdString(),   form.Edit4->text().toStdString(),
                form.Edit5->text().toStdString(),   form.ProgressBar1->value()};
    }

    MemorySink sink;
    int doneEvents = 0;

private:
    bool countingDone_ = false;
};

} // namespace sonrel::test
