/*
 * Decides what each request to the remote gets. Handle passes a request through the Host, Origin
 * and body-type checks, the route table and the route's guard before a handler sees it. Reads of
 * the player are built from the snapshot that Publish stored last, so the server's thread does not
 * touch the live player. A handler that changes the player only checks its input's shape and
 * returns a closure; the playlist, transport and output are reached when the GUI thread runs that
 * closure. Refusals share one form, a status with a JSON error message.
 */
#include "remote/RemoteApi.h"

#include "audio/EnhWave.h"
#include "platform/files/Paths.h"
#include "player/PlaybackState.h"
#include "player/Playlist.h"
#include "player/Transport.h"
#include "playlist/PlaylistCommands.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace sonrel {

namespace {

using Clock = Access::Clock;

// Only what the page itself brings: no inline script or style, no other origin, no framing.
constexpr char PagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A file of the page in the program's Qt resources, which is what the ":/" at the start of a path
// means. Both pointers refer to string literals, so nothing here owns or frees them.
struct PageFile {
    const char* resource;
    const char* contentType;
};
// The keys are request paths. The constructor registers a GET route for each and Page looks the
// file up by the same path, so an entry added here is served without another change, provided that
// the resource is built into the program.
const std::map<std::string, PageFile> PageFiles = {
    {"/", {":/remote/index.html", "text/html; charset=utf-8"}},
    {"/app.js", {":/remote/app.js", "text/javascript; charset=utf-8"}},
    {"/style.css", {":/remote/style.css", "text/css; charset=utf-8"}},
};

// Passes the size along, so a zero byte inside the text does not cut it short. Bytes that are not
// valid UTF-8 become replacement characters, so such a name does not come back from JSON as it
// was.
QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The last braces are the empty headers; the fields after them keep their defaults, so the answer
// has no delay, rows or command.
Response Json(const QJsonObject& object, int status = 200) {
    return {status,
            "application/json",
            QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(),
            {}};
}

// The body of a change, which is a JSON object or nothing.
std::optional<QJsonObject> BodyObject(const Request& request) {
    // A missing body reads as an object without fields, so a handler meets it as a missing value
    // and needs no separate case for it.
    if (request.body.empty())
        return QJsonObject{};
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    // Valid JSON is not enough: an array such as [1] parses without error and is still turned
    // down, because the handlers look fields up by name.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// message with each mention of path replaced by name: the folder's own path is none of a
// caller's business.
std::string NamedBy(std::string message, const std::string& path, const std::string& name) {
    // The search goes on behind the inserted name, so a name that itself contains path is not
    // replaced again without end. With path "/l/a.lst" and name "a.lst", "cannot read /l/a.lst"
    // becomes "cannot read a.lst". path must not be empty, since an empty text is found at every
    // position.
    for (auto at = message.find(path); at != std::string::npos;
         at = message.find(path, at + name.size()))
        message.replace(at, path.size(), name);
    return message;
}

// BufferSize counts the bytes of one second, so the divisor is the frames in a second. With
// whole-number sizes the first division drops a partial frame: were a frame 4 bytes and a second
// 176400, 88203 bytes would give 22050 frames over 44100, which is 0.5.
double Seconds(std::int64_t bytes) {
    return static_cast<double>(bytes / FrameSize) / (BufferSize / FrameSize);
}

// The URL's argument name as a whole number up to the playlist's limit; fallback when not given.
std::optional<int> PlaylistArgument(const Request& request, const std::string& name, int fallback) {
    // Only an absent argument takes the fallback. One that is present but empty, as in "?from=",
    // is refused below.
    const auto found = request.query.find(name);
    if (found == request.query.end())
        return fallback;
    const std::string& text = found->second;
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not fit, so "12x" leaves stop before the x and fails the comparison with end. A number too
    // large for int comes back as an error, not as a wrapped value.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0 ||
        value > MaxPlaylistEntries)
        return std::nullopt;
    return value;
}

} // namespace

// Copies the rows into one string with the rest. The server sends the same three parts in this
// order without joining them.
std::string Response::Text() const {
    return body + (rows ? std::string(rows->bytes) : std::string()) + tail;
}

