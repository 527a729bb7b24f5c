#pragma once
// The remote's HTTP server: libmicrohttpd on a thread of its own, bounded in connections (in all
// and per address), memory per connection, request size and idle time. It hands each request to
// the GUI thread, where RemoteApi answers it, and streams status events to live watchers.

#include "remote/RemoteApi.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace sonrel {

struct RemoteSettings {
    std::string address;            // numeric IPv4, or IPv6 without brackets
    std::uint16_t port = 0;         // 0: any free port
    std::vector<std::string> names; // what Host may name besides the address itself
    std::optional<PasswordCheck> password;
    std::string listsFolder;
};

// Reads the password file when one is named; throws std::runtime_error when it cannot be used.
RemoteSettings ReadRemoteSettings(std::string address, std::uint16_t port,
                                  std::vector<std::string> names, const std::string& passwordFile,
                                  std::string listsFolder);

class RemoteServer : public QObject {
public:
    static constexpr unsigned MaxConnections = 256;
    static constexpr unsigned MaxConnectionsPerAddress = 64;
    static constexpr unsigned IdleSeconds = 10;
    static constexpr std::size_t MemoryPerConnectionBytes = 32 * 1024; // headers must fit
    static constexpr std::chrono::milliseconds StatusInterval{250};

    // Listens at once; throws std::runtime_error when it cannot.
    RemoteServer(RemotePlayer player, RemoteSettings settings);
    ~RemoteServer() override;
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // http://ADDRESS:PORT/, with the port listened on.
    std::string Url() const;

    struct Exchange;
    struct Watcher;

private:
    friend struct ServerCallbacks;

    void Answer(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection);
    void Deliver(const std::shared_ptr<Exchange>& exchange, MHD_Connection* connection,
                 Response response);
    void Watch(const std::shared_ptr<Exchange>& exchange);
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
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<MHD_Connection*> suspended_;
    std::vector<std::shared_ptr<Watcher>> watchers_; // GUI thread only
    QTimer tick_;
    std::string lastStatus_;
    int quietTicks_ = 0;
};

} // namespace sonrel
