/*
 * Connects a libmicrohttpd daemon, which runs on a thread of its own, with the Qt thread that owns
 * the player. Access gathers a request into an Exchange and hands it to RemoteApi; a plain answer
 * is queued at once, while a change or a delayed refusal suspends the connection and goes to the
 * Qt thread. Deliver stores the answer and resumes the connection, and the library calls Access
 * again to send it. Event streams work alike: Send fills a watcher's buffer and Read empties it.
 * Where locks nest, the order is watchersMutex_, a watcher's mutex, then mutex_.
 */
#include "remote/RemoteServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>

namespace sonrel {

namespace {

constexpr std::size_t MaxWatcherBacklogBytes = 64 * 1024; // a watcher that reads no more is let go
// The 15 seconds hold for a StatusInterval of 250 ms, as 60 times 250 ms is 15 s; the two have to
// be changed together.
constexpr int KeepAliveTicks = 60;                        // a comment line every 15 s of quiet
constexpr std::size_t MaxTlsFileBytes = 256 * 1024;       // a certificate with its chain

// An absent value and an empty one both come back as the empty string, so callers cannot tell them
// apart.
std::string Header(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value != nullptr ? value : "";
}

// The buffer has the size for IPv6 text, the longer of the two forms. Another address family
// leaves "unknown" in it.
std::string NumericAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "unknown";
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

std::string PeerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return "unknown";
    return NumericAddress(info->client_addr);
}

// The address and port the connection arrived at, which a listener on every address learns only
// from the socket.
void LocalAddress(MHD_Connection* connection, Request& request) {
    // If the socket cannot be asked, local stays empty and localPort 0, and the Host check has to
    // do with that.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (info == nullptr ||
        ::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return;
    request.local = NumericAddress(reinterpret_cast<const sockaddr*>(&local));
    // The port is stored in network byte order and sits in a different structure for each family,
    // hence the choice and ntohs.
    request.localPort =
        ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

// What every answer carries, the API's and the server's own alike.
void AddHeaders(MHD_Response* response, const Response& answer) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
}

// An answer with a playlist's rows sends them from the snapshot they belong to.
MHD_Response* RowsResponse(const Response& answer) {
    // The library reads the parts after this function has returned, so they must point into a copy
    // on the heap and not into answer. The copy also holds the shared pointer that keeps the
    // playlist's rows alive.
    auto* held = new Response(answer);
    const MHD_IoVec parts[] = {{held->body.data(), held->body.size()},
                               {held->rows->bytes.data(), held->rows->bytes.size()},
                               {held->tail.data(), held->tail.size()}};
    // The array of parts may be a local because the library copies it. The callback frees the copy
    // once the response is no longer used, which may be long after the handler ended on a slow
    // connection.
    MHD_Response* response = MHD_create_response_from_iovec(
        parts, 3, [](void* cls) { delete static_cast<Response*>(cls); }, held);
    // Without a response the callback does not run, so the copy is freed here.
    if (response == nullptr)
        delete held;
    return response;
}

// emplace leaves an existing key alone, so "?from=1&from=2" keeps 1. A name without an equals sign
// comes with a null value and is stored as empty.
MHD_Result Argument(void* query, MHD_ValueKind, const char* name, const char* value) {
    static_cast<std::map<std::string, std::string>*>(query)->emplace(name,
                                                                     value != nullptr ? value : "");
    return MHD_YES;
}

// Returning MHD_NO makes the library close the connection, which is all that is left when no
// response can be made.
MHD_Result Queue(MHD_Connection* connection, const Response& answer) {
    // The body is copied because answer is often a temporary that is gone before the bytes are
    // sent. Only an answer with rows has its tail sent; otherwise body is the whole content.
    MHD_Response* response =
        answer.rows ? RowsResponse(answer)
                    : MHD_create_response_from_buffer(answer.body.size(),
                                                      const_cast<char*>(answer.body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    AddHeaders(response, answer);
    const MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up this function's own reference; a queued response is kept by the library until it
    // has been sent.
    MHD_destroy_response(response);
    return result;
}

// How many times the header name was sent.
int Count(MHD_Connection* connection, const char* name) {
    struct Counted {
        const char* name;
        int count;
    } counted{name, 0};
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char*) {
            // Header names do not depend on case, so "host" and "Host" count as the same one.
            // MHD_YES asks for the next header.
            auto* counting = static_cast<Counted*>(cls);
            counting->count += ::strcasecmp(key, counting->name) == 0 ? 1 : 0;
            return MHD_YES;
        },
        &counted);
    return counted.count;
}

// The one Host header; none when there are several, which a proxy in front may read otherwise.
std::string OnlyHost(MHD_Connection* connection) {
    return Count(connection, MHD_HTTP_HEADER_HOST) == 1
               ? Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST)
               : "";
}