Response JsonError(int status, const std::string& message) {
    return Json({{QStringLiteral("error"), Text(message)}}, status);
}

// Fills the route table once; Handle only reads it afterwards. Publish reads the live player, so
// the object has to be made on the GUI thread.
RemoteApi::RemoteApi(RemotePlayer player, Access& access, ListsFolder lists, ServerNames names)
    : player_(std::move(player)), access_(access), lists_(std::move(lists)),
      names_(std::move(names)) {
    for (const auto& [path, file] : PageFiles)
        routes_[{"GET", path}] = {Guard::Open, &RemoteApi::Page};
    // The session and sign-in routes are open because a caller has no session before using them;
    // they do their own password check.
    routes_[{"GET", "/api/session"}] = {Guard::Open, &RemoteApi::SessionInfo};
    routes_[{"POST", "/api/login"}] = {Guard::Open, &RemoteApi::SignIn};
    routes_[{"GET", "/api/status"}] = {Guard::SignedIn, &RemoteApi::Status};
    routes_[{"GET", "/api/events"}] = {Guard::SignedIn, &RemoteApi::Events};
    routes_[{"GET", "/api/playlist"}] = {Guard::SignedIn, &RemoteApi::PlaylistRoute};
    routes_[{"GET", "/api/lists"}] = {Guard::SignedIn, &RemoteApi::Lists};
    // A change needs both POST and Guard::Change: Misdirected checks origin and body type by the
    // method, while Refusal asks for the CSRF token by the guard. A new route with only one of the
    // two would skip the other's checks.
    routes_[{"POST", "/api/play"}] = {Guard::Change, &RemoteApi::Play};
    routes_[{"POST", "/api/stop"}] = {Guard::Change, &RemoteApi::Stop};
    routes_[{"POST", "/api/seek"}] = {Guard::Change, &RemoteApi::Seek};
    routes_[{"POST", "/api/remove"}] = {Guard::Change, &RemoteApi::Remove};
    routes_[{"POST", "/api/volume"}] = {Guard::Change, &RemoteApi::SetVolume};
    routes_[{"POST", "/api/new"}] = {Guard::Change, &RemoteApi::New};
    routes_[{"POST", "/api/open"}] = {Guard::Change, &RemoteApi::Open};
    // The first snapshot has to exist before a request comes, since Status and PlaylistRoute use
    // what Published returns without a null check.
    Publish();
}

// The order matters: a request meant for another host is turned away before its path is looked at,
// and a handler runs only once the guard has let the request through.
Response RemoteApi::Handle(const Request& request, Clock::time_point now) {
    if (auto misdirected = Misdirected(request))
        return *misdirected;
    const auto route = routes_.find({request.method, request.path});
    if (route == routes_.end()) {
        // Tells a wrong method from an unknown path by collecting the methods that the path does
        // have. GET on /api/play finds "POST" and gets 405 with Allow: POST; a path without any
        // method gets 404.
        std::string allowed;
        for (const auto& [key, unused] : routes_)
            if (key.second == request.path)
                allowed += (allowed.empty() ? "" : ", ") + key.first;
        if (allowed.empty())
            return JsonError(404, "No such page: " + request.path);
        Response refused = JsonError(405, "Use " + allowed + " for " + request.path);
        refused.headers.emplace_back("Allow", allowed);
        return refused;
    }
    if (auto refusal = Refusal(request, route->second.guard, now))
        return *refusal;
    return (this->*route->second.handle)(request, now);
}

// Compares the Host header with the server's names and with the address and port the connection
// arrived at. That check covers reads too; the ones after it concern POST alone.
std::optional<Response> RemoteApi::Misdirected(const Request& request) const {
    if (!names_.Names(request.host, request.local, request.localPort))
        return JsonError(421, request.host.empty() ? "Name this server in the Host header"
                                                   : "This server is not " + request.host);
    if (request.method != "POST")
        return std::nullopt;
    // Browsers send Origin with a POST, whereas a command-line client may leave it out, so an
    // empty one passes here and the guard decides.
    if (!request.origin.empty() && !ServerNames::OwnOrigin(request.origin, request.host))
        return JsonError(403, "Changes come from the player's own page only");
    // A plain HTML form cannot send application/json, so this type keeps another site's form from
    // posting a body. A POST with neither body nor type passes, which is enough for /api/play.
    if (!request.body.empty() || !request.contentType.empty()) {
        // Cuts off parameters: "application/json; charset=utf-8" leaves "application/json".
        // Without a semicolon the whole text stays.
        const std::string type = request.contentType.substr(0, request.contentType.find(';'));
        if (QString::fromStdString(type).trimmed().compare(QStringLiteral("application/json"),
                                                           Qt::CaseInsensitive) != 0)
            return JsonError(415, "Send the body as application/json");
    }
    return std::nullopt;
}

