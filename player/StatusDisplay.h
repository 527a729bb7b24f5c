#pragma once
// The fields that show what playback is reading; the main window implements it over its controls.

#include <string>

namespace sonrel {

class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    virtual void SetPlayCaption(const std::string& caption) = 0; // "Play" or "Stop"
    virtual void SetProgress(int percent) = 0;                   // 0..100
    virtual void SetEntryText(const std::string& text) = 0;      // Edit1
    virtual void SetLengthText(const std::string& text) = 0;     // Edit3
    virtual void SetNumberText(const std::string& text) = 0;     // Edit4
    virtual void SetCountText(const std::string& text) = 0;      // Edit5
    // The source's own format ("48000 Hz 24-bit mono"), for displays that show it.
    virtual void SetFormatText(const std::string& /*text*/) {}
};

} // namespace sonrel
