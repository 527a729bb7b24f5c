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
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sonrel::test {
namespace {

using namespace std::chrono_literals;
// Sends requests straight to RemoteApi::Handle, without a network, over a player whose sound goes
// to memory. RemoteFixture builds the player, the Access rules and the api; Make forms a request
// as the page would, and Ask publishes, handles it, runs a change to its end and publishes again.
// Reads answer from the last published snapshot, so a test that calls Handle itself has to publish
// where it wants fresh state. Time is the fixture's now, which moves only when a test adds to it,
// so waits, fading and session ends are tested without sleeping.
constexpr char Peer[] = "192.0.2.7";

// An answer that is not a JSON object gives an empty object, so looking up a value in it yields
// Qt's default instead of an error.
QJsonObject Body(const Response& response) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.Text())).object();
}

// Empty when the answer has no error text.
std::string ErrorOf(const Response& response) {
    return Body(response).value(QStringLiteral("error")).toString().toStdString();
}

// The name is matched exactly, letter case included, and the first match wins. A missing header
// gives an empty string.
std::string HeaderOf(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

// A remote over a real player, with or without a password, reached at 127.0.0.1:8080.
struct RemoteFixture {
    // The members are built in the order they are declared, and that order matters: access writes
    // to logged, and api is given the player parts and access, so these come first. commandsDone
    // and transportCommands are declared after api and set to 0 once it is built, so the two
    // callbacks must not run during its construction.
    explicit RemoteFixture(std::optional<std::string> password)
        : access(password ? std::optional(PasswordCheck::FromText(*password)) : std::nullopt,
                 [this](const std::string& line) { logged.push_back(line); }),
          api({parts.state, parts.transport, parts.playlist, parts.device, [this] { ++commandsDone; },
               [this] { ++transportCommands; }},
              access, ListsFolder(folder / "lists"), ServerNames({"sonrel.local"})) {
        std::filesystem::create_directories(folder / "lists");
        folder.Write("a.wav", CanonicalWav(Samples(4 * BufferSize, 1)));
        folder.Write("b.wav", CanonicalWav(Samples(2 * BufferSize, 2)));
        // A list holds one full path per line, closed by CR LF. Only a.wav is in the playlist at
        // the start, so opening this list makes three entries.
        folder.Write("lists/two.lst", folder / "a.wav" + "\r\n" + folder / "b.wav" + "\r\n");
        parts.playlist.Append(folder / "a.wav");
    }

    // A request as the page sends it from http://127.0.0.1:8080/, with the fixture's session.
    Request Make(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& authorization = {}) const {
        // The fields are filled by position, so this list must keep the order of Request's
        // members. A GET goes out without Origin and content type, a POST with the page's own
        // origin and JSON; a test that needs something else changes the request afterwards.
        return {method,
                path,
                Peer,
                authorization,
                csrf,
                session,
                body,
                "127.0.0.1:8080",
                method == "POST" ? "http://127.0.0.1:8080" : "",
                method == "POST" ? "application/json" : "",
                "127.0.0.1",
                8080};
    }

    Response Ask(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& authorization = {}) {
        // As the server's tick would have by now.
        api.Publish();
        return Completed(api, api.Handle(Make(method, path, body, authorization), now));
    }

    // Signs in as the page does and keeps the cookie and the token.
    void SignIn() {
        // With a password the login route opens the session; without one, a GET of the session
        // route does. Both answer with a cookie and a csrf token.
        const Response response = access.PasswordNeeded()
                                      ? Ask("POST", "/api/login", R"({"password": "secret words"})")
                                      : Ask("GET", "/api/session");
        ASSERT_EQ(response.status, 200) << response.body;
        const std::string cookie = HeaderOf(response, "Set-Cookie");
        // Takes what lies between the first = and the first semicolon. In n=abc; HttpOnly these
        // are at 1 and 5, so three characters from 2 on are kept: abc.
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

// File access on this thread as an ordinary user, so that a file's permissions hold even when the
// tests run as root; the folder is opened to others so that it can still be walked.
class AsOrdinaryUser {
public:
    // The folders are opened up before the change of user, because the new user could not change
    // their permissions. The recursive walk leaves out the folder it starts from, which is why
    // that one gets a call of its own.
    explicit AsOrdinaryUser(const std::string& folder) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_directory())
                std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        // setfsuid changes the user for file access on this thread alone and returns the one
        // before, which the destructor puts back. Without root's rights the call changes nothing,
        // and the permissions then apply anyway.
        previous_ = ::setfsuid(65534);
    }
    ~AsOrdinaryUser() { ::setfsuid(previous_); }

private:
    int previous_ = 0;
};

// GoogleTest makes a new object for each test, so sessions, counted failures and the playlist do
// not carry over from one to the next.
class RemoteApiTest : public ::testing::Test, protected RemoteFixture {
protected:
    explicit RemoteApiTest(std::optional<std::string> password = "secret words")
        : RemoteFixture(std::move(password)) {}
};

// Who gets in: each row on a fresh, playing remote; a Stop that is let through stops the sound.
TEST(RemoteAccess, OnlyThisServersNamesAndItsOwnPageGetIn) {
    // Cookie signs in and then drops the token, Session keeps both, and the two bearer kinds send
    // a right or wrong password in the Authorization header in place of a session.
    enum Credentials { None, Cookie, Session, Bearer, WrongBearer };
    const char* Own = "http://127.0.0.1:8080";
    const char* Json = "application/json";
    // The rows also fix which refusal wins when several would apply. A Host that is not this
    // server's gives 421 even with the right password. A foreign Origin gives 403 before the
    // content type or an unknown path is looked at. A body that is not JSON gives 415 even with a
    // valid bearer. Missing or wrong credentials give 401, and a cookie without its token 403.
    const struct {
        const char* what;
        bool password;
        const char* local; // the address the connection arrived at
        // Judged together with local: localhost counts on loopback only, and a numeric address
        // only if the connection arrived at it. The name given to ServerNames is taken with or
        // without a port.
        const char* host;
        // Empty stands for a request without an Origin, as a script sends it. The text null, which
        // a sandboxed page sends, counts as foreign.
        const char* origin;
        // Needed only where there is a body: a script's empty Stop passes without a type, a
        // sign-in with a body does not.
        const char* contentType;
        const char* method;
        const char* path;
        const char* body;
        Credentials credentials;
        int status;
    } rows[] = {
        {"a rebound name asks for a session", false, "127.0.0.1", "attacker.example:8080",
         "http://attacker.example:8080", "", "GET", "/api/session", "", None, 421},
        {"a rebound name stops the sound", false, "127.0.0.1", "attacker.example:8080",
         "http://attacker.example:8080", Json, "POST", "/api/stop", "", Session, 421},
        {"a rebound name reads the playlist", false, "127.0.0.1", "attacker.example:8080", "", "",
         "GET", "/api/playlist", "", None, 421},
        {"a rebound name with the password", true, "127.0.0.1", "attacker.example:8080", "", "",
         "GET", "/api/status", "", Bearer, 421},
        {"a rebound name asks for the page", true, "127.0.0.1", "attacker.example:8080", "", "",
         "GET", "/", "", None, 421},
        {"no Host", true, "127.0.0.1", "", "", "", "GET", "/api/status", "", Bearer, 421},
        {"another port", true, "127.0.0.1", "127.0.0.1:9999", "", "", "GET", "/api/status", "",
         Bearer, 421},
        {"a Host that is not a name", true, "127.0.0.1", "127.0.0.1:80:80", "", "", "GET",
         "/api/status", "", Bearer, 421},
        {"127.0.0.1", true, "127.0.0.1", "127.0.0.1:8080", "", "", "GET", "/api/status", "", Bearer,
         200},
        {"localhost on loopback", true, "127.0.0.1", "LocalHost:8080", "", "", "GET", "/api/status",
         "", Bearer, 200},
        {"[::1] on loopback", true, "::1", "[::1]:8080", "", "", "GET", "/api/status", "", Bearer,
         200},
        {"a name given, without a port", true, "192.168.1.5", "sonrel.local", "", "", "GET",
         "/api/status", "", Bearer, 200},
        {"a name given, with a port", true, "192.168.1.5", "SONREL.local:8443", "", "", "GET",
         "/api/status", "", Bearer, 200},
        {"the address a network listener was reached at", true, "192.168.1.5", "192.168.1.5:8080",
         "", "", "GET", "/api/status", "", Bearer, 200},
        {"another address of the box", true, "192.168.1.5", "192.168.1.6:8080", "", "", "GET",
         "/api/status", "", Bearer, 421},
        {"localhost away from loopback", true, "192.168.1.5", "localhost:8080", "", "", "GET",
         "/api/status", "", Bearer, 421},
        {"a sign-in from another site, as text", true, "127.0.0.1", "127.0.0.1:8080",
         "http://attacker.example", "text/plain", "POST", "/api/login", R"({"password": "guess"})",
         None, 403},
        {"a sign-in from another site, as JSON", true, "127.0.0.1", "127.0.0.1:8080",
         "http://attacker.example", Json, "POST", "/api/login", R"({"password": "guess"})", None,
         403},
        {"a sign-in from a sandboxed page", true, "127.0.0.1", "127.0.0.1:8080", "null", Json,
         "POST", "/api/login", R"({"password": "secret words"})", None, 403},
        {"a sign-in as text, no Origin", true, "127.0.0.1", "127.0.0.1:8080", "", "text/plain",
         "POST", "/api/login", R"({"password": "secret words"})", None, 415},
        {"a sign-in as a form", true, "127.0.0.1", "127.0.0.1:8080", Own,
         "application/x-www-form-urlencoded", "POST", "/api/login", "password=secret", None, 415},
        {"a sign-in with a body and no type", true, "127.0.0.1", "127.0.0.1:8080", "", "", "POST",
         "/api/login", R"({"password": "secret words"})", None, 415},
        {"the page signs in", true, "127.0.0.1", "127.0.0.1:8080", Own,
         "Application/JSON; charset=utf-8", "POST", "/api/login", R"({"password": "secret words"})",
         None, 200},
        {"the page stops the sound", true, "127.0.0.1", "127.0.0.1:8080", Own, Json, "POST",
         "/api/stop", "", Session, 200},
        {"the page of another site stops the sound", true, "127.0.0.1", "127.0.0.1:8080",
         "http://attacker.example", Json, "POST", "/api/stop", "", Session, 403},
        {"another port's page stops the sound", true, "127.0.0.1", "127.0.0.1:8080",
         "http://127.0.0.1", Json, "POST", "/api/stop", "", Session, 403},
        {"a page behind a proxy that speaks HTTPS", true, "127.0.0.1", "sonrel.local",
         "https://sonrel.local", Json, "POST", "/api/stop", "", Session, 200},
        {"a stop with the cookie but no token", true, "127.0.0.1", "127.0.0.1:8080", Own, Json,
         "POST", "/api/stop", "", Cookie, 403},
        {"a stop with nothing", true, "127.0.0.1", "127.0.0.1:8080", Own, Json, "POST", "/api/stop",
         "", None, 401},
        {"a script stops the sound with the bearer", true, "127.0.0.1", "127.0.0.1:8080", "", "",
         "POST", "/api/stop", "", Bearer, 200},
        {"a script with a wrong bearer", true, "127.0.0.1", "127.0.0.1:8080", "", "", "POST",
         "/api/stop", "", WrongBearer, 401},
        {"a script's jump sent as text", true, "127.0.0.1", "127.0.0.1:8080", "", "text/plain",
         "POST", "/api/seek", R"({"seconds": 5})", Bearer, 415},
        {"an unknown change from another site", true, "127.0.0.1", "127.0.0.1:8080",
         "http://attacker.example", Json, "POST", "/api/nothing", "", Bearer, 403},
        {"a read on loopback without a password", false, "127.0.0.1", "127.0.0.1:8080", "", "",
         "GET", "/api/playlist", "", None, 200},
        {"a stop on loopback without a password or session", false, "127.0.0.1", "127.0.0.1:8080",
         Own, Json, "POST", "/api/stop", "", None, 401},
        {"the page without a password stops the sound", false, "127.0.0.1", "localhost:8080",
         "http://localhost:8080", Json, "POST", "/api/stop", "", Session, 200},
        {"a change asked with GET", true, "127.0.0.1", "127.0.0.1:8080", "", "", "GET", "/api/stop",
         "", Bearer, 405},
    };
    for (const auto& row : rows) {
        // A new remote for each row keeps the failures and sessions of one row from changing the
        // answer to the next.
        RemoteFixture remote(row.password ? std::optional<std::string>("secret words")
                                          : std::nullopt);
        if (row.credentials == Cookie || row.credentials == Session)
            remote.SignIn();
        if (row.credentials == Cookie)
            remote.csrf.clear();
        // Started on the transport and not through the api, so the sound is playing whatever the
        // row's credentials allow.
        remote.parts.transport.StartPlaying();
        ASSERT_TRUE(remote.parts.state.Playing());
        Request request = remote.Make(row.method, row.path, row.body,
                                      row.credentials == Bearer        ? "Bearer secret words"
                                      : row.credentials == WrongBearer ? "Bearer guess"
                                                                       : "");
        if (row.credentials != Cookie && row.credentials != Session) {
            request.session.clear();
            request.csrf.clear();
        }
        // Set only after SignIn, which has to reach the server under its own name even in rows
        // that then come with a foreign one.
        request.local = row.local;
        request.host = row.host;
        request.origin = row.origin;
        request.contentType = row.contentType;
        const Response response = Completed(remote.api, remote.api.Handle(request, remote.now));
        EXPECT_EQ(response.status, row.status) << row.what << ": " << response.body;
        // Only the page itself is HTML; a refusal is JSON even for the root path. The path is
        // compared as a string, because comparing two char pointers would compare addresses.
        EXPECT_EQ(response.contentType, row.path == std::string("/") && response.status == 200
                                            ? "text/html; charset=utf-8"
                                            : "application/json")
            << row.what;
        if (row.path == std::string("/api/stop")) {
            // The right code is not enough: a refused Stop must also have had no effect, so the
            // sound plays on unless the answer is 200.
            EXPECT_EQ(remote.parts.state.Playing(), row.status != 200) << row.what;
        }
    }
}

TEST_F(RemoteApiTest, SigningInGivesAStrictHttpOnlyCookieAndATokenThatChangesNeed) {
    // A password closes reads as well as changes, and without a session the session route gives no
    // token.
    EXPECT_EQ(Ask("GET", "/api/status").status, 401);
    EXPECT_EQ(Ask("GET", "/api/session").status, 401);
    SignIn();
    // Opens a second session with a token of its own. The fixture goes on using the first, so the
    // checks below also show that a new sign-in does not end an earlier one.
    const Response again = Ask("POST", "/api/login", R"({"password": "secret words"})");
    const std::string cookie = HeaderOf(again, "Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("Max-Age="), std::string::npos);
    EXPECT_NE(Body(again).value(QStringLiteral("csrf")).toString().toStdString(), csrf);

    EXPECT_EQ(Ask("GET", "/api/status").status, 200);
    EXPECT_EQ(Ask("GET", "/api/session").status, 200);
    const std::string token = csrf;
    // A token short of its first character and a missing one are both 403, not 401: the session is
    // known, only the token does not match it.
    csrf = token.substr(1);
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    csrf.clear();
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    EXPECT_FALSE(parts.state.Playing());
    csrf = token;
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_TRUE(parts.state.Playing());

    // The session is over exactly at its lifetime, not just after it.
    now += Access::SessionLifetime;
    EXPECT_EQ(Ask("GET", "/api/status").status, 401);
}

// There is no SignIn here: the password in the header is enough for a change, with neither cookie
// nor token. Another scheme and a password one letter short are 401, and the refused Stop leaves
// the sound playing.
TEST_F(RemoteApiTest, ABearerPasswordStandsForSessionAndToken) {
    EXPECT_EQ(Ask("POST", "/api/play", {}, "Bearer secret words").status, 200);
    EXPECT_TRUE(parts.state.Playing());
    EXPECT_EQ(Ask("GET", "/api/status", {}, "Basic c2VjcmV0").status, 401);
    EXPECT_EQ(Ask("POST", "/api/stop", {}, "Bearer secret word").status, 401);
    EXPECT_TRUE(parts.state.Playing());
}

// The answer to a failure is to be held back for its delay, and the api must be told once it has
// gone out; the test does that through FailureAnswered. Until then another try from the same
// address is 429. Such a try is not counted, or the four rounds would not wait 250, 500, 1000 and
// 2000 ms.
TEST_F(RemoteApiTest, EachFailedSignInFromAnAddressWaitsTwiceAsLongAndIsLoggedOnceAMinute) {
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 4; ++i) {
        const Response response = Ask("POST", "/api/login", R"({"password": "guess"})");
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(Ask("POST", "/api/login", R"({"password": "guess"})").status, 429)
            << "a try while the last answer waits";
        api.FailureAnswered(Peer);
        delays.push_back(response.delay);
        now += 10ms;
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], std::string("1 failed sign-in from ") + Peer);
    EXPECT_EQ(logged[0].find("guess"), std::string::npos);
    now += Access::LogInterval;
    // The first failure was logged at once and the next three were held back. This fifth one, a
    // full interval later, makes the 4 in the second line; the tries answered with 429 are not in
    // it.
    Ask("POST", "/api/login", R"({"password": "guess"})");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], std::string("4 failed sign-ins from ") + Peer);
}