// Builds the next snapshot beside the current one and swaps it in whole, so a reader on the
// server's thread holds either the old or the new, not a mixture.
bool RemoteApi::Publish() {
    const std::shared_ptr<const Snapshot> last = snapshot_.load();
    auto next = std::make_shared<Snapshot>();
    next->status = StatusJson();
    next->heard = player_.transport.Heard().index;
    // An equal revision lets the new snapshot share the old rows object, which makes a call that
    // finds only a moved position cheap however long the playlist is. last is null only before the
    // first store.
    const bool sameRows = last && last->playlist->Revision() == player_.playlist.Revision();
    next->playlist =
        sameRows ? last->playlist : std::make_shared<const PlaylistRows>(player_.playlist);
    const bool statusChanged = !last || last->status != next->status;
    if (statusChanged || !sameRows || last->heard != next->heard)
        snapshot_.store(std::move(next));
    // Watchers receive the status text alone, so the result speaks of that text. A playlist edit
    // that leaves it equal is stored for later reads and still gives false.
    return statusChanged;
}

// An Authorization header, when there is one, decides alone; otherwise the session cookie does. An
// empty result means that the request may pass.
std::optional<Response> RemoteApi::Refusal(const Request& request, Guard guard,
                                           Clock::time_point now) {
    if (guard == Guard::Open)
        return std::nullopt;
    const std::string bearerPrefix = "Bearer ";
    // A browser does not add a Bearer password by itself as it adds a cookie, so a request that
    // passes this way needs no CSRF token, even for a change.
    if (!request.authorization.empty()) {
        if (!request.authorization.starts_with(bearerPrefix) || !access_.PasswordNeeded())
            return JsonError(401, "Only a Bearer password is taken, and only when one is set");
        return PasswordRefusal(
            request, std::string_view(request.authorization).substr(bearerPrefix.size()), now);
    }
    const std::optional<std::string> csrf = access_.SessionCsrf(request.session, now);
    if (!csrf) {
        // Without a password set, reading is open to callers that have no session. A change still
        // needs one, because the CSRF token it must show belongs to a session.
        if (guard == Guard::SignedIn && !access_.PasswordNeeded())
            return std::nullopt;
        return JsonError(401, access_.PasswordNeeded() ? "Sign in first" : "Open a session first");
    }
    if (guard == Guard::Change && !SameBytes(request.csrf, *csrf))
        return JsonError(403, "A change needs the session's X-CSRF-Token");
    return std::nullopt;
}

// Serves the Bearer header and the sign-in form alike, so both draw on the same count of failed
// guesses for a peer.
std::optional<Response> RemoteApi::PasswordRefusal(const Request& request, std::string_view given,
                                                   Clock::time_point now) {
    // Asked before the comparison: while a peer has to wait, even the right password gets 429 and
    // the answer does not tell whether it was right.
    if (const std::optional<std::string> refused = access_.GuessRefused(request.peer, now)) {
        Response response = JsonError(429, *refused);
        response.headers.emplace_back("Retry-After", "1");
        return response;
    }
    if (access_.PasswordMatches(given))
        return std::nullopt;
    Response response = JsonError(401, "Wrong password");
    // The delay is only recorded here. The server holds the answer back for that time and then
    // reports it through FailureAnswered.
    response.delay = access_.Failed(request.peer, now);
    return response;
}

