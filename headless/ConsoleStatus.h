#pragma once
// The headless player's status display: one line each time the entry being read changes.

#include "player/StatusDisplay.h"

#include <ostream>
#include <string>

namespace sonrel {

class ConsoleStatus : public StatusDisplay {
public:
    explicit ConsoleStatus(std::ostream& out) : out_(out) {}

    // "NUMBER/COUNT  LENGTH bytes (SECONDS s)  [FORMAT  ]PATH", or "stopped", when that changed
    // since the last line; called after each transport command, once the fields are all set.
    void Report();

    void SetPlayCaption(const std::string&) override {}
    void SetProgress(int) override {}
    void SetEntryText(const std::string& text) override { entry_ = text; }
    void SetLengthText(const std::string& text) override { length_ = text; }
    void SetNumberText(const std::string& text) override { number_ = text; }
    void SetCountText(const std::string& text) override { count_ = text; }
    void SetFormatText(const std::string& text) override { format_ = text; }

private:
    std::ostream& out_;
    std::string entry_, length_, number_, count_, format_;
    std::string reported_;
};

} // namespace sonrel