// Failures fade with time, and only with time: the right password from the same address forgives
// none of them, since an attacker behind the same proxy as a script would be forgiven too.
TEST_F(RemoteApiTest, FailuresFadeWithTimeAndTheRightPasswordForgivesNone) {
    const auto fail = [this] {
        const Response response = Ask("GET", "/api/status", {}, "Bearer guess");
        EXPECT_EQ(response.status, 401);
        // Reports the answer as sent straight away, so that the next guess is tried instead of
        // being refused with 429.
        api.FailureAnswered(Peer);
        return response.delay;
    };
    // These three wait 250, 500 and 1000 ms, so a fourth that follows with nothing forgiven waits
    // 2000 ms.
    for (int i = 0; i < 3; ++i)
        fail();
    EXPECT_EQ(Ask("GET", "/api/status", {}, "Bearer secret words").status, 200);
    EXPECT_EQ(fail(), 2000ms) << "the right password in between forgave nothing";
    // Halved ten times, a weight of 4 becomes 4 / 1024, about 0.0039. The next wait is then a
    // little over the 250 ms of a first failure: faded, but not wiped out.
    now += 10 * Access::FailureHalfLife;
    const std::chrono::milliseconds faded = fail();
    EXPECT_GT(faded, 250ms);
    EXPECT_LT(faded, 260ms) << "ten half-lives later four failures weigh under 0.004 of one";
}