// A refusal of the body's framing: two lengths may be read differently by a proxy in front.
std::optional<Response> BadLength(MHD_Connection* connection) {
    if (Count(connection, MHD_HTTP_HEADER_CONTENT_LENGTH) > 1)
        return JsonError(400, "Send one Content-Length");
    const std::string length = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    std::size_t bytes = 0;
    // The whole text has to be digits: "12a" stops early, "-1" does not parse as unsigned, and a
    // number too large for size_t gives an error. All three get 400.
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    if (!length.empty() && (error != std::errc() || end != length.data() + length.size()))
        return JsonError(400, "Content-Length is not a number");
    // With a limit of 4096, a length of 4096 passes and 4097 gets 413 before any of the body is
    // stored. A request without the header counts as 0 here; Access measures its body as it comes.
    if (bytes > MaxBodyBytes)
        return JsonError(413, "The body is too large");
    return std::nullopt;
}

// The slot the connection holds, as Connection made it.
Slots::Handle SlotOf(MHD_Connection* connection) {
    return *static_cast<Slots::Handle*>(
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
}

} // namespace

// One request and its answer, shared by the two threads. request and posted are used on the
// library's thread alone, while answer crosses over and is guarded by mutex. Queued work holds a
// shared pointer, so the exchange outlives a connection that closes in the meantime.
struct RemoteServer::Exchange {
    Request request;
    bool posted = false;
    std::mutex mutex;
    std::optional<Response> answer;
    std::shared_ptr<Watcher> watcher;
};

// One event stream. The Qt thread adds to pending and the library's thread takes from it, both
// under mutex. ended means that the server gives the stream up; closed means that the library has
// released it. The list and the response each hold a shared pointer, so either may let go first.
struct RemoteServer::Watcher {
    RemoteServer* server;
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    std::string pending;
    bool waiting = false; // suspended until there is more to send
    bool ended = false;
    bool closed = false;
};

