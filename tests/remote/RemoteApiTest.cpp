// The remote's routes over a real player on the in-memory sound output: who may ask what, the
// answers' codes and messages (the window's own where it has them), and list names that must
// never open anything outside the lists folder.
#include "remote/RemoteApi.h"

#include "platform/sound/MemorySink.h"
#include "playlist/PlaylistCommands.h"
#include "tests/player/PlayerParts.h"
#include "tests/remote/RemoteAnswer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Samples.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;
constexpr char Peer[] = "192.0.2.7";

QJsonObject Body(const Response& response) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.Text())).object();
}

std::string ErrorOf(const Response& response) {
    return Body(response).value(QStringLiteral("error")).toString().toStdString();
}

std::string HeaderOf(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

class RemoteApiTest : public ::testing::Test {
protected:
    explicit RemoteApiTest(std::optional<std::string> password = "secret words")
        : access(password ? std::optional(PasswordCheck::FromText(*password)) : std::nullopt,
                 [this](const std::string& line) { logged.push_back(line); }),
          api({parts.state, parts.transport, parts.playlist, [this] { ++commandsDone; },
               [this] { ++transportCommands; }},
              access, ListsFolder(folder / "lists")) {
        std::filesystem::create_directories(folder / "lists");
        folder.Write("a.wav", CanonicalWav(Samples(4 * BufferSize, 1)));
        folder.Write("b.wav", CanonicalWav(Samples(2 * BufferSize, 2)));
        folder.Write("lists/two.lst", folder / "a.wav" + "\r\n" + folder / "b.wav" + "\r\n");
        parts.playlist.Append(folder / "a.wav");
    }

    Response Ask(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& authorization = {}) {
        Request request{method, path, Peer, authorization, csrf, session, body};
        // As the server's tick would have by now.
        api.Publish();
        return Completed(api, api.Handle(request, now));
    }

    // Signs in as the page does and keeps the cookie and the token.
    void SignIn() {
        const Response response = Ask("POST", "/api/login", R"({"password": "secret words"})");
        ASSERT_EQ(response.status, 200) << response.body;
        const std::string cookie = HeaderOf(response, "Set-Cookie");
        session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
        csrf = Body(response).value(QStringLiteral("csrf")).toString().toStdString();
    }

    MemorySink sink;
    PlayerParts parts;
    TempFolder folder;
    std::vector<std::string> logged;
    Access access;
    RemoteApi api;
    int commandsDone = 0;
    int transportCommands = 0; // Play, Stop and jumps, which end --play's wait as the buttons do
    Access::Clock::time_point now = Access::Clock::now();
    std::string session, csrf;
};

TEST_F(RemoteApiTest, SigningInGivesAStrictHttpOnlyCookieAndATokenThatChangesNeed) {
    EXPECT_EQ(Ask("GET", "/api/status").status, 401);
    EXPECT_EQ(Ask("GET", "/api/session").status, 401);
    SignIn();
    const Response again = Ask("POST", "/api/login", R"({"password": "secret words"})");
    const std::string cookie = HeaderOf(again, "Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("Max-Age="), std::string::npos);
    EXPECT_NE(Body(again).value(QStringLiteral("csrf")).toString().toStdString(), csrf);

    EXPECT_EQ(Ask("GET", "/api/status").status, 200);
    EXPECT_EQ(Ask("GET", "/api/session").status, 200);
    const std::string token = csrf;
    csrf = token.substr(1);
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    csrf.clear();
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    EXPECT_FALSE(parts.state.Playing());
    csrf = token;
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_TRUE(parts.state.Playing());

    now += Access::SessionLifetime;
    EXPECT_EQ(Ask("GET", "/api/status").status, 401);
}

TEST_F(RemoteApiTest, ABearerPasswordStandsForSessionAndToken) {
    EXPECT_EQ(Ask("POST", "/api/play", {}, "Bearer secret words").status, 200);
    EXPECT_TRUE(parts.state.Playing());
    EXPECT_EQ(Ask("GET", "/api/status", {}, "Basic c2VjcmV0").status, 401);
    EXPECT_EQ(Ask("POST", "/api/stop", {}, "Bearer secret word").status, 401);
    EXPECT_TRUE(parts.state.Playing());
}

TEST_F(RemoteApiTest, EachFailedSignInFromAnAddressWaitsTwiceAsLongAndIsLoggedOnceAMinute) {
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 4; ++i) {
        const Response response = Ask("POST", "/api/login", R"({"password": "guess"})");
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(Ask("POST", "/api/login", R"({"password": "guess"})").status, 429)
            << "a try while the last answer waits";
        api.FailureAnswered(Peer);
        delays.push_back(response.delay);
        now += 1s;
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], std::string("1 failed sign-in from ") + Peer);
    EXPECT_EQ(logged[0].find("guess"), std::string::npos);
    now += Access::LogInterval;
    Ask("POST", "/api/login", R"({"password": "guess"})");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], std::string("4 failed sign-ins from ") + Peer);
}

