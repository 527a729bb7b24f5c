#pragma once
// A remote answer as the server completes it on the GUI thread: a change's pieces run one after
// another to its answer, and the snapshot that reads come from published after it.

#include "remote/RemoteApi.h"

namespace sonrel::test {

inline Response Completed(RemoteApi& api, Response response) {
    if (response.command) {
        std::optional<Response> answer;
        while (!(answer = response.command()))
            ;
        response = std::move(*answer);
    }
    api.Publish();
    return response;
}

} // namespace sonrel::test