// However many addresses fail, one already held back is never forgotten: once the table is full,
// the addresses it has no room for are held back together, as one.
TEST_F(RemoteApiTest, AFullTableHoldsNewAddressesBackAsOneAndForgetsNoWaitingAddress) {
    std::chrono::milliseconds victimDelay{};
    for (int i = 0; i < 7; ++i) {
        victimDelay = access.Failed("10.0.0.1", now);
        access.FailureAnswered("10.0.0.1");
    }
    // Seven failures double the first wait six times: 250 ms * 64 = 16,000 ms.
    ASSERT_EQ(victimDelay, 16000ms);
    for (int i = 0; i < 6000; ++i) {
        // The index is split over the last two parts of the address, so 255 ends in 0.255 and 256
        // in 1.0, and the 6,000 addresses all differ.
        const std::string address =
            "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        access.Failed(address, now);
        access.FailureAnswered(address);
        now += 1ms;
    }
    // This address finds no room of its own, and its answer is left waiting. The next check asks
    // for a different new address, which is refused because the two share one entry.
    access.Failed("10.9.9.7", now);
    EXPECT_EQ(access.GuessRefused("10.9.9.9", now),
              "Too many failed sign-ins: wait for the last answer")
        << "a new address waits for the crowd's last answer";
    access.FailureAnswered("10.9.9.9");
    // A forgotten address would start again at 250 ms. This eighth failure does not double the
    // wait to 32,000 ms either, so 16,000 ms is where it stops growing.
    EXPECT_EQ(access.Failed("10.0.0.1", now), 16000ms) << "the waiting address is remembered";
    EXPECT_GT(access.Failed("10.9.9.8", now), 250ms) << "the crowd's failures add up";
}

