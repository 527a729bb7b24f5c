#pragma once
// A whole decimal number within bounds, as the command line takes one: its digits and nothing else.

#include <charconv>
#include <optional>
#include <string_view>

namespace sonrel {

template <typename Number>
std::optional<Number> WholeNumber(std::string_view text, Number min, Number max) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

} // namespace sonrel
