/*
 * Renders a playlist once as a single string of JSON rows and keeps the offset where each row
 * starts, so that a range can later be handed out as a slice. The constructor passes each entry
 * and its file name through JsonString; Rows then only does arithmetic on the offsets. The views
 * Rows returns point into the object's own string and last no longer than the object.
 */
#include "remote/Snapshot.h"

#include "platform/files/Paths.h"

#include <QString>
#include <algorithm>
#include <cstdio>

namespace sonrel {

std::string JsonString(const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char byte) {
        return static_cast<unsigned char>(byte) < 0x80;
    });
    // ASCII is already valid UTF-8, so it is wrapped without a copy while text is alive; other
    // text goes through QString.
    const QByteArray utf8 =
        ascii ? QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()))
              : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    std::string json;
    json.reserve(static_cast<std::size_t>(utf8.size()) + 2);
    json += '"';
    for (const char byte : utf8) {
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += byte;
        } else if (code < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            json += escaped;
        } else {
            json += byte;
        }
    }
    json += '"';
    return json;
}

PlaylistRows::PlaylistRows(const Playlist& playlist) : revision_(playlist.Revision()) {
    const int count = playlist.Count();
    starts_.reserve(static_cast<std::size_t>(count) + 1);
    for (int index = 0; index < count; ++index) {
        const std::string entry = playlist.Entry(index);
        starts_.push_back(json_.size());
        json_ += R"({"entry":)" + JsonString(entry) + R"(,"title":)" +
                 JsonString(ExtractFileName(entry)) + "},";
    }
    // The closing offset ends the last row, and makes Count() 0 for an empty playlist.
    starts_.push_back(json_.size());
}

std::string_view PlaylistRows::Rows(int from, int count) const {
    const int first = std::clamp(from, 0, Count());
    // Clamping count to the rows left avoids adding it to from, which could overflow: of 3 rows,
    // Rows(2, 5) gives only row 2.
    const int end = first + std::clamp(count, 0, Count() - first);
    // An empty range must leave here, or the length below would wrap round to a huge number.
    if (end == first)
        return {};
    const std::size_t begin = starts_[static_cast<std::size_t>(first)];
    // Without the last row's comma.
    return std::string_view(json_).substr(begin,
                                          starts_[static_cast<std::size_t>(end)] - begin - 1);
}

} // namespace sonrel
