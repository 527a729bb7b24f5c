// The remote's request handling over arbitrary requests: the input is split at NUL bytes into
// method, path, Authorization, X-CSRF-Token, cookie, body, Host, Origin, Content-Type and the
// URL's arguments (NAME=VALUE, split at &). Whatever comes, the answer is one of the codes the API
// gives with a JSON body, a caller with neither the password nor a session, or with a Host that is
// not this server's, changes nothing, and no list outside the lists folder is ever opened.

#include "platform/sound/MemorySink.h"
#include "remote/RemoteApi.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/player/PlayerParts.h"
#include "tests/remote/RemoteAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <set>

namespace {

using namespace sonrel;

struct Fixture {
    Fixture() {
        std::filesystem::create_directories(fuzz::Scratch() / "lists");
        fuzz::Scratch().Write("a.wav", std::string(44 + 4 * BufferSize, '\1'));
        fuzz::Scratch().Write("secret.wav", std::string(44 + BufferSize, '\2'));
        fuzz::Scratch().Write("outside.lst", fuzz::Scratch() / "secret.wav" + "\r\n");
        fuzz::Scratch().Write("lists/in.lst", fuzz::Scratch() / "a.wav" + "\r\n");
        std::filesystem::remove(fuzz::Scratch() / "lists/link.lst");
        std::filesystem::create_symlink(fuzz::Scratch() / "outside.lst",
                                        fuzz::Scratch() / "lists/link.lst");
    }
    MemorySink sink;
    test::PlayerParts parts;
    Access access{PasswordCheck::FromText("pw"), [](const std::string&) {}};
    RemoteApi api{{parts.state, parts.transport, parts.playlist, parts.device, nullptr, nullptr},
                  access,
                  ListsFolder(fuzz::Scratch() / "lists")};
    std::string session, csrf;
};

const std::set<int> Codes = {200, 400, 401, 403, 404, 405, 409, 415, 421, 429};
constexpr char OwnHost[] = "127.0.0.1:8080";

std::map<std::string, std::string> Arguments(const std::string& text) {
    std::map<std::string, std::string> arguments;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string argument = text.substr(start, end - start);
        const std::size_t equals = std::min(argument.find('='), argument.size());
        arguments.emplace(argument.substr(0, equals),
                          argument.substr(std::min(equals + 1, argument.size())));
        start = end + 1;
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    std::vector<std::string> fields(10);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field + 1 < fields.size())
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    // A short field 4 stands for the session signed in by the fixture, and 3 for its token, so
    // that the changes behind them are reached too.
    if (fields[4] == "S") {
        if (fixture.session.empty()) {
            const Response login =
                fixture.api.Handle({"POST", "/api/login", "f", "", "", "", R"({"password":"pw"})",
                                    OwnHost, "", "application/json", "127.0.0.1", 8080},
                                   Access::Clock::now());
            for (const auto& [name, value] : login.headers)
                if (name == "Set-Cookie")
                    fixture.session =
                        value.substr(value.find('=') + 1, value.find(';') - value.find('=') - 1);
            fixture.csrf = QJsonDocument::fromJson(QByteArray::fromStdString(login.body))
                               .object()
                               .value(QStringLiteral("csrf"))
                               .toString()
                               .toStdString();
        }
        fields[4] = fixture.session;
        if (fields[3] == "T")
            fields[3] = fixture.csrf;
    }
    // A short field 6 stands for this server's own Host, so that the routes behind it are reached.
    if (fields[6] == "H")
        fields[6] = OwnHost;
    const QString host = QString::fromStdString(fields[6]).toLower();
    const bool ownHost = host.contains(QStringLiteral("127.0.0.1")) ||
                         host.contains(QStringLiteral("localhost")) ||
                         host.contains(QStringLiteral("::1"));
    const bool mayChange = (fields[4] == fixture.session || fields[2] == "Bearer pw") && ownHost;
    const int countBefore = fixture.parts.playlist.Count();
    const bool playingBefore = fixture.parts.state.Playing();
    Request request{fields[0], fields[1], "peer",    fields[2], fields[3],   fields[4],
                    fields[5], fields[6], fields[7], fields[8], "127.0.0.1", 8080};
    request.query = Arguments(fields[9]);
    const Response response =
        test::Completed(fixture.api, fixture.api.Handle(request, Access::Clock::now()));
    fixture.api.FailureAnswered("peer");
    fuzz::Require(Codes.contains(response.status), "an answer with a code the API does not give");
    if (response.contentType == "application/json")
        fuzz::Require(!QJsonDocument::fromJson(QByteArray::fromStdString(response.Text())).isNull(),
                      "a JSON answer that is not JSON");
    if (!mayChange)
        fuzz::Require(fixture.parts.playlist.Count() == countBefore &&
                          fixture.parts.state.Playing() == playingBefore,
                      "a change by a caller who is not signed in");
    for (int i = 0; i < fixture.parts.playlist.Count(); ++i)
        fuzz::Require(fixture.parts.playlist.Entry(i).find("secret") == std::string::npos,
                      "a list outside the lists folder was opened");
    if (fixture.parts.playlist.Count() > 1000)
        fixture.parts.playlist.Clear();
    return 0;
}
