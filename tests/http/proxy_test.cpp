// Which proxy a link goes through: the environment read as curl reads it, the
// user's Windows setting, and the exemptions of both.
#include "http/proxy.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Proxy, NoProxyExemptsWholeNamesAndAddresses) {
    const struct {
        const char* list;
        const char* host;
        bool exempt;
    } cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "files.EXAMPLE.com", true},
        {".example.com", "example.com", true},
        {" other.org , .example.com ", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.org", false},
        {"*", "anything.test", true},
        {"*.example.com", "a.example.com", false},  // no wildcards but "*" alone
        {"10.0.0.1", "10.0.0.1", true},
        {"0.0.1", "10.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "[::1]", true},
        {"", "example.com", false},
        {",,", "example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoProxyExempts(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

TEST(Proxy, TheEnvironmentIsReadAsCurlReadsIt) {
    using Variables = std::map<std::string, std::string>;
    const struct {
        Variables set;
        const char* http;
        const char* https;
    } cases[] = {
        {{{"http_proxy", "h:1"}, {"https_proxy", "s:2"}}, "h:1", "s:2"},
        {{{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, "", "s:2"},  // upper case only for https
        {{{"ALL_PROXY", "a:3"}, {"https_proxy", "s:2"}}, "a:3", "s:2"},
        {{{"all_proxy", "a:3"}, {"ALL_PROXY", "b:4"}}, "a:3", "a:3"},
        {{{"http_proxy", ""}, {"all_proxy", "a:3"}}, "a:3", "a:3"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        ProxySettings settings =
            ProxySettingsFrom([&](const char* name) -> std::optional<std::string> {
                auto found = c.set.find(name);
                return found == c.set.end() ? std::nullopt : std::optional(found->second);
            });
        EXPECT_EQ(settings.http, c.http);
        EXPECT_EQ(settings.https, c.https);
    }
}

// The route of a link under each setting: which proxy, or none.
TEST(Proxy, RoutesEachLinkByItsSchemeAndItsExemptions) {
    ProxySettings env;
    env.http = "http://u%3Ax:p%40ss@proxy.test:3128";
    env.https = "proxy.test";
    env.no_proxy = "intranet.test";
    ProxySettings socks;
    socks.https = "SOCKS5://s.test:1080";
    const ProxySettings system =
        ProxySettingsFromSystem("http=web.test:8080;https=[::1]:8443", "<local>;*.corp.test");
    const struct {
        const ProxySettings& settings;
        const char* link;
        const char* host;  // "" for a direct route
        int port;
        const char* failure;
    } cases[] = {
        {env, "http://files.test/f", "proxy.test", 3128, ""},
        {env, "https://files.test/f", "proxy.test", 1080, ""},
        {env, "http://x.intranet.test/f", "", 0, ""},
        {socks, "https://files.test/f", "", 0, "SOCKS5"},
        {socks, "http://files.test/f", "", 0, ""},
        {system, "http://files.test/f", "web.test", 8080, ""},
        {system, "https://files.test/f", "::1", 8443, ""},
        {system, "https://build/f", "", 0, ""},
        {system, "https://a.CORP.test/f", "", 0, ""},
        {system, "https://corp.test/f", "::1", 8443, ""},
    };
    for (const auto& c : cases) {
        ProxyRoute route = RouteFor(c.settings, c.link);
        EXPECT_EQ(route.unsupported, c.failure) << c.link;
        EXPECT_EQ(route.proxy ? route.proxy->host : "", c.host) << c.link;
        if (route.proxy) {
            EXPECT_EQ(route.proxy->port, c.port) << c.link;
        }
    }
    EXPECT_EQ(RouteFor(env, "http://files.test/f").proxy->authorization,
              "Proxy-Authorization: Basic dTp4OnBAc3M=\r\n");  // "u:x:p@ss"
}

}  // namespace