Response RemoteApi::Page(const Request& request, Clock::time_point) {
    // at cannot miss, because the routes that lead here were made from the keys of the same map.
    const PageFile& file = PageFiles.at(request.path);
    QFile resource(QString::fromLatin1(file.resource));
    if (!resource.open(QIODevice::ReadOnly))
        return JsonError(500, "The page is missing from the program");
    Response response{200, file.contentType, resource.readAll().toStdString(), {}};
    response.headers.emplace_back("Content-Security-Policy", PagePolicy);
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

// Splits the session in two: the token goes into the cookie and the CSRF value into the body.
// HttpOnly hides the cookie from script, so the page proves itself by sending the other half back
// as a header.
Response RemoteApi::NewSession(const Request& request, Clock::time_point now) {
    const Access::Session session = access_.OpenSession(request.peer, now);
    Response response = Json({{QStringLiteral("csrf"), Text(session.csrf)}});
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Access::SessionLifetime).count();
    // Max-Age equals the session's lifetime in whole seconds; two hours, for example, would be
    // 7200. Secure is added only with TLS, as a browser would not send such a cookie back over
    // plain HTTP.
    response.headers.emplace_back("Set-Cookie", std::string(SessionCookie) + "=" + session.token +
                                                    "; Path=/; Max-Age=" + std::to_string(seconds) +
                                                    "; HttpOnly; SameSite=Strict" +
                                                    (names_.Tls() ? "; Secure" : ""));
    return response;
}

// Gives a reloaded page the CSRF value of the session its cookie still names. Without a session,
// one is opened only if no password is set.
Response RemoteApi::SessionInfo(const Request& request, Clock::time_point now) {
    if (const std::optional<std::string> csrf = access_.SessionCsrf(request.session, now))
        return Json({{QStringLiteral("csrf"), Text(*csrf)}});
    if (access_.PasswordNeeded())
        return JsonError(401, "Sign in first");
    return NewSession(request, now);
}

Response RemoteApi::SignIn(const Request& request, Clock::time_point now) {
    // Without a password there is nothing to check, so the body is not even parsed.
    if (!access_.PasswordNeeded())
        return NewSession(request, now);
    const std::optional<QJsonObject> body = BodyObject(request);
    if (!body || !body->value(QStringLiteral("password")).isString())
        return JsonError(400, R"(Send {"password": "..."})");
    // The view given to PasswordRefusal points into this array, which therefore has to be a named
    // local and not a temporary.
    const QByteArray password = body->value(QStringLiteral("password")).toString().toUtf8();
    if (auto refusal = PasswordRefusal(
            request, {password.constData(), static_cast<std::size_t>(password.size())}, now))
        return *refusal;
    return NewSession(request, now);
}

// Publish compares this text with the last one to find out whether anything changed, so a value
// added here that moves all the time would make each call send an event.
std::string RemoteApi::StatusJson() const {
    const HeardPoint heard = player_.transport.Heard();
    QJsonObject status{
        {QStringLiteral("playing"), player_.state.Playing()},
        {QStringLiteral("caption"),
         player_.state.Playing() ? QStringLiteral("Stop") : QStringLiteral("Play")},
        {QStringLiteral("count"), player_.playlist.Count()},
        {QStringLiteral("volume"), player_.output.Volume()},
        {QStringLiteral("heard"), QJsonValue::Null},
    };
    // A negative index means that no entry is being heard, and "heard" then stays null instead of
    // being an object with empty fields.
    if (heard.index >= 0) {
        status[QStringLiteral("heard")] = QJsonObject{
            {QStringLiteral("index"), heard.index},
            {QStringLiteral("entry"), Text(heard.entry)},
            {QStringLiteral("title"), Text(ExtractFileName(heard.entry))},
            {QStringLiteral("lengthBytes"), static_cast<qint64>(heard.lengthBytes)},
            {QStringLiteral("positionBytes"), static_cast<qint64>(heard.positionBytes)},
            {QStringLiteral("lengthSeconds"), Seconds(heard.lengthBytes)},
            {QStringLiteral("positionSeconds"), Seconds(heard.positionBytes)},
            {QStringLiteral("progress"), ProgressPercent(heard.positionBytes, heard.lengthBytes)},
        };
    }
    return QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString();
}

Response RemoteApi::Status(const Request&, Clock::time_point) {
    return {200, "application/json", Published()->status, {}};
}

