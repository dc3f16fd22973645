// Which proxy a link goes through: the environment read as curl reads it, the
// user's Windows setting, and the exemptions of both.
#include "http/proxy.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/fetch.h"
#include "tests/http/fetch_fixture.h"
#include "tests/support/http_proxy.h"
#include "tests/support/scripted_web_server.h"
#include "tests/support/tls_server.h"

using namespace std::chrono_literals;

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

class ThroughAProxy : public FetchTest {
  protected:
    ThroughAProxy() : FetchTest({2s, 2s, 2s}) {}
    void SetUp() override {
        FetchTest::SetUp();
        ASSERT_TRUE(TrustTestCa());
    }
    void TearDown() override {
        SetProxySettingsForTests(std::nullopt);
        FetchTest::TearDown();
    }
};

// Each case: the proxy the settings name, the link, what the proxy was asked,
// and what the fetch ended with. The origins answer with the file; the https
// one presents a certificate for its name unless the case says otherwise.
TEST_F(ThroughAProxy, PlainLinksGoInAbsoluteFormAndHttpsThroughACheckedTunnel) {
    const std::string body = "the file itself";
    const std::string answer =
        Ok + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ScriptedWebServer plain;
    plain.Answer("/f.bin", {{{answer}}, AnswerEnd::Close});
    plain.AnswerAgain("/f.bin", {{{answer}}, AnswerEnd::Close});  // the exempt case's
    TlsServer secure(answer);
    TlsServer wrong_name(answer, TlsCert::WrongName);
    ASSERT_TRUE(secure.Ready() && wrong_name.Ready());
    HttpProxy open;
    HttpProxy guarded({.user = "u:1", .password = "p@ss"});
    HttpProxy refusing({.refuse_connect = 403});
    ASSERT_TRUE(open.Ready() && guarded.Ready() && refusing.Ready());
    int closed_port = 0;
    {
        LoopbackServer gone("");
        closed_port = gone.Port();
    }
    const std::string down = "http://127.0.0.1:" + std::to_string(closed_port);
    const std::string plain_line = "GET " + plain.Url("/f.bin") + " HTTP/1.1";
    const std::string tunnel_line =
        "CONNECT localhost:" + std::to_string(secure.Port()) + " HTTP/1.1";
    const std::string basic = "Basic dToxOnBAc3M=";  // "u:1:p@ss"
    const struct {
        const char* what;
        HttpProxy* proxy;  // nullptr: the proxy URL is `url`
        std::string url;
        std::string link;
        std::string failure;
        std::vector<std::string> asked;  // request line, tab, Proxy-Authorization
        const char* no_proxy = "";
    } cases[] = {
        {"plain", &open, open.Url(), plain.Url("/f.bin"), "", {plain_line + "\t-"}},
        {"https", &open, open.Url(), secure.Url("f.bin"), "", {tunnel_line + "\t-"}},
        {"https to the wrong name",
         &open,
         open.Url(),
         wrong_name.Url("f.bin"),
         "certificate is for another name",
         {"CONNECT localhost:" + std::to_string(wrong_name.Port()) + " HTTP/1.1\t-"}},
        {"credentials",
         &guarded,
         guarded.Url(true),
         secure.Url("f.bin"),
         "",
         {tunnel_line + "\t" + basic}},
        {"credentials wanted",
         &guarded,
         guarded.Url(),
         plain.Url("/f.bin"),
         "proxy wants a user name and password",
         {plain_line + "\t-"}},
        {"tunnel refused",
         &refusing,
         refusing.Url(),
         secure.Url("f.bin"),
         "proxy refused the tunnel (HTTP 403)",
         {tunnel_line + "\t-"}},
        {"exempt", &open, open.Url(), plain.Url("/f.bin"), "", {}, "127.0.0.1"},
        {"down", nullptr, down, plain.Url("/f.bin"), "proxy not reachable", {}},
        {"another scheme",
         nullptr,
         "socks5h://127.0.0.1:1",
         secure.Url("f.bin"),
         "unsupported proxy socks5h",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxySettings settings;
        settings.http = settings.https = c.url;
        settings.no_proxy = c.no_proxy;
        SetProxySettingsForTests(settings);
        const std::size_t before = c.proxy ? c.proxy->Requests().size() : 0;
        dir_.Write("out.bin", "old");
        FetchReport report;
        FetchHttpFile(c.link, target_, nullptr, &report);
        EXPECT_EQ(report.failure, c.failure);
        EXPECT_EQ(ReadWholeFile(target_), c.failure.empty() ? body : "old");
        if (!c.proxy) continue;
        std::vector<std::string> asked = c.proxy->Requests();
        asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(c.proxy->Error(), "");
    }
}

}  // namespace
