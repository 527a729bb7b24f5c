// The remote's server on loopback with the GUI thread held (a test that does not turn the event
// loop holds it): reads are answered from the published snapshot all the same, a change waits
// for the loop's next turn, and changes beyond the queue's bound are turned away at once.
#include "remote/RemoteServer.h"

#include "platform/sound/MemorySink.h"
#include "tests/player/PlayerParts.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;

// Status stays 0 when the reply isn't recognisable as HTTP, so a check for 200 or 503 fails
// instead of passing on half-read data.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;

    // A body that isn't a JSON object gives an empty object here, and lookups in it fall back to
    // the caller's default, as the -1 in Count does.
    QJsonObject Json() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }
};

// One request on a connection of its own, sent at once and read when the test asks.
class Exchange {
public:
    // Connects and sends, but never waits for a reply, so a test can leave a request pending while
    // it makes others.
    Exchange(std::uint16_t port, const std::string& request)
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval hang{30, 0}; // only a hang outlasts it
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // MSG_NOSIGNAL turns a connection already closed by the server into a failed expectation;
        // without it SIGPIPE could end the whole test process.
        EXPECT_EQ(::send(socket_, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    ~Exchange() { ::close(socket_); }
    // A copy would close the same descriptor a second time. Deleting these also leaves the class
    // without a move, which is why Send hands it out by pointer.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    int Socket() const { return socket_; }
    // Looks without waiting and takes no bytes, so Read still gets the whole reply afterwards. A
    // connection closed by the server also counts as readable, so this remains true after Read has
    // drained it.
    bool Answered() const {
        pollfd ready{socket_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }
    // The whole answer: the server closes the connection after it.
    Answer Read() const {
        std::string raw;
        char bytes[65536];
        // Zero means the server has closed the connection, and a negative result is an error or
        // the receive timeout; either ends the loop with what has arrived so far.
        for (ssize_t got; (got = ::recv(socket_, bytes, sizeof bytes, 0)) > 0;)
            raw.append(bytes, static_cast<std::size_t>(got));
        Answer answer;
        const std::size_t end = raw.find("\r\n\r\n");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
            return answer;
        // The prefix is nine characters long, so "HTTP/1.1 503 ..." gives "503" at offset 9.
        answer.status = std::stoi(raw.substr(9, 3));
        answer.head = raw.substr(0, end);
        answer.body = raw.substr(end + 4);
        return answer;
    }

private:
    int socket_;
};

class RemoteServerTest : public ::testing::Test {
protected:
    RemoteServerTest() {
        // The folder, its one empty list and the three playlist entries come before the server, so
        // its first answers can already show them.
        std::filesystem::create_directories(folder / "lists");
        folder.Write("lists/two.lst", "");
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            parts.playlist.Append(folder / name);
        server.emplace(RemotePlayer{parts.state, parts.transport, parts.playlist, parts.device, nullptr, nullptr},
                       RemoteSettings{"127.0.0.1", 0, {}, std::nullopt, folder / "lists"});
        const std::string url = server->Url();
        // A URL ending in ":40123" gives 40123. This must be set before the first Ask, which
        // connects to it.
        port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        // Without a password the session is given for the asking, and on the server's thread.
        const Answer opened = Ask("GET", "/api/session");
        // Cuts the cookie from its name up to the first semicolon, leaving out the attributes, so
        // that Request can send it back as it stands. The session request itself went out with
        // both session and csrf still empty.
        const std::size_t cookie = opened.head.find(SessionCookie);
        session = opened.head.substr(cookie, opened.head.find(';', cookie) - cookie);
        csrf = opened.Json().value(QStringLiteral("csrf")).toString().toStdString();
    }

    // "Connection: close" is what lets Read finish: it reads until the server closes, not by a
    // length. Content-Length is 0 because the commands here carry no body.
    std::string Request(const std::string& method, const std::string& path) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: close\r\nCookie: " + session + "\r\nX-CSRF-Token: " + csrf +
               "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    }
    std::unique_ptr<Exchange> Send(const std::string& method, const std::string& path) const {
        return std::make_unique<Exchange>(port, Request(method, path));
    }
    // Asked and read without turning the event loop.
    Answer Ask(const std::string& method, const std::string& path) const {
        return Exchange(port, Request(method, path)).Read();
    }
    // The -1 keeps a failed or malformed answer apart from an empty playlist, which the wait for 0
    // entries relies on.
    int Count() const {
        return Ask("GET", "/api/status").Json().value(QStringLiteral("count")).toInt(-1);
    }

    MemorySink sink;
    PlayerParts parts;
    TempFolder folder;
    // Optional so that the constructor can fill the folder and playlist first. Declared after
    // them, it is also destroyed before them.
    std::optional<RemoteServer> server;
    std::uint16_t port = 0;
    std::string session, csrf;
};

TEST_F(RemoteServerTest, ReadsAreAnsweredWhileTheGuiThreadIsHeldAndAChangeWaitsForIt) {
    // Sent first and left unread, so the reads below overtake a change that is already pending.
    const auto play = Send("POST", "/api/play");

    const Answer status = Ask("GET", "/api/status");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_FALSE(status.Json().value(QStringLiteral("playing")).toBool());
    const Answer playlist = Ask("GET", "/api/playlist");
    ASSERT_EQ(playlist.status, 200) << playlist.body;
    EXPECT_EQ(playlist.Json().value(QStringLiteral("entries")).toArray().size(), 3);
    const Answer lists = Ask("GET", "/api/lists");
    ASSERT_EQ(lists.status, 200);
    EXPECT_EQ(lists.body, R"({"lists":["two.lst"]})");
    EXPECT_FALSE(play->Answered()) << "a change ran without the GUI thread";
    EXPECT_FALSE(parts.state.Playing());

    ASSERT_TRUE(ProcessEventsUntil([&] { return play->Answered(); }));
    EXPECT_EQ(play->Read().status, 200);
    EXPECT_TRUE(parts.state.Playing());
    // Ask doesn't turn the event loop, so the new state must already be in the snapshot by now.
    EXPECT_TRUE(Ask("GET", "/api/status").Json().value(QStringLiteral("playing")).toBool())
        << "the snapshot is published with the change's answer";
}

TEST_F(RemoteServerTest, TheSnapshotFollowsWhatTheGuiThreadChanges) {
    parts.playlist.Append(folder / "d.wav"); // as the window's own Open does
    EXPECT_EQ(Count(), 3) << "reads come from the published snapshot, not the playlist";
    // Each check makes a fresh request, and the loop turns between checks until the snapshot
    // catches up.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Count() == 4; }));
    const QJsonArray entries =
        Ask("GET", "/api/playlist").Json().value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[3].toObject().value(QStringLiteral("title")).toString(),
              QStringLiteral("d.wav"));

    parts.playlist.Clear();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Count() == 0; }));
    EXPECT_TRUE(
        Ask("GET", "/api/playlist").Json().value(QStringLiteral("entries")).toArray().isEmpty());
}

