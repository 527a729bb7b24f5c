/*
 * Carries text between the program and the system's wide calls: Utf16 prepares arguments, Utf8
 * brings results back, and SystemErrorText words an error code by way of Utf8. Both converters
 * call the system twice, first for the length and then to fill a string of that size. No state is
 * kept between calls.
 */
#pragma once
// Windows only: the core's strings are UTF-8, the system's calls take UTF-16.

#include <string>
#include <windows.h>

namespace sonrel {

inline std::wstring Utf16(const std::string& text) {
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

inline std::string Utf8(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          length, nullptr, nullptr);
    return text;
}

// The system's words for an error code from GetLastError, without the trailing line end.
inline std::string SystemErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; it must be released with LocalFree once copied.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // Takes off the closing full stop as well as the line end, so the text can stand inside a
    // longer message.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "Error " + std::to_string(error) : Utf8(text);
}

} // namespace sonrel
