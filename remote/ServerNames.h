#pragma once
// The names this server answers to and the origin of its own page. A request whose Host names
// anything else may come from a page whose name was rebound to our address; a change whose Origin
// is another site's comes from a page the operator happens to have open.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonrel {

class ServerNames {
public:
    // names: those given with --remote-name, each matching with any port or none, unless it
    // carries a port of its own.
    explicit ServerNames(std::vector<std::string> names = {}, bool tls = false);

    bool Tls() const { return tls_; }
    // Whether host (a Host header) names this server, for a connection that arrived at the
    // numeric address local and its port: that address, or on loopback localhost, 127.0.0.1
    // and [::1], with that port; or one of the given names.
    bool Names(std::string_view host, const std::string& local, std::uint16_t localPort) const;
    // Whether origin (an Origin header) is the page's own, host having passed Names. Either scheme
    // is taken: a reverse proxy in front may speak HTTPS to the browser and HTTP to us.
    static bool OwnOrigin(std::string_view origin, std::string_view host);

private:
    std::vector<std::string> names_; // lower case
    bool tls_;
};

} // namespace sonrel
