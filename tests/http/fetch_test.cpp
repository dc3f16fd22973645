#include "http/fetch.h"
#include "http/request_plan.h"
#include "tavimor_version.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/download_file.h"
#include "http/net.h"
#include "runtime/files.h"
#include "tests/http/fetch_fixture.h"
#include "tests/support/scripted_web_server.h"
#include "tests/support/server_sockets.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::string Request(std::string_view target, std::string_view host) {
    return "GET /" + std::string(target) +
           " HTTP/1.1\r\nAccept: */*\r\nHost: " + std::string(host) +
           "\r\nUser-Agent: Tavimor/" TAVIMOR_VERSION "\r\nConnection: close\r\n\r\n";
}

TEST(PlanHttpRequest, BuildsTheExactRequestOrNone) {
    const struct {
        const char* url;
        int port;  // -1: no plan, so no traffic
        std::string request;
        std::string host = "h";
        bool secure = false;
    } cases[] = {
        {"http://u:p@h:8080/d/f.zip?a=1#t", 8080, Request("d/f.zip?a=1#t", "h:8080")},
        {"http://h:80/f", 80, Request("f", "h")},
        {"http://h:/f", 80, Request("f", "h")},
        {"HTTP://h/f", 80, Request("f", "h")},
        {"https://h/f", 443, Request("f", "h"), "h", true},
        {"HttpS://h:443/f", 443, Request("f", "h"), "h", true},
        {"https://h:80/f", 80, Request("f", "h:80"), "h", true},
        {"http://h:443/f", 443, Request("f", "h:443")},
        {"http://[::1]:8080/f", 8080, Request("f", "[::1]:8080"), "::1"},
        {"https://[2001:db8::7]/f", 443, Request("f", "[2001:db8::7]"), "2001:db8::7", true},
        // What a reader sees: "@" and ":" after the authority are the path's.
        {"https://medium.example/@bob/notes.pdf", 443, Request("@bob/notes.pdf", "medium.example"),
         "medium.example", true},
        {"http://h/get?u=me@evil.example/f.zip", 80, Request("get?u=me@evil.example/f.zip", "h")},
        {"http://h/wiki/File:Foo.jpg", 80, Request("wiki/File:Foo.jpg", "h")},
        {"http://h/a:8443/x.zip", 80, Request("a:8443/x.zip", "h")},
        {"http://h?q=a:1", 80, Request("?q=a:1", "h")},
        {"http://h#x@y:2", 80, Request("#x@y:2", "h")},
        {"http://u:p@ss@h:81/f", 81, Request("f", "h:81")},
        {"http://[::1]/a:1", 80, Request("a:1", "[::1]"), "::1"},
        {"http://h:65535/f", 65535, Request("f", "h:65535")},
        {"http://h:65536/f", -1, ""},
        {"http://h:65979/f", -1, ""},
        {"http://h:0/f", -1, ""},
        {"http://h:-1/f", -1, ""},
        {"http://h:8x/f", -1, ""},
        {"http://h:80/a b\r\nX-Injected: 1", 80, Request("a%20b%0D%0AX-Injected:%201", "h")},
        {"http://h/caf\xC3\xA9\x7F%41\t", 80, Request("caf%C3%A9%7F%41%09", "h")},
        {"ftp://h/f", -1, ""},
        {"httpx://h/f", -1, ""},
        {"h/f", -1, ""},
        {"http:///f", -1, ""},
        {"http://a b/f", -1, ""},
        {"http://h\r\nX-Injected: 1/f", -1, ""},
        {"http://h\x80/f", -1, ""},
    };
    for (const auto& c : cases) {
        std::optional<HttpRequestPlan> plan = PlanHttpRequest(c.url);
        ASSERT_EQ(plan.has_value(), c.port >= 0) << c.url;
        if (!plan) continue;
        EXPECT_EQ(plan->host, c.host) << c.url;
        EXPECT_EQ(plan->port, c.port) << c.url;
        EXPECT_EQ(plan->secure, c.secure) << c.url;
        EXPECT_EQ(plan->request, c.request) << c.url;
    }
}

std::string Answer(std::string_view head, std::string_view body) {
    return std::string(head) + "\r\n\r\n" + std::string(body);
}
const std::string Old = "old contents";

class Fetch : public FetchTest {
  protected:
    Fetch() : FetchTest({1500ms, 2s, 500ms}) {}