// A flood of guesses from everywhere: after a burst, a couple a second in all get tried, and a
// session signed in before it is served all along.
TEST_F(RemoteApiTest, GuessesInAllAreBoundedAndASignedInSessionIsNeverRefused) {
    SignIn();
    int tried = 0;
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 100; ++i) {
            Request request = Make("GET", "/api/status", {}, "Bearer guess");
            // Each guess comes from an address not used before, so none has an earlier failure of
            // its own to wait for, and the refusals come from the limit on guesses in all.
            request.peer = "10.2." + std::to_string(second) + "." + std::to_string(i);
            const Response response = api.Handle(request, now);
            EXPECT_TRUE(response.status == 401 || response.status == 429) << response.status;
            // A 401 means that the guess was tried and failed, a 429 that it was turned away
            // without a try, so only the first kind is counted.
            tried += response.status == 401;
        }
        EXPECT_EQ(Ask("GET", "/api/status").status, 200) << "the session, at second " << second;
        // Time moves between the rounds, 59 times for 60 rounds. That is the 59 in the expected
        // total: the burst at the start, then what each further second allows.
        if (second < 59)
            now += 1s;
    }
    EXPECT_EQ(tried, static_cast<int>(Access::GuessBurst + 59 * Access::GuessesPerSecond));
    EXPECT_EQ(Ask("GET", "/api/status", {}, "Bearer secret words").status, 429)
        << "while the flood lasts the right password is refused too, or it would be told apart";
    EXPECT_LE(logged.size(), 2u) << "one line a minute, not one an address";
}