// libmicrohttpd's callbacks, on its thread.
struct ServerCallbacks {
    // Called several times for one request: first with the headers, when context is still null,
    // then for each piece of the body, then with no data once the body is complete, and again
    // after a suspended connection is resumed.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* uploadData,
                             std::size_t* uploadSize, void** context) {
        auto* server = static_cast<RemoteServer*>(cls);
        auto* held = static_cast<std::shared_ptr<RemoteServer::Exchange>*>(*context);
        if (held == nullptr) {
            auto exchange = std::make_shared<RemoteServer::Exchange>();
            Request& request = exchange->request;
            request.method = method;
            request.path = url;
            request.peer = PeerAddress(connection);
            request.authorization =
                Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
            request.csrf = Header(connection, MHD_HEADER_KIND, "X-CSRF-Token");
            request.session = Header(connection, MHD_COOKIE_KIND, SessionCookie);
            request.host = OnlyHost(connection);
            request.origin = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
            request.contentType = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
            LocalAddress(connection, request);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &Argument, &request.query);
            *context = new std::shared_ptr<RemoteServer::Exchange>(std::move(exchange));
            // Comes after the exchange has been put into context, so Completed frees it for a
            // refused request too.
            if (const std::optional<Response> refused = BadLength(connection))
                return Queue(connection, *refused);
            return MHD_YES;
        }
        RemoteServer::Exchange& exchange = **held;
        if (*uploadSize != 0) {
            // A body sent in chunks past the limit: the connection is closed, nothing is kept.
            if (exchange.request.body.size() + *uploadSize > MaxBodyBytes)
                return MHD_NO;
            // The size set to zero below tells the library that the piece was taken whole; a
            // remainder would be offered again.
            exchange.request.body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // Also reached when a resumed connection comes back, so Whole can be told more than once
        // for the same request.
        server->slots_.Whole(SlotOf(connection));
        std::optional<Response> answer;
        {
            const std::lock_guard lock(exchange.mutex);
            // Copied so that the lock is not held while the response is built and queued.
            answer = exchange.answer;
        }
        if (answer) {
            // Only a wrong password sets a delay, so this is where the failed sign-in's answer
            // goes out and is reported.
            if (answer->delay.count() > 0)
                server->api_.FailureAnswered(exchange.request.peer);
            return Queue(connection, *answer);
        }
        // The request was handed over but came back without an answer, which happens when the
        // destructor resumes it. Going on to Answer would run the change a second time.
        if (exchange.posted)
            return Queue(connection, JsonError(503, "The player is closing"));
        return Answer(*server, *held, connection);
    }

    // Reads are answered here at once; a change, or a failed sign-in's delay, waits suspended.
    static MHD_Result Answer(RemoteServer& server,
                             const std::shared_ptr<RemoteServer::Exchange>& exchange,
                             MHD_Connection* connection) {
        // Handle runs once for a request: by the time Access is called again, either the answer or
        // posted is set.
        Response response = server.api_.Handle(exchange->request, Access::Clock::now());
        // The place among the watchers is claimed before the watcher is made, so a refused stream
        // leaves nothing behind in the list.
        if (response.events && !server.slots_.Watch(SlotOf(connection))) {
            Response busy = JsonError(503, "Too many live watchers: try again later");
            busy.headers.emplace_back("Retry-After", "10");
            return Queue(connection, busy);
        }
        if (response.events) {
            server.Watch(exchange);
            return QueueEvents(connection, exchange->watcher, response);
        }
        if (!response.command && response.delay.count() == 0)
            return Queue(connection, response);
        // Checked and raised on this one thread, so the limit cannot be overrun by two requests at
        // once. A change counts until its answer is ready, however many pieces it takes.
        if (response.command && server.queuedCommands_ >= RemoteServer::MaxQueuedCommands)
            return Queue(connection, Busy());
        // Suspending has to come before the work is posted. Otherwise the Qt thread could finish
        // first, Resume would find nothing to wake, and the connection would then sleep with its
        // answer ready.
        if (!server.Suspend(connection))
            return Queue(connection, JsonError(503, "The player is closing"));
        exchange->posted = true;
        if (response.command) {
            ++server.queuedCommands_;
            // A queued call runs on the thread the server object belongs to, and Qt drops it if
            // the object is destroyed first, so the captured reference is not used after that.
            QMetaObject::invokeMethod(
                &server,
                [&server, exchange, connection, step = std::move(response.command)] {
                    server.Run(exchange, connection, step);
                },
                Qt::QueuedConnection);
        } else {
            // A Qt timer needs an event loop, which the library's thread does not have, so the
            // wait is started from the server object's thread. The connection stays suspended and
            // blocks no other request.
            QMetaObject::invokeMethod(
                &server,
                [&server, exchange, connection, response = std::move(response)] {
                    QTimer::singleShot(response.delay, &server,
                                       [&server, exchange, connection, response] {
                                           server.Deliver(exchange, connection, response);
                                       });
                },
                Qt::QueuedConnection);
        }
        // Accepting without having queued a response is allowed because the connection is
        // suspended.
        return MHD_YES;
    }

    // The change was not started, so the caller may send the same request again after the second
    // named in Retry-After.
    static Response Busy() {
        Response busy = JsonError(503, "The player has too many changes waiting: try again");
        busy.headers.emplace_back("Retry-After", "1");
        return busy;
    }

    // Drops the connection's own hold on the exchange; work still queued may hold it longer. The
    // slot is kept, since the same connection can bring another request.
    static void Completed(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode) {
        delete static_cast<std::shared_ptr<RemoteServer::Exchange>*>(*context);
        *context = nullptr;
        static_cast<RemoteServer*>(cls)->slots_.Answered(SlotOf(connection), Slots::Clock::now());
    }

    // Ties a slot to the connection from start to close. The handle is kept on the heap in the
    // socket's context, where SlotOf finds it, so it must not be freed before the slot is reported
    // closed.
    static void Connection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
        Slots& slots = static_cast<RemoteServer*>(cls)->slots_;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = new Slots::Handle(slots.Opened(info->connect_fd, Slots::Clock::now()));
        } else {
            auto* slot = static_cast<Slots::Handle*>(*socketContext);
            slots.Closed(*slot);
            delete slot;
        }
    }

    static MHD_Result QueueEvents(MHD_Connection* connection,
                                  const std::shared_ptr<RemoteServer::Watcher>& watcher,
                                  const Response& answer) {
        {
            // Read suspends the connection through this pointer, so it has to be set before the
            // response is queued.
            const std::lock_guard lock(watcher->mutex);
            watcher->connection = connection;
        }
        // The unknown size makes the library ask Read for more until it reports the end. The
        // response gets a shared pointer of its own, which Free deletes.
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 4096, &ServerCallbacks::Read,
            new std::shared_ptr<RemoteServer::Watcher>(watcher), &ServerCallbacks::Free);
        if (response == nullptr)
            return MHD_NO;
        AddHeaders(response, answer);
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }

    // Hands over what is pending, up to the room offered. With 10000 bytes pending and room for
    // 4096, three calls give 4096, 4096 and 1808.
    static ssize_t Read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        RemoteServer::Watcher& watcher =
            **static_cast<std::shared_ptr<RemoteServer::Watcher>*>(cls);
        const std::lock_guard lock(watcher.mutex);
        // Looked at before pending, so a stream that was given up ends at once and its backlog is
        // not sent.
        if (watcher.ended)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (watcher.pending.empty()) {
            // Nothing to send: wait, suspended, until the GUI thread has more.
            if (!watcher.server->Suspend(watcher.connection))
                return MHD_CONTENT_READER_END_OF_STREAM;
            // Set under the same lock that Send takes, so no event can slip in between finding
            // pending empty and noting the wait; it would otherwise lie there until the next
            // event.
            watcher.waiting = true;
            // Zero means nothing yet, not the end; the library asks again after the connection is
            // resumed.
            return 0;
        }
        const std::size_t bytes = std::min(max, watcher.pending.size());
        std::memcpy(buffer, watcher.pending.data(), bytes);
        watcher.pending.erase(0, bytes);
        return static_cast<ssize_t>(bytes);
    }

    // Only marks the watcher. Send takes it off the list at the next event, since touching the
    // list here would need watchersMutex_, which comes before the watcher's mutex.
    static void Free(void* cls) {
        auto* held = static_cast<std::shared_ptr<RemoteServer::Watcher>*>(cls);
        {
            const std::lock_guard lock((*held)->mutex);
            (*held)->closed = true;
        }
        delete held;
    }
};