TEST_F(RemoteApiTest, BadInputIs400AndUnknownPaths404) {
    SignIn();
    const struct {
        const char* method;
        const char* path;
        const char* body;
        int status;
    } cases[] = {
        {"POST", "/api/seek", R"({"seconds": 3})", 400},
        {"POST", "/api/seek", R"({"seconds": "5"})", 400},
        {"POST", "/api/seek", "{", 400},
        {"POST", "/api/seek", "[5]", 400},
        {"POST", "/api/remove", R"({"index": 0.5})", 400},
        {"POST", "/api/remove", R"({"index": 7})", 404},
        {"POST", "/api/remove", R"({"index": -1e40})", 404},
        {"POST", "/api/open", R"({"list": 3})", 400},
        {"POST", "/api/login", R"({"pass": "x"})", 400},
        {"GET", "/api/play", "", 405},
        {"GET", "/api/nothing", "", 404},
        {"GET", "/../etc/passwd", "", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(c.method, c.path, c.body).status, c.status)
            << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(parts.playlist.Count(), 1);
}

TEST_F(RemoteApiTest, CommandsDoWhatTheWindowsButtonsDoAndRefuseWithTheWindowsMessages) {
    SignIn();
    EXPECT_EQ(Ask("POST", "/api/open", R"({"list": "two.lst"})").status, 200);
    EXPECT_EQ(parts.playlist.Count(), 3);
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_EQ(Ask("POST", "/api/play").status, 200) << "Play while playing changes nothing";
    EXPECT_TRUE(parts.state.Playing());

    const QJsonObject heard =
        Body(Ask("GET", "/api/status")).value(QStringLiteral("heard")).toObject();
    EXPECT_EQ(heard.value(QStringLiteral("entry")).toString().toStdString(), folder / "a.wav");
    EXPECT_EQ(heard.value(QStringLiteral("lengthBytes")).toInteger(), 4 * BufferSize);
    EXPECT_EQ(Ask("POST", "/api/seek", R"({"seconds": 5})").status, 200);
    EXPECT_EQ(parts.state.SourcePosition(), 2 * BufferSize)
        << "under 5 s left: no jump, as the button";

    Response refused = Ask("POST", "/api/new");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(ErrorOf(refused), ClearWhilePlayingMessage);
    EXPECT_EQ(parts.playlist.Count(), 3);
    refused = Ask("POST", "/api/remove", R"({"index": 0})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(ErrorOf(refused), EntryBeingReadMessage);
    EXPECT_EQ(Ask("POST", "/api/remove", R"({"index": 2})").status, 200);
    EXPECT_EQ(parts.playlist.Count(), 2);

    EXPECT_EQ(Ask("POST", "/api/stop").status, 200);
    EXPECT_FALSE(parts.state.Playing());
    EXPECT_EQ(Ask("POST", "/api/new").status, 200);
    EXPECT_EQ(parts.playlist.Count(), 0);
    EXPECT_GE(commandsDone, 8);
    EXPECT_EQ(transportCommands, 4) << "two Plays, a jump and a Stop, and none of the list's edits";
}

TEST_F(RemoteApiTest, ThePlaylistComesWholeOrInPagesAndBadPagesAre400) {
    for (const char* name : {"b.wav", "c.wav", "d.wav", "e.wav"})
        parts.playlist.Append(folder / name);
    SignIn();
    const struct {
        std::map<std::string, std::string> query;
        int status;
        std::vector<std::string> titles;
    } rows[] = {
        {{}, 200, {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}},
        {{{"from", "1"}, {"count", "2"}}, 200, {"b.wav", "c.wav"}},
        {{{"from", "3"}}, 200, {"d.wav", "e.wav"}},
        {{{"count", "1"}}, 200, {"a.wav"}},
        {{{"from", "4"}, {"count", "9"}}, 200, {"e.wav"}},
        {{{"from", "5"}, {"count", "1"}}, 200, {}},
        {{{"from", "0"}, {"count", "0"}}, 200, {}},
        {{{"from", "32768"}}, 200, {}},
        {{{"from", "-1"}}, 400, {}},
        {{{"from", "32769"}}, 400, {}},
        {{{"count", "99999999999"}}, 400, {}},
        {{{"from", "1x"}}, 400, {}},
        {{{"from", " 1"}}, 400, {}},
        {{{"from", "+1"}}, 400, {}},
        {{{"count", ""}}, 400, {}},
        {{{"count", "0x10"}}, 400, {}},
        {{{"from", "1.0"}}, 400, {}},
    };
    for (const auto& row : rows) {
        Request request{"GET", "/api/playlist", Peer, {}, csrf, session, {}, row.query};
        const Response response = api.Handle(request, now);
        const QJsonObject body = Body(response);
        std::string shown;
        for (const auto& [name, value] : row.query)
            shown += name + "=" + value + " ";
        ASSERT_EQ(response.status, row.status) << shown << response.Text();
        if (row.status != 200) {
            EXPECT_FALSE(ErrorOf(response).empty()) << shown;
            continue;
        }
        std::vector<std::string> titles;
        for (const QJsonValue& entry : body.value(QStringLiteral("entries")).toArray())
            titles.push_back(
                entry.toObject().value(QStringLiteral("title")).toString().toStdString());
        EXPECT_EQ(titles, row.titles) << shown;
        EXPECT_EQ(body.value(QStringLiteral("total")).toInt(), 5) << shown;
        EXPECT_EQ(body.value(QStringLiteral("heard")).toInt(), -1) << shown;
        EXPECT_EQ(body.value(QStringLiteral("from")).toInt(-1),
                  row.query.contains("from") ? std::stoi(row.query.at("from")) : 0);
    }
}

// Entries as the file system gives them: any bytes but NUL and the line ends.
TEST_F(RemoteApiTest, EntriesOfAnyBytesAreValidJsonAsQtWritesThem) {
    const std::string odd = folder / "quote \" tab\t bell\a back\\slash \xc3\xa9 \xff.wav";
    parts.playlist.Append(odd);
    SignIn();
    const QJsonArray entries =
        Body(Ask("GET", "/api/playlist")).value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("entry")).toString(),
              QString::fromUtf8(odd.data(), static_cast<qsizetype>(odd.size())));
}