    // Fetches url over an old file, and checks that the report agrees with the
    // result and that no other file is left beside the target.
    FetchReport FetchOverOld(const std::string& url, const std::string& path) {
        dir_.Write("out.bin", Old);
        FetchReport report;
        report.failure = "stale";
        int result = FetchHttpFile(url, path, nullptr, &report);
        EXPECT_EQ(result, report.failure.empty() ? 1 : 0) << url;
        EXPECT_EQ(report.reason == FetchFailure::None, report.failure.empty()) << url;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            if (!entry.is_directory()) names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"out.bin"}) << url;
        return report;
    }
};

TEST_F(Fetch, SendsThePlannedRequestOnTheWire) {
    LoopbackServer server(Answer(Ok + "Content-Length: 2", "ok"));
    EXPECT_EQ(FetchOverOld(server.Url("d/a b%41\r\nX: y?q=1#f"), target_).failure, "");
    server.Stop();
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(server.Request(), Request("d/a%20b%41%0D%0AX:%20y?q=1#f", host));
}

// Each answer, and how a fetch of it ends: the failure the user reads, and the
// file, which is replaced only by a complete body.
TEST_F(Fetch, ReplacesTheFileOnlyWithACompleteBody) {
    const std::string counted = Answer(Ok + "Content-Length: 11", "hello world");
    const std::string chunked_head = Ok + "Transfer-Encoding: chunked";
    const std::string chunked =
        Answer(chunked_head, "5;e=1\r\nhello\r\n6\r\n world\r\n0\r\nT: x\r\n\r\n");
    const std::string short_body = Answer(Ok + "Content-Length: 10", "short");
    const auto close = AnswerEnd::Close, stall = AnswerEnd::Stall;
    const struct {
        std::vector<ServerPiece> answer;
        AnswerEnd end;
        std::string failure;
        std::string saved = Old;
    } cases[] = {
        {{{counted + "EXTRA"}}, close, "", "hello world"},
        {EveryBytes(counted, 7, 10ms), close, "", "hello world"},
        {{{counted}}, stall, "", "hello world"},
        {{{Answer(Ok + "Content-Length:3", "12345")}}, close, "", "123"},
        {{{chunked}}, stall, "", "hello world"},
        // Cuts inside the head, a size line, the CR LF after data and the trailer.
        {Pieces(chunked, {30, 30, 4, 9, 1, 3, 12, 1, 1, 9}, 15ms), close, "", "hello world"},
        {Pieces(Answer("HTTP/1.0 200 OK", "ab\r\n\r\ncd"), {10, 12}, 15ms), close, "",
         "ab\r\n\r\ncd"},
        {{{Answer(Ok + "Transfer-Encoding: gzip", "\x1f\x8bz")}}, close, "", "\x1f\x8bz"},
        {{{Answer("HTTP/1.1 302 Found", "<a>")}}, close, "", "<a>"},  // nowhere to go
        {{{Answer("HTTP/1.1 404 Not Found", "page")}}, close, "HTTP 404"},
        {{{Answer("HTTP/1.1 500 not 200", "x")}}, close, "HTTP 500"},
        {{}, close, "server sent no answer"},
        {{{"SSH-2.0-x\r\n\r\n"}}, close, "not an HTTP answer"},
        {{{Ok + "Content-Length: 5\r\n"}}, stall, "server went silent"},
        {{{Ok + "Content-Length: 5\r\n"}}, close, "answer cut short"},
        {{{Answer(Ok + "X: " + std::string(70000, 'x'), "")}}, close, "headers too long"},
        {{{Answer(Ok + "Content-Length: -1", "b")}}, close, "invalid length in the answer"},
        {{{short_body}}, close, "broke off at 50%"},
        {{{short_body}}, stall, "server went silent at 50%"},
        {{{Answer(chunked_head, "1\r\nh\r\n")}}, close, "broke off after 1 byte"},
        {{{Answer(chunked_head, "1\r\nh\r\nz\r\n")}}, close, "malformed chunk"},
        {{{Answer("HTTP/1.0 200 OK", "part")}}, stall, "server went silent after 4 bytes"},
        // Framing: lengths of digits alone that agree, chunked over a length,
        // and interim answers skipped wherever they are cut.
        {{{Answer(Ok + "Content-Length: abc", "xyz")}}, close, "invalid length in the answer"},
        {{{Answer(Ok + "Content-Length: 5junk", "hello")}}, close, "invalid length in the answer"},
        {{{Answer(Ok + "Content-Length: 5\r\nContent-Length: 11", "hello world")}},
         close,
         "invalid length in the answer"},
        {{{Answer(Ok + "Content-Length: 11\r\nContent-Length: 11", "hello world")}},
         close,
         "",
         "hello world"},
        {{{Answer(Ok + "Content-Length: 99\r\nTransfer-Encoding: chunked",
                  "5\r\nhello\r\n0\r\n\r\n")}},
         close,
         "",
         "hello"},
        {Pieces("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
                    counted,
                {20, 40}, 10ms),
         close, "", "hello world"},
        {{{"HTTP/1.1 101 Switching Protocols\r\n\r\n"}}, close, "HTTP 101"},
    };
    for (const auto& c : cases) {
        const std::string what = c.failure + " / " + c.saved;
        LoopbackServer server(c.answer, c.end);
        FetchReport report = FetchOverOld(server.Url("f.bin"), target_);
        EXPECT_EQ(report.failure, c.failure) << what;
        EXPECT_EQ(report.bytes, c.failure.empty() ? c.saved.size() : 0) << what;
        EXPECT_EQ(ReadWholeFile(target_), c.saved) << what;
    }
}