TEST_F(RemoteApiTest, BadInputIs400AndUnknownPaths404) {
    SignIn();
    const struct {
        const char* method;
        const char* path;
        const char* body;
        // 400 is for input of the wrong form or range, 404 for a well-formed index that has no
        // entry. The index -1e40 is a whole number far outside the range of an int, and converting
        // it unchecked would be undefined, so it must be compared first.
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
        {"POST", "/api/volume", R"({"percent": 101})", 400},
        {"POST", "/api/volume", R"({"percent": -1})", 400},
        {"POST", "/api/volume", R"({"percent": 50.5})", 400},
        {"POST", "/api/volume", R"({"percent": "50"})", 400},
        {"POST", "/api/volume", "{}", 400},
        {"POST", "/api/login", R"({"pass": "x"})", 400},
        {"GET", "/api/play", "", 405},
        {"GET", "/api/nothing", "", 404},
        {"GET", "/../etc/passwd", "", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(c.method, c.path, c.body).status, c.status)
            << c.method << " " << c.path << " " << c.body;
    // The one entry from the fixture is still there, so none of the refused removals and opens
    // took effect.
    EXPECT_EQ(parts.playlist.Count(), 1);
    EXPECT_EQ(parts.device.Volume(), 100) << "no bad volume is clamped and taken";
    // A 405 has to name the method that the path does take.
    EXPECT_EQ(HeaderOf(Ask("GET", "/api/play"), "Allow"), "POST");
    EXPECT_EQ(HeaderOf(Ask("POST", "/api/status"), "Allow"), "GET");
}

TEST_F(RemoteApiTest, CommandsDoWhatTheWindowsButtonsDoAndRefuseWithTheWindowsMessages) {
    SignIn();
    // A list is added to what is already there: a.wav plus the list's two entries.
    EXPECT_EQ(Ask("POST", "/api/open", R"({"list": "two.lst"})").status, 200);
    EXPECT_EQ(parts.playlist.Count(), 3);
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_EQ(Ask("POST", "/api/play").status, 200) << "Play while playing changes nothing";
    EXPECT_TRUE(parts.state.Playing());

    const QJsonObject heard =
        Body(Ask("GET", "/api/status")).value(QStringLiteral("heard")).toObject();
    EXPECT_EQ(heard.value(QStringLiteral("entry")).toString().toStdString(), folder / "a.wav");
    EXPECT_EQ(heard.value(QStringLiteral("lengthBytes")).toInteger(), 4 * BufferSize);
    // a.wav holds four blocks and Play has read two, so 352,800 bytes are left, fewer than the
    // 882,000 of a jump. The request still succeeds, with the position unmoved.
    EXPECT_EQ(Ask("POST", "/api/seek", R"({"seconds": 5})").status, 200);
    EXPECT_EQ(parts.state.SourcePosition(), 2 * BufferSize)
        << "under 5 s left: no jump, as the button";

    Response refused = Ask("POST", "/api/new");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(ErrorOf(refused), ClearWhilePlayingMessage);
    EXPECT_EQ(parts.playlist.Count(), 3);
    // Entry 0 is the one being read and must stay, while entry 2 can be removed in the middle of
    // playback.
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
    // The jump counts although it moved nothing.
    EXPECT_EQ(transportCommands, 4) << "two Plays, a jump and a Stop, and none of the list's edits";
}

// The volume is the output's, wherever it was set: the status shows the mixer's change too.
TEST_F(RemoteApiTest, VolumeIsSetAndShownAsTheOutputsPercent) {
    SignIn();
    // The default of -1 keeps a missing volume from passing as 0.
    const auto volume = [this] {
        api.Publish();
        return Body(Ask("GET", "/api/status")).value(QStringLiteral("volume")).toInt(-1);
    };
    EXPECT_EQ(volume(), 100);
    EXPECT_EQ(Ask("POST", "/api/volume", R"({"percent": 35})").status, 200);
    EXPECT_EQ(parts.device.Volume(), 35);
    EXPECT_EQ(volume(), 35);
    ASSERT_TRUE(parts.device.SetVolume(80)); // as the media controls or the mixer would
    EXPECT_EQ(volume(), 80);
    EXPECT_EQ(transportCommands, 0) << "the volume is no transport command";
}

TEST_F(RemoteApiTest, ThePlaylistComesWholeOrInPagesAndBadPagesAre400) {
    // No file is written for c, d and e: listing the playlist needs only the names.
    for (const char* name : {"b.wav", "c.wav", "d.wav", "e.wav"})
        parts.playlist.Append(folder / name);
    SignIn();
    const struct {
        // from is the index of the first entry and count the most to give, and either may be left
        // out. A page that starts at the end or past it is an empty 200, up to a from of 32,768.
        // Signs, spaces, fractions, hex and an empty text are 400, so a value has to be digits and
        // nothing else.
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
        Request request = Make("GET", "/api/playlist");
        request.query = row.query;
        // Called directly because Ask has no way to pass a query. The snapshot is current all the
        // same, since SignIn published it after the entries went in.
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
        // from is repeated as it was asked, even past the end, and is 0 when left out. stoi sees
        // only accepted values, because a refused row has already gone on to the next.
        EXPECT_EQ(body.value(QStringLiteral("from")).toInt(-1),
                  row.query.contains("from") ? std::stoi(row.query.at("from")) : 0);
    }
}

// Entries as the file system gives them: any bytes but NUL and the line ends.
TEST_F(RemoteApiTest, EntriesOfAnyBytesAreValidJsonAsQtWritesThem) {
    // The quote, the backslash and the control characters need escaping in JSON. The bytes c3 a9
    // are valid UTF-8 while ff is not; fromUtf8 puts the replacement character in its place, and
    // the answer has to come out the same.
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
    // Holding the pointer keeps this snapshot alive, so the comparisons below cannot be misled by
    // a new object at the same address. With nothing changed, Publish returns false and leaves
    // this very object in place.
    const std::shared_ptr<const Snapshot> first = api.Published();
    EXPECT_FALSE(api.Publish()) << "nothing changed";
    EXPECT_EQ(api.Published(), first);

    parts.playlist.Append(folder / "b.wav");
    const Request status = Make("GET", "/api/status");
    // Handle does not look at the playlist itself, so the new entry is not counted until Publish
    // has run.
    EXPECT_EQ(Body(api.Handle(status, now)).value(QStringLiteral("count")).toInt(), 1);
    EXPECT_TRUE(api.Publish());
    EXPECT_EQ(Body(api.Handle(status, now)).value(QStringLiteral("count")).toInt(), 2);
    const std::shared_ptr<const PlaylistRows> rows = api.Published()->playlist;
    EXPECT_NE(rows, first->playlist);

    // Play changes the snapshot but not the entries, so the new snapshot must share the old rows
    // and not build them again.
    ASSERT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_EQ(api.Published()->playlist, rows) << "the rows are kept while the playlist stays";
    EXPECT_EQ(api.Published()->heard, 0);
}

// Past 2 GiB into a long recording: the status counts in 64 bits all the way to the progress.
TEST_F(RemoteApiTest, TheProgressOfAnEntryLongerThan2GiBIsItsTrueShare) {
    // 2,415,919,104 bytes fit the unsigned 32-bit size field of a WAV header but not a signed
    // 32-bit integer, which ends at 2,147,483,647.
    constexpr std::uint32_t DataBytes = 0x90000000u; // 2.25 GiB, held as a sparse file
    const std::string wave = folder.Write("long.wav", CanonicalWav({}, DataBytes));
    // The header already states the full size. Growing the file adds the samples as zero bytes,
    // which need no disk space where the file system keeps sparse files.
    std::filesystem::resize_file(wave, WaveHeaderSize + std::uintmax_t{DataBytes});
    // Takes a.wav out, so that Play starts with the long recording.
    ClearPlaylist(parts.playlist, parts.state);
    parts.playlist.Append(wave);
    SignIn();
    ASSERT_EQ(Ask("POST", "/api/play").status, 200);
    // The next block is read 2,500 jumps of five seconds in, and is heard once two have played.
    constexpr int Jumps = 2500;
    for (int jump = 0; jump < Jumps; ++jump)
        ASSERT_EQ(Ask("POST", "/api/seek", R"({"seconds": 5})").status, 200);
    // Play queued two blocks before the jumps, and these come first. The first done queues the
    // block read at the new position, and the second makes it the one being heard.
    sink.CompleteBlocks(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return parts.doneEvents >= 2; }));

    const QJsonObject heard =
        Body(Ask("GET", "/api/status")).value(QStringLiteral("heard")).toObject();
    const std::int64_t position = heard.value(QStringLiteral("positionBytes")).toInteger();
    // 352,800 + 2,500 * 882,000 = 2,205,352,800, which is itself past the signed 32-bit limit and
    // 91.3 percent of the length.
    EXPECT_GE(position, 2 * std::int64_t{BufferSize} + std::int64_t{Jumps} * SeekStep);
    EXPECT_EQ(heard.value(QStringLiteral("progress")).toInt(), 91);
}