TEST_F(RemoteApiTest, ReadsAnswerWhatWasLastPublishedAndTheRowsAreBuiltOncePerChange) {
    SignIn();
    Ask("GET", "/api/status");
    const std::shared_ptr<const Snapshot> first = api.Published();
    EXPECT_FALSE(api.Publish()) << "nothing changed";
    EXPECT_EQ(api.Published(), first);

    parts.playlist.Append(folder / "b.wav");
    const Request status{"GET", "/api/status", Peer, {}, csrf, session, {}};
    EXPECT_EQ(Body(api.Handle(status, now)).value(QStringLiteral("count")).toInt(), 1);
    EXPECT_TRUE(api.Publish());
    EXPECT_EQ(Body(api.Handle(status, now)).value(QStringLiteral("count")).toInt(), 2);
    const std::shared_ptr<const PlaylistRows> rows = api.Published()->playlist;
    EXPECT_NE(rows, first->playlist);

    ASSERT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_EQ(api.Published()->playlist, rows) << "the rows are kept while the playlist stays";
    EXPECT_EQ(api.Published()->heard, 0);
}

// Past 2 GiB into a long recording: the status counts in 64 bits all the way to the progress.
TEST_F(RemoteApiTest, TheProgressOfAnEntryLongerThan2GiBIsItsTrueShare) {
    constexpr std::uint32_t DataBytes = 0x90000000u; // 2.25 GiB, held as a sparse file
    const std::string wave = folder.Write("long.wav", CanonicalWav({}, DataBytes));
    std::filesystem::resize_file(wave, WaveHeaderSize + std::uintmax_t{DataBytes});
    ClearPlaylist(parts.playlist, parts.state);
    parts.playlist.Append(wave);
    SignIn();
    ASSERT_EQ(Ask("POST", "/api/play").status, 200);
    // The next block is read 2,500 jumps of five seconds in, and is heard once two have played.
    constexpr int Jumps = 2500;
    for (int jump = 0; jump < Jumps; ++jump)
        ASSERT_EQ(Ask("POST", "/api/seek", R"({"seconds": 5})").status, 200);
    sink.CompleteBlocks(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return parts.doneEvents >= 2; }));

    const QJsonObject heard =
        Body(Ask("GET", "/api/status")).value(QStringLiteral("heard")).toObject();
    const std::int64_t position = heard.value(QStringLiteral("positionBytes")).toInteger();
    EXPECT_GE(position, 2 * std::int64_t{BufferSize} + std::int64_t{Jumps} * SeekStep);
    EXPECT_EQ(heard.value(QStringLiteral("progress")).toInt(), 91);
}