// Whatever a server does, a fetch ends within its limits, and one the user
// stops ends within a quarter second; the old file stays.
TEST_F(Fetch, EndsWithinItsLimitsWhateverTheServerDoes) {
    const std::string head = Ok + "Content-Length: 20000\r\n\r\n";
    const std::string fast = Answer(Ok + "Content-Length: 3000", std::string(3000, 'f'));
    FetchLimits tight{1500ms, 2s, 500ms, 1s, 1000, 1s};
    FetchLimits full_disk = tight;
    full_disk.disk_reserve = int64_t{1} << 62;
    const struct {
        std::vector<ServerPiece> answer;
        FetchLimits limits;
        std::string failure;
        bool stop = false;  // the user stops the fetch 300 ms into it
    } cases[] = {
        {EveryBytes(Ok + "X: " + std::string(100, 'x') + "\r\n\r\n", 2, 50ms), tight,
         "no headers within 1 s"},
        {EveryBytes(Ok + "Content-Length: 90000\r\n\r\n" + std::string(2000, 'b'), 50, 100ms),
         tight, "too slow at 0%"},
        {Pieces(fast, {1000, 1000}, 300ms), tight, ""},  // about 5 KB a second
        {{{fast}}, full_disk, "disk nearly full"},
        {{{head + std::string(1000, 'b')}, {"", 5s}}, tight, "stopped at 5%", true},
        {{{"", 5s}}, tight, "stopped before the answer", true},
    };
    for (const auto& c : cases) {
        SetFetchLimitsForTests(c.limits);
        LoopbackServer server(c.answer);
        FetchProgress progress;
        std::thread user([&] {
            std::this_thread::sleep_for(300ms);
            progress.stop = c.stop;
        });
        auto start = std::chrono::steady_clock::now();
        dir_.Write("out.bin", Old);
        FetchReport report;
        FetchHttpFile(server.Url("f.bin"), target_, &progress, &report);
        auto took = std::chrono::steady_clock::now() - start;
        user.join();
        EXPECT_EQ(report.failure, c.failure);
        EXPECT_EQ(ReadWholeFile(target_), c.failure.empty() ? std::string(3000, 'f') : Old);
        EXPECT_LT(took, c.stop ? 600ms : 2500ms) << c.failure;
    }
}

// A "coming soon" page or a soft 404 answered with 200 is no file, unless the
// link names a page itself; the file already there stays.
TEST_F(Fetch, AWebPageIsNoFileUnlessTheLinkNamesOne) {
    const struct {
        const char* type;
        const char* name;
        bool arrives;
    } cases[] = {
        {"text/html", "f.zip", false},
        {"TEXT/HTML ; charset=utf-8", "f.zip", false},
        {"application/XHTML+xml", "f.bin", false},
        {"text/html", "f.html.zip", false},
        {"text/html", "index.HTML", true},
        {"text/html", "a.htm?x=1", true},
        {"application/xhtml+xml", "a.xhtml", true},
        {"text/html", "a.shtml", true},
        {"text/htmlx", "f.zip", true},
        {"text/plain", "f.zip", true},
    };
    for (const auto& c : cases) {
        LoopbackServer server(
            Answer(Ok + "Content-Type: " + c.type + "\r\nContent-Length: 4", "page"));
        FetchReport report = FetchOverOld(server.Url(c.name), target_);
        EXPECT_EQ(report.failure, c.arrives ? "" : "a web page came instead of the file")
            << c.type << " " << c.name;
        EXPECT_EQ(ReadWholeFile(target_), c.arrives ? "page" : Old) << c.type << " " << c.name;
    }
}

