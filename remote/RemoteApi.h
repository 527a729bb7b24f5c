#pragma once
// The remote's routes: the page and the JSON API, as one table of small handlers over the player.
// Every request is checked here (who asks, the CSRF token of a change, the input) and answered in
// one shape, from the Host header on; the HTTP server only carries requests in and answers out.
// Runs on the GUI thread.

#include "remote/Access.h"
#include "remote/ListsFolder.h"
#include "remote/ServerNames.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sonrel {

class PlaybackState;
class Playlist;
class Transport;

// The player the remote steers, as the window's buttons and menu steer it: the same owner of the
// playback state, the same commands. commandDone lets a front-end show what a command changed;
// transportCommand hears of each Play, Stop and jump first, as the window's buttons tell --play's
// wait that the user has taken over.
struct RemotePlayer {
    PlaybackState& state;
    Transport& transport;
    Playlist& playlist;
    std::function<void()> commandDone;
    std::function<void()> transportCommand;
};

struct Request {
    std::string method;
    std::string path;
    std::string peer;          // the caller's address
    std::string authorization; // the Authorization header
    std::string csrf;          // the X-CSRF-Token header
    std::string session;       // the session cookie
    std::string body;
    std::string host;        // the Host header
    std::string origin;      // the Origin header
    std::string contentType; // the Content-Type header
    std::string local;       // the numeric address the connection arrived at
    std::uint16_t localPort = 0;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // a failed sign-in's answer waits this long
    bool events = false;                // a stream of status events follows body
};

inline constexpr char SessionCookie[] = "sonrel_session";
inline constexpr std::size_t MaxBodyBytes = 4096;

class RemoteApi {
public:
    RemoteApi(RemotePlayer player, Access& access, ListsFolder lists,
              ServerNames names = ServerNames());

    Response Handle(const Request& request, Access::Clock::time_point now);
    // What /api/status answers: the caption's state and the entry being heard.
    std::string StatusJson() const;
    std::string PlaylistJson() const;
    // A failed sign-in's delayed answer has gone to peer.
    void FailureAnswered(const std::string& peer) { access_.FailureAnswered(peer); }

private:
    enum class Guard { Open, SignedIn, Change };
    struct Route {
        Guard guard;
        Response (RemoteApi::*handle)(const Request&, Access::Clock::time_point);
    };

    Response Page(const Request&, Access::Clock::time_point);
    Response SessionInfo(const Request&, Access::Clock::time_point);
    Response SignIn(const Request&, Access::Clock::time_point);
    Response Status(const Request&, Access::Clock::time_point);
    Response Events(const Request&, Access::Clock::time_point);
    Response PlaylistRoute(const Request&, Access::Clock::time_point);
    Response Lists(const Request&, Access::Clock::time_point);
    Response Play(const Request&, Access::Clock::time_point);
    Response Stop(const Request&, Access::Clock::time_point);
    Response Seek(const Request&, Access::Clock::time_point);
    Response Remove(const Request&, Access::Clock::time_point);
    Response New(const Request&, Access::Clock::time_point);
    Response Open(const Request&, Access::Clock::time_point);

    // Whether the request is for this server and, when it changes something, from its page.
    std::optional<Response> Misdirected(const Request& request) const;
    // Whether request may pass guard; otherwise the refusal.
    std::optional<Response> Refusal(const Request& request, Guard guard,
                                    Access::Clock::time_point now);
    // A refusal when the password given may not be tried now or is wrong (its answer delayed).
    std::optional<Response> WrongPassword(const Request& request, std::string_view given,
                                          Access::Clock::time_point now);
    Response Command(const std::function<void()>& command);
    Response TransportCommand(const std::function<void()>& command); // Play, Stop, a jump
    Response NewSession(const Request& request, Access::Clock::time_point now);

    RemotePlayer player_;
    Access& access_;
    ListsFolder lists_;
    ServerNames names_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
};

Response JsonError(int status, const std::string& message);

} // namespace sonrel