TEST_F(RemoteApiTest, AFullPlaylistAndAnUnreadableListAreRefusedWithTheirMessages) {
    SignIn();
    folder.Write("lists/locked.lst", "x\r\n");
    std::filesystem::permissions(folder / "lists/locked.lst", std::filesystem::perms::none);
    {
        // Kept to this block, so that the thread has its own user back before the rest of the test
        // and before the folder is removed at its end.
        const AsOrdinaryUser ordinary(folder.Path());
        const Response unreadable = Ask("POST", "/api/open", R"({"list": "locked.lst"})");
        EXPECT_EQ(unreadable.status, 409);
        EXPECT_EQ(ErrorOf(unreadable), "Cannot open the list file locked.lst: Permission denied")
            << "named by its name, not by the folder's path";
        EXPECT_EQ(Ask("GET", "/api/lists").body, R"({"lists":["two.lst"]})")
            << "a list that cannot be read is not offered";
    }
    // Leaves room for one more entry. The list has two, so the first goes in and the second is
    // refused: the answer is 409, yet the first stays and the count reaches the maximum.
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
    // Non-blocking, so that the read at the end returns -1 at once when there is no event, instead
    // of waiting for one.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts only after the file has been written, or the test's own open would be
    // reported.
    ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
    // The names lead out by parent steps, plain and percent-encoded, by a full path, by a
    // subfolder and by a link that lies in the folder itself. The last one is nine bytes long with
    // a NUL after two.lst: used as a C string it would be cut short and open the real list.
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
    // Neither the link nor the list in the subfolder is offered, so the listing keeps to the same
    // rule as opening.
    const QJsonObject lists = Body(Ask("GET", "/api/lists"));
    EXPECT_EQ(QJsonDocument(lists).toJson(QJsonDocument::Compact).toStdString(),
              R"({"lists":["two.lst"]})");
}