// Links and targets that cannot lead to a file: the fetch says why, and does not
// connect to a server where it could know beforehand.
TEST_F(Fetch, SaysWhyNoConnectionWasMade) {
    LoopbackServer server(Answer(Ok + "Content-Length: 2", "ok"));  // never to be asked
    int closed_port = 0;
    {
        LoopbackServer gone("");
        closed_port = gone.Port();
    }
    int full_port = 0;
    ServerSocket listener = NoServerSocket;
    ServerSocket filler = NoServerSocket;
    ASSERT_TRUE(ListenWithFullQueue(full_port, listener, filler));
    auto at = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/f"; };
    const std::string port = std::to_string(server.Port());
    std::filesystem::create_directory(dir_.File("sub"));
    const struct {
        std::string url;
        std::string path;
        std::string failure;
    } cases[] = {
        {"127.0.0.1:" + port + "/f", target_, "not an http or https link"},
        {"ftp://127.0.0.1:" + port + "/f", target_, "not an http or https link"},
        {"http://127.0.0.1 :" + port + "/f", target_, "not an http or https link"},
        {"http://127.0.0.1:" + port + "0000/f", target_, "invalid port in the link"},
        {at(server.Port()), dir_.File("sub"), "a folder has the file's name"},
        {at(server.Port()), dir_.Path(), "a folder has the file's name"},
        {at(server.Port()), dir_.File("missing/f"), "download folder missing"},
        {at(closed_port), target_, "connection refused"},
        {"http://nowhere.invalid/f", target_, "host not found"},
        {at(full_port), target_, "no answer within 1.5 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FetchOverOld(c.url, c.path).failure, c.failure) << c.url << " into " << c.path;
    server.Stop();
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(ReadWholeFile(target_), Old);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("sub")));
    CloseServerSocket(filler);
    CloseServerSocket(listener);
}

// The Mark of the Web names the link as the user typed it, but never the
// credentials in it, and stays one line of its stream.
TEST(ZoneIdentifier, NamesTheLinkWithoutItsCredentials) {
    const struct {
        const char* link;
        const char* host_url;
    } cases[] = {
        {"https://example.com/f.zip?v=2#top", "https://example.com/f.zip?v=2#top"},
        {"http://user:secret@example.com:8080/f.zip", "http://example.com:8080/f.zip"},
        {"http://user@[::1]/f", "http://[::1]/f"},
        {"http://u:p@ss@example.com/f", "http://example.com/f"},  // the fetch's own reading
        {"http://example.com/a@b", "http://example.com/a@b"},
        {"http://example.com/f\r\nZoneId=0", "http://example.com/f%0D%0AZoneId=0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZoneIdentifierFor(c.link),
                  "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + std::string(c.host_url) + "\r\n")
            << c.link;
    }
}

// The temporary file, the write and the rename go through the platform's own
// calls, each of which must carry a UTF-8 path over whole.
TEST_F(Fetch, SavesIntoADirectoryNamedInAnyScript) {
    for (const char* name : {"plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        std::string directory = dir_.File(name) + PathSeparator;
        ASSERT_TRUE(std::filesystem::create_directory(NativePath(directory))) << name;
        LoopbackServer server(Answer(Ok + "Content-Length: 2", "ok"));
        EXPECT_EQ(FetchOverOld(server.Url("f.bin"), directory + "f.bin").failure, "") << name;
        EXPECT_EQ(ReadWholeFile(directory + "f.bin"), "ok") << name;
        auto entries = std::filesystem::directory_iterator(NativePath(directory));
        EXPECT_EQ(std::distance(entries, {}), 1) << name;
    }
}

// A listener whose queue is full drops new handshakes: only the connect's own
// time limit can end the wait. That is the program's own limit; short send and
// receive limits keep a connection that did get set up from passing for one.
TEST_F(Fetch, GivesUpAConnectionThatIsNeverSetUp) {
    int port = 0;
    ServerSocket listener = NoServerSocket;
    ServerSocket filler = NoServerSocket;
    if (!ListenWithFullQueue(port, listener, filler)) {
        CloseServerSocket(filler);
        CloseServerSocket(listener);
        FAIL() << "cannot fill a listener's queue";
    }

    const std::chrono::milliseconds limit = FetchLimits{}.connect;
    SetFetchLimitsForTests({limit, 1s, 1s});
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FetchHttpFile(url, target_), 0);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), limit.count());
    EXPECT_LT(waited.count(), (limit + 5s).count());
    CloseServerSocket(filler);
    CloseServerSocket(listener);
}

}  // namespace