// The events flag is what counts: the server takes this answer's headers and writes the stream's
// text itself, beginning with the same retry line.
Response RemoteApi::Events(const Request&, Clock::time_point) {
    Response response{200, "text/event-stream", "retry: 2000\n\n", {}};
    response.events = true;
    return response;
}

Response RemoteApi::PlaylistRoute(const Request& request, Clock::time_point) {
    const std::optional<int> from = PlaylistArgument(request, "from", 0);
    const std::optional<int> count = PlaylistArgument(request, "count", MaxPlaylistEntries);
    if (!from || !count)
        return JsonError(400, "from and count are whole numbers from 0 to " +
                                  std::to_string(MaxPlaylistEntries));
    // Rows, heard index and total come from this one snapshot, so they agree even if the GUI
    // thread publishes another meanwhile.
    const std::shared_ptr<const Snapshot> snapshot = Published();
    const PlaylistRows& rows = *snapshot->playlist;
    // The JSON is put together by hand around rows that are already text. For from=2 the answer
    // reads {"entries":[ rows ],"from":2,"heard":5,"total":40}, with the closing part in tail.
    Response response{200, "application/json", R"({"entries":[)", {}};
    // The view is valid only as long as its PlaylistRows lives, so the owner travels with it; a
    // later Publish may drop the snapshot before the rows are sent.
    response.rows = SharedRows{snapshot->playlist, rows.Rows(*from, *count)};
    response.tail = R"(],"from":)" + std::to_string(*from) + R"(,"heard":)" +
                    std::to_string(snapshot->heard) + R"(,"total":)" +
                    std::to_string(rows.Count()) + "}";
    return response;
}

Response RemoteApi::Lists(const Request&, Clock::time_point) {
    QJsonArray names;
    for (const std::string& name : lists_.Names())
        names.append(Text(name));
    return Json({{QStringLiteral("lists"), names}});
}

void RemoteApi::ShowChange() {
    if (player_.commandDone)
        player_.commandDone();
}

// Reads the player directly, because the snapshot does not hold the change until the next Publish.
// GUI thread only, therefore.
Response RemoteApi::Done() {
    ShowChange();
    return {200, "application/json", StatusJson(), {}};
}

// Wraps a change that is done in one piece. The two levels read an empty result differently: from
// change it means success, while from a command it asks for another run. The wrapper turns the
// first into Done, so a command made here runs once.
Response RemoteApi::Command(CommandStep change) {
    Response response;
    response.command = [this, change = std::move(change)]() -> std::optional<Response> {
        std::optional<Response> refused;
        try {
            refused = change();
        } catch (const std::exception& error) {
            refused = JsonError(409, error.what());
        }
        if (!refused)
            return Done();
        // Called for a refusal as well, since a change that threw may have altered something
        // before it did.
        ShowChange();
        return refused;
    };
    return response;
}

// The notice goes out before the command and inside the closure, so both run on the GUI thread and
// an exception from either becomes a 409.
Response RemoteApi::TransportCommand(std::function<void()> command) {
    return Command([this, command = std::move(command)]() -> std::optional<Response> {
        if (player_.transportCommand)
            player_.transportCommand();
        command();
        return std::nullopt;
    });
}

Response RemoteApi::Play(const Request&, Clock::time_point) {
    return TransportCommand([this] { player_.transport.StartPlaying(); });
}

Response RemoteApi::Stop(const Request&, Clock::time_point) {
    return TransportCommand([this] { player_.transport.StopPlaying(); });
}

Response RemoteApi::Seek(const Request& request, Clock::time_point) {
    const std::optional<QJsonObject> body = BodyObject(request);
    const double seconds = body ? body->value(QStringLiteral("seconds")).toDouble(0) : 0;
    // Only one step forward or back is accepted, written in seconds. A missing or non-numeric
    // value reads as 0, which is neither, and is refused.
    if (seconds != SeekStep / BufferSize && seconds != -(SeekStep / BufferSize))
        return JsonError(400, R"(Send {"seconds": 5} or {"seconds": -5})");
    // Only the sign is used from here on; SeekBack and SeekForward take no distance.
    return TransportCommand([this, seconds] {
        if (seconds < 0)
            player_.transport.SeekBack();
        else
            player_.transport.SeekForward();
    });
}

