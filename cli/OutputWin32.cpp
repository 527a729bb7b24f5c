// Output.h on Windows: the system's own wave output plays everything, so there is no output to
// name and no sink to make.
#include "cli/Output.h"

namespace sonrel {

std::optional<OutputChoice> ParseOutput(std::string_view /*text*/, std::string& problem) {
    problem = "on Windows the sound goes to the system's own output, which needs no --output";
    return std::nullopt;
}

std::string DescribeOutput(const OutputChoice& /*output*/) {
    return "the system's sound output";
}

std::string OutputProblem(const OutputChoice& /*output*/) {
    return {};
}

WaveSinkFactory OutputSinkFactory(const OutputChoice& /*output*/, bool /*given*/) {
    return {};
}

} // namespace sonrel
