#pragma once
// The remote's HTTP server: libmicrohttpd on a thread of its own, bounded in connections (in all
// and per address), memory per connection, request size, idle time and the time a request takes
// to arrive (Slots), over plain HTTP or its own TLS. RemoteApi answers reads on the server's
// thread from the snapshot that the GUI thread publishes; only changes are handed to the GUI
// thread, through a queue of bounded length. Live watchers get each new status.

#include "remote/PrivateFile.h"
#include "remote/RemoteApi.h"
#include "remote/Slots.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace sonrel {

// The certificate (with its chain) and private key HTTPS is served with, as PEM text.
struct TlsCredentials {
    std::string certificate;
    std::string key;
    TlsCredentials(std::string certificate, std::string key)
        : certificate(std::move(certificate)), key(std::move(key)) {}
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    TlsCredentials(TlsCredentials&&) = default;
    TlsCredentials& operator=(TlsCredentials&&) = default;
    ~TlsCredentials() { Wipe(key.data(), key.size()); }
};

struct RemoteSettings {
    std::string address;            // numeric IPv4, or IPv6 without brackets
    std::uint16_t port = 0;         // 0: any free port
    std::vector<std::string> names; // what Host may name besides the address itself
    std::optional<PasswordCheck> password;
    std::string listsFolder;
    std::optional<TlsCredentials> tls{};
};

// The remote's files as the command line names them; an empty name is none given.
struct RemoteFiles {
    std::string password;
    std::string lists; // none: the default lists folder
    std::string tlsCertificate;
    std::string tlsKey;
};

// Reads the files named; throws std::runtime_error when one cannot be used: the password file or
// the TLS key readable by others than its owner, any of them not a regular file.
RemoteSettings ReadRemoteSettings(std::string address, std::uint16_t port,
                                  std::vector<std::string> names, const RemoteFiles& files);

class RemoteServer : public QObject {
public:
    // Room beyond the requests and the watchers, so that a newcomer can push out a slow request.
    static constexpr unsigned MaxConnections = Slots::MaxRequests + Slots::MaxWatchers + 32;
    static constexpr unsigned MaxConnectionsPerAddress = 64;
    static constexpr unsigned IdleSeconds =
        10; // and a request must be whole within RequestDeadline
    static constexpr std::size_t MemoryPerConnectionBytes = 32 * 1024; // headers must fit
    static constexpr std::chrono::milliseconds StatusInterval{250}; // how often a snapshot is due
    static constexpr unsigned MaxQueuedCommands = 16; // changes waiting for the GUI thread

    // Listens at once; throws std::runtime_error when it cannot.
    RemoteServer(RemotePlayer player, RemoteSettings settings);
    ~RemoteServer() override;
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // http://ADDRESS:PORT/ (https with TLS), with the port listened on.
    std::string Url() const;

    struct Exchange;
    struct Watcher;

private:
    friend struct ServerCallbacks;

    // On the GUI thread: one piece of a command, and the next posted after it unless it is done.
    void Run(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection,
             CommandStep step);
    // The changes done since the last snapshot are answered once a snapshot shows them all.
    void PublishDone();
    void Deliver(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection,
                 Response response);
    void Watch(const std::shared_ptr<Exchange>& exchange);
    // GUI thread: a snapshot of the player, and its status to the watchers when that has changed.
    bool Publish();
    void Tick();
    void Send(const std::string& event);
    // Both take the lock: a connection is suspended only while the server runs, and each
    // suspended connection is resumed once.
    bool Suspend(MHD_Connection* connection);
    void Resume(MHD_Connection* connection);
    static void Log(const std::string& line);

    Access access_;
    RemoteApi api_;
    RemoteSettings settings_;
    Slots slots_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<MHD_Connection*> suspended_;
    std::atomic<unsigned> queuedCommands_ = 0;
    struct Done {
        std::shared_ptr<Exchange> exchange;
        MHD_Connection* connection;
        Response answer;
    };
    std::vector<Done> done_; // GUI thread only
    // A watcher joins with the published status, so it joins under the lock Publish sends under.
    std::mutex watchersMutex_;
    std::vector<std::shared_ptr<Watcher>> watchers_;
    QTimer tick_;
    int quietTicks_ = 0;
};

} // namespace sonrel