Response RemoteApi::Remove(const Request& request, Clock::time_point) {
    const std::optional<QJsonObject> body = BodyObject(request);
    const QJsonValue value = body ? body->value(QStringLiteral("index")) : QJsonValue();
    const double index = value.toDouble(-1);
    // Checks the form alone: 1.5 or "3" in quotes gets 400 here, while -1 is a whole number and
    // gets 404 from the command.
    if (!value.isDouble() || index != std::trunc(index))
        return JsonError(400, R"(Send {"index": N}, N counted from 0)");
    return Command([this, index]() -> std::optional<Response> {
        // The range is tested when the command runs, as the playlist may have changed since the
        // request came. The comparison is made on the double, so a value such as 1e12 is refused
        // before the cast to int, which could not hold it.
        if (index < 0 || index >= player_.playlist.Count())
            return JsonError(404,
                             "No entry at index " + QString::number(index, 'g', 17).toStdString());
        if (!RemoveEntry(player_.playlist, player_.state, static_cast<int>(index)))
            return JsonError(409, EntryBeingReadMessage);
        return std::nullopt;
    });
}

// Whole percent, 0 to 100, on the mixer's scale; anything else is refused, never clamped.
Response RemoteApi::SetVolume(const Request& request, Clock::time_point) {
    const std::optional<QJsonObject> body = BodyObject(request);
    const QJsonValue value = body ? body->value(QStringLiteral("percent")) : QJsonValue();
    const double percent = value.toDouble(-1);
    // The type is tested first because a missing field and a text both fall back to -1. Whole
    // numbers within the range alone get through, so the cast in the command loses nothing.
    if (!value.isDouble() || percent != std::trunc(percent) || percent < 0 ||
        percent > TEnhWaveOut::MaxVolume)
        return JsonError(400, R"(Send {"percent": N}, N a whole number from 0 to 100)");
    return Command([this, percent]() -> std::optional<Response> {
        if (!player_.output.SetVolume(static_cast<int>(percent)))
            return JsonError(409, "The output cannot take that volume now");
        return std::nullopt;
    });
}

Response RemoteApi::New(const Request&, Clock::time_point) {
    return Command([this]() -> std::optional<Response> {
        if (!ClearPlaylist(player_.playlist, player_.state))
            return JsonError(409, ClearWhilePlayingMessage);
        return std::nullopt;
    });
}

// Adds the named list's entries to the end of the playlist; what was there stays.
Response RemoteApi::Open(const Request& request, Clock::time_point) {
    const std::optional<QJsonObject> body = BodyObject(request);
    if (!body || !body->value(QStringLiteral("list")).isString())
        return JsonError(400, R"(Send {"list": "NAME.lst"})");
    const std::string name = body->value(QStringLiteral("list")).toString().toStdString();
    const std::optional<std::string> path = lists_.Find(name);
    if (!path)
        return JsonError(404, "No list " + name + " in the lists folder");
    // Read here, on the server's thread: the GUI thread only appends, a piece at a time.
    std::vector<std::string> entries;
    try {
        entries = ReadListFile(*path);
    } catch (const std::exception& error) {
        return JsonError(409, NamedBy(error.what(), *path, name));
    }
    Response response;
    // std::function needs a copyable closure, so the entries sit behind a shared pointer and
    // copies stay cheap. next lives in the closure itself: the caller must continue with the
    // object it has just run, or a copy made after that run, or entries would be added twice.
    response.command =
        [this, entries = std::make_shared<const std::vector<std::string>>(std::move(entries)),
         next = std::size_t{0}]() mutable -> std::optional<Response> {
        // If a piece were 100 entries, a list of 250 would take three runs, ending at 100, 200 and
        // 250, and the third would answer. An empty list answers on the first.
        const std::size_t end = std::min(entries->size(), next + ListPieceEntries);
        try {
            for (; next < end; ++next)
                player_.playlist.Append((*entries)[next]);
        } catch (const std::exception& error) {
            // Entries appended before the failure stay in the playlist, so the front-end has to be
            // told of them.
            ShowChange();
            return JsonError(409, error.what());
        }
        if (next < entries->size())
            return std::nullopt;
        return Done();
    };
    return response;
}

} // namespace sonrel
