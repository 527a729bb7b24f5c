#pragma once
// The remote's routes: the page and the JSON API, as one table of small handlers over the player.
// Every request is checked here (who asks, the CSRF token of a change, the input) and answered in
// one shape, from the Host header on; the HTTP server only carries requests in and answers out.
// Handle runs on the server's thread and answers reads from the snapshot that Publish swaps in; a
// change it accepts comes back as a command, which the GUI thread runs a bounded piece at a time.

#include "remote/Access.h"
#include "remote/ListsFolder.h"
#include "remote/ServerNames.h"
#include "remote/Snapshot.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonrel {

class TEnhWaveOut;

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
    TEnhWaveOut& output; // its volume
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
    std::map<std::string, std::string> query{}; // the URL's arguments, each name's first value
};

struct Response;
// One piece of a change, run on the GUI thread: the answer once the change is done, or nothing
// when a further piece is due after the event loop's next turn.
using CommandStep = std::function<std::optional<Response>()>;

// Rows of a published playlist, sent after body without a copy and kept alive until sent.
struct SharedRows {
    std::shared_ptr<const PlaylistRows> owner;
    std::string_view bytes;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // a failed sign-in's answer waits this long
    bool events = false;                // a stream of status events follows body
    std::optional<SharedRows> rows{};   // after body, before tail
    std::string tail{};
    CommandStep command{}; // the change to make on the GUI thread, whose answer replaces this one

    std::string Text() const; // body, rows and tail
};

inline constexpr char SessionCookie[] = "sonrel_session";
inline constexpr std::size_t MaxBodyBytes = 4096;

class RemoteApi {
public:
    RemoteApi(RemotePlayer player, Access& access, ListsFolder lists,
              ServerNames names = ServerNames());

    // On the server's thread.
    Response Handle(const Request& request, Access::Clock::time_point now);
    // On the GUI thread: swaps in a snapshot of the player when it has changed since the last one,
    // and says whether the status has. The playlist's rows are built only when it has changed.
    bool Publish();
    std::shared_ptr<const Snapshot> Published() const { return snapshot_.load(); }
    // A failed sign-in's delayed answer has gone to peer. On the server's thread.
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
    Response SetVolume(const Request&, Access::Clock::time_point);
    Response New(const Request&, Access::Clock::time_point);
    Response Open(const Request&, Access::Clock::time_point);

    // Whether the request is for this server and, when it changes something, from its page.
    std::optional<Response> Misdirected(const Request& request) const;
    // Whether request may pass guard; otherwise the refusal.
    std::optional<Response> Refusal(const Request& request, Guard guard,
                                    Access::Clock::time_point now);
    // A refusal when the password given may not be tried now or is wrong (its answer delayed).
    std::optional<Response> PasswordRefusal(const Request& request, std::string_view given,
                                            Access::Clock::time_point now);
    // A change made on the GUI thread, answered with the status after it, or with the refusal it
    // returns; an exception it throws is a refusal too, shown with what it changed by then.
    Response Command(CommandStep change);
    Response TransportCommand(std::function<void()> command); // Play, Stop, a jump
    // Lets the front-end show what a change did.
    void ShowChange();
    // The answer to a change that is done: the status after it.
    Response Done();
    Response NewSession(const Request& request, Access::Clock::time_point now);
    // What /api/status answers: the caption's state and the entry being heard. GUI thread.
    std::string StatusJson() const;

    RemotePlayer player_;
    Access& access_;
    ListsFolder lists_;
    ServerNames names_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
};

Response JsonError(int status, const std::string& message);

} // namespace sonrel