TEST_F(RemoteApiTest, AFullPlaylistAndAnUnreadableListAreRefusedWithTheirMessages) {
    SignIn();
    folder.Write("lists/locked.lst", "x\r\n");
    std::filesystem::permissions(folder / "lists/locked.lst", std::filesystem::perms::none);
    if (::geteuid() != 0) {
        const Response unreadable = Ask("POST", "/api/open", R"({"list": "locked.lst"})");
        EXPECT_EQ(unreadable.status, 409);
        EXPECT_EQ(ErrorOf(unreadable).rfind("Cannot open the list file ", 0), 0u)
            << unreadable.body;
    }
    while (parts.playlist.Count() < MaxPlaylistEntries - 1)
        parts.playlist.Append(folder / "a.wav");
    const Response full = Ask("POST", "/api/open", R"({"list": "two.lst"})");
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(ErrorOf(full), PlaylistFullMessage);
    EXPECT_EQ(parts.playlist.Count(), MaxPlaylistEntries);
}

// Names that lead out of the lists folder are 404, and the file out there is never opened: an
// inotify watch on it sees no open and no read.
TEST_F(RemoteApiTest, ListNamesThatLeadOutOfTheFolderOpenNothing) {
    SignIn();
    const std::string outside = folder.Write("secret.lst", folder / "a.wav" + "\r\n");
    std::filesystem::create_directories(folder / "lists/sub");
    folder.Write("lists/sub/inner.lst", folder / "a.wav" + "\r\n");
    std::filesystem::create_symlink(outside, folder / "lists/link.lst");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
    const std::string names[] = {"../secret.lst",
                                 "..",
                                 ".",
                                 "",
                                 outside,
                                 "sub/inner.lst",
                                 "..%2Fsecret.lst",
                                 "%2e%2e%2fsecret.lst",
                                 "link.lst",
                                 "lists/../../secret.lst",
                                 std::string("two.lst\0x", 9)};
    for (const std::string& name : names) {
        QJsonObject body{{QStringLiteral("list"), QString::fromStdString(name)}};
        const Response response =
            Ask("POST", "/api/open", QJsonDocument(body).toJson().toStdString());
        EXPECT_EQ(response.status, 404) << name;
    }
    EXPECT_EQ(Ask("POST", "/api/open", R"({"list": "..\u002fsecret.lst"})").status, 404);
    EXPECT_EQ(parts.playlist.Count(), 1);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the file outside was opened";
    ::close(watch);
    const QJsonObject lists = Body(Ask("GET", "/api/lists"));
    EXPECT_EQ(QJsonDocument(lists).toJson(QJsonDocument::Compact).toStdString(),
              R"({"lists":["two.lst"]})");
}

TEST_F(RemoteApiTest, ThePageComesWithAStrictPolicyAndNoOtherOrigin) {
    for (const char* path : {"/", "/app.js", "/style.css"}) {
        const Response page = Ask("GET", path);
        ASSERT_EQ(page.status, 200) << path;
        EXPECT_NE(HeaderOf(page, "Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos);
        EXPECT_EQ(page.body.find("http"), std::string::npos) << path << " names another origin";
    }
}

class OpenRemoteTest : public RemoteApiTest {
protected:
    OpenRemoteTest() : RemoteApiTest(std::nullopt) {}
};

TEST_F(OpenRemoteTest, WithoutAPasswordAnyoneReadsButChangesStillNeedASessionsToken) {
    EXPECT_EQ(Ask("GET", "/api/status").status, 200);
    EXPECT_EQ(Ask("POST", "/api/play").status, 401);
    EXPECT_EQ(Ask("POST", "/api/play", {}, "Bearer anything").status, 401);
    const Response opened = Ask("GET", "/api/session");
    ASSERT_EQ(opened.status, 200);
    const std::string cookie = HeaderOf(opened, "Set-Cookie");
    session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    csrf = Body(opened).value(QStringLiteral("csrf")).toString().toStdString();
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_TRUE(parts.state.Playing());
}

} // namespace
} // namespace sonrel::test
