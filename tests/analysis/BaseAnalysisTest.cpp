// The analysis base: its text operations on tables of cases, and FetchPage, GetBrowserUserAgent
// and FillResult over demoweb.
#include "BaseAnalysis.h"

#include "AnalysisTestSupport.h"
#include "urlmon.h"
#include "winreg.h"

#include <gmock/gmock.h>

#include <string>

using testing::HasSubstr;

namespace {

// Each case calls the operation as the array is built, and the narrowed results are compared with
// the case's name on failure.
TEST(BaseAnalysis, TextOperations)
{
    // The cases fix the edge rules: ExtractTitle finds only a lower-case title tag with its end
    // tag, turns &nbsp; into a space and trims, and leaves other references alone. ReplaceAll
    // turns "%2525" into "%25" and then "%", yet replacing "&" by "&amp;" does not loop.
    const struct {
        const char* name;
        std::u16string got;
        std::u16string expected;
    } cases[] = {
        { "title with nbsp, spaces and a line break",
            CBaseAnalysis::ExtractTitle(u"<head><title>  A&nbsp;B \r\n</title></head>"), u"A B" },
        { "upper-case title tag", CBaseAnalysis::ExtractTitle(u"<TITLE>A</TITLE>"), u"" },
        { "no end tag", CBaseAnalysis::ExtractTitle(u"<title>A"), u"" },
        { "other references stay", CBaseAnalysis::ExtractTitle(u"<title>A &amp; B</title>"), u"A &amp; B" },
        { "replace restarts at the start", CBaseAnalysis::ReplaceAll(u"%2525", u"%25", u"%"), u"%" },
        { "replace by nothing", CBaseAnalysis::ReplaceAll(u"a/thumbs/b/thumbs", u"/thumbs", u""), u"a/b" },
        { "replacement holding the search text", CBaseAnalysis::ReplaceAll(u"a&b&", u"&", u"&amp;"), u"a&amp;b&amp;" },
        { "trim spaces only", CBaseAnalysis::TrimSpaces(u"  \tA B\t  "), u"\tA B\t" },
        { "trim all spaces", CBaseAnalysis::TrimSpaces(u"   "), u"" },
        { "doubly escaped colon", CBaseAnalysis::DecodeUrlEscapes(u"http%253A%252F%252Fa"), u"http://a" },
        { "lower-case and unknown escapes stay", CBaseAnalysis::DecodeUrlEscapes(u"%2f%20%3F"), u"%2f%20?" },
        { "all eleven", CBaseAnalysis::DecodeUrlEscapes(u"%25%3A%2F%3F%3D%2C%26%7B%7D%22%5C"), u"%:/?=,&{}\"\\" },
        { "marker rule", CutBetween(u"a[x]b[y]", u"[", u"]"), u"x" },
        { "marker rule without end", CutBetween(u"a[x", u"[", u"]"), u"" },
        { "marker rule without start", CutBetween(u"ax]", u"[", u"]"), u"" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(Narrow(test.got), Narrow(test.expected)) << test.name;
}

// Each test gets its own demoweb server, made with the fixture and gone with it.
class FetchPage : public testing::Test {
protected:
    testing_support::DemowebServer m_server;
};

TEST_F(FetchPage, ReadsTheWholeBodyBypassingTheCache)
{
    // The page starts non-empty to show that FetchPage appends: 5 kept characters plus the
    // 1048576-character body.
    std::u16string page = u"kept:";
    ASSERT_EQ(CBaseAnalysis::FetchPage(u"http://demoweb.test/pages/1mib.html", page), 1);
    EXPECT_EQ(page.size(), 5u + 1048576u);
    EXPECT_EQ(page.substr(0, 5), u"kept:");
    EXPECT_THAT(m_server.WaitForRequest("/pages/1mib.html"),
        HasSubstr("User-Agent=\"_GET_HTML_CONTENT_\" Accept=\"*/*\" Pragma=\"no-cache\""));
}

TEST_F(FetchPage, FailuresGiveZero)
{
    const struct {
        const char16_t* url;
        // Text received before a failure stays in page, so only a lower bound is checked.
        size_t minimumKept; // text that arrived before the failure stays appended
    } cases[] = {
        { u"http://demoweb.test/hostile/cut", 4096 }, // the connection breaks during the body
        { u"http://demoweb.test/hostile/endless", kMaxPageBytes - kPageChunkBytes }, // a monstrous page
        { u"http://demoweb.test/hostile/garbage", 0 }, // no HTTP answer at all
        { u"ftp://demoweb.test/", 0 },
    };
    // The endless page must stop between kMaxPageBytes - kPageChunkBytes and kMaxPageBytes
    // characters, so the cap is applied a chunk at a time yet never exceeded.
    for (const auto& test : cases) {
        std::u16string page;
        EXPECT_EQ(CBaseAnalysis::FetchPage(test.url, page), 0) << Narrow(test.url);
        EXPECT_GE(page.size(), test.minimumKept) << Narrow(test.url);
        EXPECT_LE(page.size(), kMaxPageBytes) << Narrow(test.url);
    }
}

// A 404 answer still counts as a fetched page, with 1 returned and the server's body as its text.
TEST_F(FetchPage, TheBodyOfAnErrorPageIsThePage)
{
    std::u16string page;
    ASSERT_EQ(CBaseAnalysis::FetchPage(u"http://demoweb.test/no/such/page", page), 1);
    EXPECT_THAT(Narrow(page), HasSubstr("404 Not Found"));
}

TEST(FetchPageCodePage, ACharacterAcrossTwoChunksIsKeptWhole)
{
    // The machine's ANSI code page is UTF-8 here; it is read once, so before anything converts.
    HKEY key = nullptr;
    // The code page has to be in the registry before the server starts or anything converts,
    // because it is read only once.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // sizeof counts the terminating null, which a REG_SZ value's size includes.
    const WCHAR utf8[] = u"65001";
    ASSERT_EQ(RegSetValueExW(key, u"ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8), sizeof(utf8)), ERROR_SUCCESS);
    RegCloseKey(key);
    testing_support::DemowebServer server;

    // Byte 4095 starts a three-byte character, so the first chunk ends inside it.
    std::u16string page;
    // The body is sent in chunks with a three-byte character split across the first boundary. No
    // U+FFFD shows that the split bytes were joined before conversion.
    ASSERT_EQ(CBaseAnalysis::FetchPage(u"http://www.youtube.com/watch?v=chunked-title", page), 1);
    EXPECT_EQ(page.find(u'\uFFFD'), std::u16string::npos);
    EXPECT_EQ(CBaseAnalysis::ExtractTitle(page), u"\u5927\u962A\u306E\u591C\u666F - YouTube");
}

// GetBrowserUserAgent returns the agent set through URLMON_OPTION_USERAGENT. A 300-character agent
// comes back as its first 259 characters.
TEST(BrowserUserAgent, IsTheUrlMonikerAgentCutTo259Characters)
{
    const struct {
        std::string agent;
        std::u16string expected;
    } cases[] = {
        { "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", u"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)" },
        { std::string(300, 'x'), std::u16string(259, u'x') },
    };
    for (const auto& test : cases) {
        // The size passed includes the null terminator.
        ASSERT_EQ(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, const_cast<char*>(test.agent.c_str()),
                      static_cast<DWORD>(test.agent.size() + 1), 0),
            S_OK);
        WCHAR agent[kAgentLength] = {};
        EXPECT_NE(CBaseAnalysis::GetBrowserUserAgent(agent), 0);
        EXPECT_EQ(std::u16string(agent), test.expected) << test.agent.size();
    }
}

class FillResult : public testing::Test {
protected:
    testing_support::DemowebServer m_server;
};

// FillResult requests the media address with the browser's agent and reads the cookie from the
// probe's answer. It takes the length 4096 from that answer, "mp4" as the type, and the trimmed
// title.
TEST_F(FillResult, ProbesWithTheBrowserAgentAndTakesTheCookieAfterwards)
{
    const char agent[] = "Mozilla/5.0 (Windows; U; Windows NT 5.1; de; rv:1.9.2) Gecko/20100115 Firefox/3.6";
    ASSERT_EQ(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, const_cast<char*>(agent), sizeof(agent), 0), S_OK);
    AnalysisResult result;
    CBaseAnalysis::FillResult(u"http://demoweb.test/media/clip.mp4", u"<title> Clip </title>", result);
    EXPECT_EQ(result.url, u"http://demoweb.test/media/clip.mp4");
    EXPECT_EQ(result.length, 4096u);
    EXPECT_EQ(result.type, u"mp4");
    EXPECT_EQ(result.cookie, u"media=granted"); // set by the probe's answer
    EXPECT_EQ(result.title, u"Clip");
    EXPECT_TRUE(result.href.empty() && result.refer.empty() && result.icon.empty());
    EXPECT_THAT(m_server.WaitForRequest("/media/clip.mp4"), HasSubstr(std::string("User-Agent=\"") + agent + "\""));
}

// A link that cannot be fetched keeps its address as given. The caller's length of 77 is reset to
// 0, and type and title stay empty, even with ".flv" in the name.
TEST_F(FillResult, AnUnreachableLinkIsStillFilled)
{
    AnalysisResult result;
    result.length = 77;
    CBaseAnalysis::FillResult(u"bare-name.flv?token", u"", result);
    EXPECT_EQ(result.url, u"bare-name.flv?token");
    EXPECT_EQ(result.length, 0u);
    EXPECT_EQ(result.type, u"");
    EXPECT_EQ(result.title, u"");
}

}