// Does all the file reading before a server exists, so a file that cannot be used stops the start
// with an exception while no port is open yet.
RemoteSettings ReadRemoteSettings(std::string address, std::uint16_t port,
                                  std::vector<std::string> names, const RemoteFiles& files) {
    RemoteSettings settings{std::move(address), port, std::move(names), std::nullopt, files.lists};
    if (!files.password.empty())
        settings.password = PasswordCheck::FromFile(files.password);
    if (settings.listsFolder.empty())
        settings.listsFolder = DefaultListsFolder();
    // The certificate's path decides whether TLS is used; the key is read only along with it, and
    // by the stricter reader.
    if (!files.tlsCertificate.empty())
        settings.tls = TlsCredentials{
            ReadRegularFile(files.tlsCertificate, "the TLS certificate " + files.tlsCertificate,
                            MaxTlsFileBytes),
            ReadPrivateFile(files.tlsKey, "the TLS key " + files.tlsKey, MaxTlsFileBytes)};
    return settings;
}

// settings_ takes over settings last because the members above it still read from it. Members are
// initialised in the order the class declares them, so that order has to match this one, with
// access_ before api_, which keeps a reference to it.
RemoteServer::RemoteServer(RemotePlayer player, RemoteSettings settings)
    : access_(std::move(settings.password), &RemoteServer::Log),
      api_(std::move(player), access_, ListsFolder(settings.listsFolder),
           ServerNames(settings.names, settings.tls.has_value())),
      settings_(std::move(settings)) {
    // Both pointers look at the same zeroed storage, and only the one whose family parses is
    // filled in. The storage has to last until the daemon has started.
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // The first flag gives the library its own thread; the second permits suspending, on which
    // changes, delays and event streams all depend.
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    // inet_pton takes numeric addresses alone, so a host name is refused below and not looked up.
    if (::inet_pton(AF_INET, settings_.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(settings_.port);
    } else if (::inet_pton(AF_INET6, settings_.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(settings_.port);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("the remote's address " + settings_.address +
                                 " is not a numeric IPv4 or IPv6 address");
    }
    if (settings_.tls) {
        // Asked beforehand, so that a library built without TLS gets a message of its own.
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            throw std::runtime_error("this build of libmicrohttpd has no TLS");
        flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, MaxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, MemoryPerConnectionBytes, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&ServerCallbacks::Completed),
         this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&ServerCallbacks::Connection),
         this},
    };
    if (settings_.tls) {
        // The library is given pointers into settings_, not into the constructor's argument, which
        // has been moved from.
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(settings_.tls->certificate.c_str())});
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(settings_.tls->key.c_str())});
    }
    // The array is passed without a length; this entry is what ends it.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The port given as 0 has no effect, as the socket address option carries both address and
    // port. Requests may arrive on the other thread from this call on, before the constructor has
    // ended, so what the callbacks use must be ready by now.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &ServerCallbacks::Access, this,
                               MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    // With TLS the cause may lie in the certificate or key, which errno does not describe, so the
    // message names both possibilities.
    if (daemon_ == nullptr && settings_.tls)
        throw std::runtime_error("the remote cannot listen with TLS on " + settings_.address +
                                 " port " + std::to_string(settings_.port) +
                                 ": is the port free, and are the certificate and the key PEM "
                                 "files of one pair?");
    if (daemon_ == nullptr)
        throw std::runtime_error("the remote cannot listen on " + settings_.address + " port " +
                                 std::to_string(settings_.port) + ": " + std::strerror(errno));
    // Asks for the port that was really bound: with 0 in the settings the system picks one, and
    // Url has to show that.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : settings_.port;
    tick_.setInterval(StatusInterval);
    connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
    tick_.start();
}