TEST_F(RemoteServerTest, ChangesBeyondTheQueuesBoundAreTurnedAwayAtOnce) {
    constexpr unsigned Extra = 4;
    std::vector<std::unique_ptr<Exchange>> changes;
    for (unsigned i = 0; i < RemoteServer::MaxQueuedCommands + Extra; ++i)
        changes.push_back(Send("POST", "/api/stop"));
    // Without a turn of the event loop, only the turned-away ones can have their answer.
    const auto answered = [&] {
        return std::count_if(changes.begin(), changes.end(),
                             [](const auto& change) { return change->Answered(); });
    };
    // Polling no descriptors is a plain 10 ms sleep that leaves the event loop alone; 3000 rounds
    // allow about 30 seconds.
    for (int wait = 0; answered() < Extra && wait < 3000; ++wait)
        ::poll(nullptr, 0, 10);
    ASSERT_EQ(answered(), Extra);
    // Which requests were refused isn't assumed from the order of sending; having an answer
    // already is what marks them.
    for (const auto& change : changes) {
        if (!change->Answered())
            continue;
        const Answer busy = change->Read();
        EXPECT_EQ(busy.status, 503);
        EXPECT_FALSE(busy.Json().value(QStringLiteral("error")).toString().isEmpty()) << busy.body;
        EXPECT_NE(busy.head.find("Retry-After: 1"), std::string::npos) << busy.head;
    }
    EXPECT_EQ(Ask("GET", "/api/status").status, 200) << "reads go on while the queue is full";

    // The refused ones were read above, but their closed connections still count as answered, so
    // they go and exactly the queued ones remain.
    std::erase_if(changes, [](const auto& change) { return change->Answered(); });
    ASSERT_EQ(changes.size(), RemoteServer::MaxQueuedCommands);
    for (const auto& change : changes) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return change->Answered(); }));
        EXPECT_EQ(change->Read().status, 200);
    }
    const auto again = Send("POST", "/api/stop");
    ASSERT_TRUE(ProcessEventsUntil([&] { return again->Answered(); }));
    EXPECT_EQ(again->Read().status, 200) << "the queue's places are given back";
}

} // namespace
} // namespace sonrel::test