TEST_F(RemoteApiTest, ThePageComesWithAStrictPolicyAndNoOtherOrigin) {
    // The page has to load before anyone can sign in through it, so these three paths answer 200
    // without a session, even on a remote with a password.
    for (const char* path : {"/", "/app.js", "/style.css"}) {
        const Response page = Ask("GET", path);
        ASSERT_EQ(page.status, 200) << path;
        EXPECT_NE(HeaderOf(page, "Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos);
        // A full http or https address would contain this text, so its absence shows that the
        // files name none.
        EXPECT_EQ(page.body.find("http"), std::string::npos) << path << " names another origin";
    }
}

class OpenRemoteTest : public RemoteApiTest {
protected:
    OpenRemoteTest() : RemoteApiTest(std::nullopt) {}
};

// Another caller opening sessions without end pushes out only its own, its oldest first.
TEST_F(OpenRemoteTest, SessionsAreCappedPerAddressSoNoneCanPushTheOperatorsOut) {
    // Opened first, so this is the oldest session here, but it belongs to another address than the
    // 300 that follow. A cap on sessions in all, dropping the oldest, would end it.
    SignIn();
    const std::string operatorsCsrf = csrf;
    std::vector<std::string> hostile;
    for (int i = 0; i < 300; ++i) {
        Request request = Make("GET", "/api/session");
        // Two other callers take turns, so each opens 150 sessions.
        request.peer = i % 2 == 0 ? "127.0.0.9" : "::1";
        // Without the cookie the request opens a new session instead of asking about the one it
        // has.
        request.session.clear();
        const Response opened = api.Handle(request, now);
        ASSERT_EQ(opened.status, 200);
        // sizeof counts the closing NUL of the cookie's name, which makes it the length of the
        // name and the = after it, so the kept text begins with the session's value. The
        // attributes behind it are cut off in alive.
        if (request.peer == "::1")
            hostile.push_back(HeaderOf(opened, "Set-Cookie").substr(sizeof SessionCookie));
        // Gives each session its own time, so that there is no doubt which is the oldest.
        now += 1ms;
    }
    EXPECT_EQ(access.SessionCsrf(session, now), operatorsCsrf);
    const auto alive = [&](const std::string& cookie) {
        return access.SessionCsrf(cookie.substr(0, cookie.find(';')), now).has_value();
    };
    EXPECT_FALSE(alive(hostile.front()));
    // Of the 150 sessions kept here, index 141 is gone and 142 is alive: an address keeps its
    // newest eight.
    EXPECT_FALSE(alive(hostile[hostile.size() - 9]));
    EXPECT_TRUE(alive(hostile[hostile.size() - 8]));
    EXPECT_TRUE(alive(hostile.back()));
}

TEST_F(OpenRemoteTest, WithoutAPasswordAnyoneReadsButChangesStillNeedASessionsToken) {
    EXPECT_EQ(Ask("GET", "/api/status").status, 200);
    EXPECT_EQ(Ask("POST", "/api/play").status, 401);
    // With no password set there is nothing that a bearer could match, so it is 401 like a request
    // with no credentials.
    EXPECT_EQ(Ask("POST", "/api/play", {}, "Bearer anything").status, 401);
    const Response opened = Ask("GET", "/api/session");
    ASSERT_EQ(opened.status, 200);
    const std::string cookie = HeaderOf(opened, "Set-Cookie");
    session = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    // The session is now known, so the refusal changes from 401 to 403 until the token comes with
    // it.
    EXPECT_EQ(Ask("POST", "/api/play").status, 403);
    csrf = Body(opened).value(QStringLiteral("csrf")).toString().toStdString();
    EXPECT_EQ(Ask("POST", "/api/play").status, 200);
    EXPECT_TRUE(parts.state.Playing());
}

// On a fresh account the lists folder is there to save into, and lists nothing yet.
TEST(DefaultListsFolder, IsMadeWhereItIsMissing) {
    // Declared before the variable and so destroyed after it: the folder exists for as long as the
    // variable names it.
    const TempFolder config;
    const ScopedVariable home("XDG_CONFIG_HOME", config.Path());
    // The call itself has to create the folder, with the sonrel folder above it, since the test
    // makes neither.
    const std::string folder = DefaultListsFolder();
    EXPECT_EQ(folder, config / "sonrel/lists");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(ListsFolder(folder).Names().empty());
}

} // namespace
} // namespace sonrel::test