// Wakes all that is suspended before stopping, because the library must not be stopped with
// connections still suspended. A woken change finds posted without an answer and gets 503; a woken
// stream fails to suspend again and ends.
RemoteServer::~RemoteServer() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock that Suspend takes, so no connection can be suspended once the loop
        // has gone through them.
        stopping_ = true;
        for (MHD_Connection* connection : suspended_)
            MHD_resume_connection(connection);
        suspended_.clear();
    }
    // Outside the lock: stopping waits for the library's thread, which may itself be waiting for
    // mutex_ in Suspend.
    MHD_stop_daemon(daemon_);
}

std::string RemoteServer::Url() const {
    // An IPv6 address contains colons, so brackets keep it apart from the port that follows.
    const bool v6 = settings_.address.find(':') != std::string::npos;
    return (settings_.tls ? "https://" : "http://") +
           (v6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port_) +
           "/";
}

// Gives false once the server is closing, and the caller must then answer or end the stream at
// once. The set records which connections still need waking.
bool RemoteServer::Suspend(MHD_Connection* connection) {
    const std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    MHD_suspend_connection(connection);
    suspended_.insert(connection);
    return true;
}

void RemoteServer::Resume(MHD_Connection* connection) {
    const std::lock_guard lock(mutex_);
    // Only a connection still in the set is resumed. If the destructor has already woken it, the
    // pointer is merely compared and not used.
    if (suspended_.erase(connection) != 0)
        MHD_resume_connection(connection);
}

// Runs one piece on the Qt thread. If more remains, the step is queued again with the progress it
// carries, so the window's own events get their turn in between.
void RemoteServer::Run(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection,
                       CommandStep step) {
    std::optional<Response> answer = step();
    if (!answer) {
        QMetaObject::invokeMethod(
            this,
            [this, exchange, connection, step = std::move(step)] {
                Run(exchange, connection, step);
            },
            Qt::QueuedConnection);
        return;
    }
    --queuedCommands_;
    // Only the first finished change posts PublishDone; others that finish before it runs join the
    // list, so three changes in a row cost one Publish.
    if (done_.empty())
        QMetaObject::invokeMethod(
            this, [this] { PublishDone(); }, Qt::QueuedConnection);
    done_.push_back({exchange, connection, std::move(*answer)});
}

// Publishes before it delivers, so a caller that reads the playlist right after its answer finds
// its own change there.
void RemoteServer::PublishDone() {
    Publish();
    // Emptied before the first delivery, so a change that finishes later finds the list empty and
    // posts again.
    for (Done& done : std::exchange(done_, {}))
        Deliver(done.exchange, done.connection, std::move(done.answer));
}

// The answer must be in place before the connection wakes, because Access looks for it at once and
// would otherwise take the server to be closing.
void RemoteServer::Deliver(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection,
                           Response response) {
    {
        const std::lock_guard lock(exchange->mutex);
        exchange->answer = std::move(response);
    }
    Resume(connection);
}

void RemoteServer::Watch(const std::shared_ptr<Exchange>& exchange) {
    auto watcher = std::make_shared<Watcher>();
    watcher->server = this;
    // Held while the status is read and the watcher joins the list. Publish swaps the snapshot and
    // sends under the same lock, so a new watcher cannot miss a status that changes in between.
    const std::lock_guard lock(watchersMutex_);
    watcher->pending = "retry: 2000\n\nevent: status\ndata: " + api_.Published()->status + "\n\n";
    exchange->watcher = watcher;
    watchers_.push_back(std::move(watcher));
}

bool RemoteServer::Publish() {
    const std::lock_guard lock(watchersMutex_);
    // False covers new playlist rows with an unchanged status too; those are stored, but no event
    // goes out.
    if (!api_.Publish())
        return false;
    quietTicks_ = 0;
    Send("event: status\ndata: " + api_.Published()->status + "\n\n");
    return true;
}

void RemoteServer::Tick() {
    // A published status ends the tick here, with the count already reset. Otherwise the quiet
    // tick is counted: the 59th still returns and the 60th goes on to send. Publish has released
    // watchersMutex_ by then, so it can be taken again below.
    if (Publish() || ++quietTicks_ < KeepAliveTicks)
        return;
    quietTicks_ = 0;
    const std::lock_guard lock(watchersMutex_);
    // A line that starts with a colon is a comment in an event stream: the browser ignores it, but
    // it keeps the connection from falling idle.
    Send(": still here\n\n");
}

// The caller must hold watchersMutex_, as the list is changed while it is walked. Watchers that
// are closed or given up are dropped on the way.
void RemoteServer::Send(const std::string& event) {
    std::erase_if(watchers_, [this, &event](const std::shared_ptr<Watcher>& watcher) {
        const std::lock_guard lock(watcher->mutex);
        if (watcher->closed)
            return true;
        // The limit is 65536 bytes: with 65500 pending, an event of 100 would make 65600, so the
        // stream is ended instead and the event is not added.
        if (watcher->pending.size() + event.size() > MaxWatcherBacklogBytes)
            watcher->ended = true;
        else
            watcher->pending += event;
        // Woken for an ending as much as for new data, since Read has to run once more to report
        // the end. Clearing the flag first keeps the next event from waking the same wait again.
        if (watcher->waiting) {
            watcher->waiting = false;
            Resume(watcher->connection);
        }
        // Leaving the list does not destroy the watcher: the response still holds it until Free.
        return watcher->ended;
    });
}

void RemoteServer::Log(const std::string& line) {
    std::cerr << "sonrel: remote: " << line << std::endl;
}

} // namespace sonrel
