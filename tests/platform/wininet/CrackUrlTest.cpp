// InternetCrackUrlA/W and InternetCanonicalizeUrlW against WinINet's documented rules.
#include "wininet.h"

#include "errhandlingapi.h"

#include <gmock/gmock.h>
#include <string>

namespace {

struct Cracked {
    BOOL ok;
    DWORD error;
    std::u16string scheme, host, user, password, path, extra;
    INTERNET_SCHEME nScheme;
    INTERNET_PORT port;
};

// Cracks with buffers of capacity characters for every component, as the system's CrackUrl does.
Cracked CrackWithBuffers(const std::u16string& url, DWORD capacity = 1000, DWORD flags = 0)
{
    std::u16string buffers[6];
    for (auto& buffer : buffers)
        buffer.assign(capacity, u'\0');
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof parts;
    LPWSTR* pointers[] = { &parts.lpszScheme, &parts.lpszHostName, &parts.lpszUserName, &parts.lpszPassword,
        &parts.lpszUrlPath, &parts.lpszExtraInfo };
    DWORD* lengths[] = { &parts.dwSchemeLength, &parts.dwHostNameLength, &parts.dwUserNameLength,
        &parts.dwPasswordLength, &parts.dwUrlPathLength, &parts.dwExtraInfoLength };
    for (int i = 0; i < 6; ++i) {
        *pointers[i] = buffers[i].data();
        *lengths[i] = capacity;
    }
    Cracked result {};
    result.ok = InternetCrackUrlW(url.c_str(), 0, flags, &parts);
    result.error = result.ok ? 0 : GetLastError();
    std::u16string* fields[]
        = { &result.scheme, &result.host, &result.user, &result.password, &result.path, &result.extra };
    for (int i = 0; i < 6; ++i)
        *fields[i] = buffers[i].c_str();
    result.nScheme = parts.nScheme;
    result.port = parts.nPort;
    return result;
}

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

TEST(InternetCrackUrl, SplitsIntoTheCallersBuffers)
{
    struct Case {
        const char16_t* url;
        const char* scheme;
        const char* host;
        INTERNET_PORT port;
        const char* user;
        const char* password;
        const char* path;
        const char* extra;
        INTERNET_SCHEME nScheme;
    } cases[] = {
        { u"http://www.youtube.com/watch?v=abc#t=1", "http", "www.youtube.com", 80, "", "", "/watch", "?v=abc#t=1",
            INTERNET_SCHEME_HTTP },
        { u"https://vimeo.com/123", "https", "vimeo.com", 443, "", "", "/123", "", INTERNET_SCHEME_HTTPS },
        { u"HTTP://Host.Example:8080", "HTTP", "Host.Example", 8080, "", "", "", "", INTERNET_SCHEME_HTTP },
        { u"http://user:pa%20ss@host/a%20b?q=%41", "http", "host", 80, "user", "pa%20ss", "/a%20b", "?q=%41",
            INTERNET_SCHEME_HTTP },
        { u"http://host#frag", "http", "host", 80, "", "", "", "#frag", INTERNET_SCHEME_HTTP },
        { u"ftp://files.example/pub/", "ftp", "files.example", 21, "", "", "/pub/", "", INTERNET_SCHEME_FTP },
        { u"http://[::1]:81/x", "http", "[::1]", 81, "", "", "/x", "", INTERNET_SCHEME_HTTP },
        { u"mailto:someone@example.com", "mailto", "", 0, "", "", "someone@example.com", "", INTERNET_SCHEME_MAILTO },
        { u"x-custom://thing/p", "x-custom", "thing", 0, "", "", "/p", "", INTERNET_SCHEME_UNKNOWN },
    };
    for (const auto& test : cases) {
        const std::string name = Narrow(test.url);
        const Cracked cracked = CrackWithBuffers(test.url);
        ASSERT_TRUE(cracked.ok) << name << " error " << cracked.error;
        EXPECT_EQ(Narrow(cracked.scheme), test.scheme) << name;
        EXPECT_EQ(Narrow(cracked.host), test.host) << name;
        EXPECT_EQ(cracked.port, test.port) << name;
        EXPECT_EQ(Narrow(cracked.user), test.user) << name;
        EXPECT_EQ(Narrow(cracked.password), test.password) << name;
        EXPECT_EQ(Narrow(cracked.path), test.path) << name;
        EXPECT_EQ(Narrow(cracked.extra), test.extra) << name;
        EXPECT_EQ(cracked.nScheme, test.nScheme) << name;
    }
}

TEST(InternetCrackUrl, RefusesWhatIsNoUrl)
{
    const struct {
        const char16_t* url;
        DWORD error;
    } cases[] = {
        { u"www.youtube.com/watch", ERROR_INTERNET_UNRECOGNIZED_SCHEME },
        { u"", ERROR_INTERNET_UNRECOGNIZED_SCHEME },
        { u"1http://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME },
        { u"http:///path", ERROR_INTERNET_INVALID_URL },
        { u"http://host:99999/", ERROR_INTERNET_INVALID_URL },
        { u"http://host:8x/", ERROR_INTERNET_INVALID_URL },
    };
    for (const auto& test : cases) {
        const Cracked cracked = CrackWithBuffers(test.url);
        EXPECT_FALSE(cracked.ok) << Narrow(test.url);
        EXPECT_EQ(cracked.error, test.error) << Narrow(test.url);
    }
}

TEST(InternetCrackUrl, DecodesOnlyWhenAsked)
{
    const Cracked cracked = CrackWithBuffers(u"http://u%41:p%42@host/a%20b/%E2%82%AC?q=%41", 1000, ICU_DECODE);
    ASSERT_TRUE(cracked.ok);
    EXPECT_EQ(cracked.user, u"uA");
    EXPECT_EQ(cracked.password, u"pB");
    EXPECT_EQ(cracked.path, u"/a b/\u20ac");
    EXPECT_EQ(cracked.extra, u"?q=A");
}

TEST(InternetCrackUrl, AComponentTooLongForItsBufferFails)
{
    const Cracked cracked = CrackWithBuffers(u"http://host/" + std::u16string(9, u'p'), 10);
    EXPECT_FALSE(cracked.ok);
    EXPECT_EQ(cracked.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cracked.host, u"host"); // the components that fit are still given
}

TEST(InternetCrackUrl, PointsIntoTheUrlWhenGivenLengthsWithoutBuffers)
{
    const std::u16string url = u"http://host:81/path?x";
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    ASSERT_TRUE(InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts));
    EXPECT_EQ(parts.lpszHostName, url.c_str() + 7);
    EXPECT_EQ(parts.dwHostNameLength, 4u);
    EXPECT_EQ(parts.lpszUrlPath, url.c_str() + 14);
    EXPECT_EQ(parts.dwUrlPathLength, 5u);
    EXPECT_EQ(parts.lpszScheme, nullptr); // not asked for
    EXPECT_EQ(parts.nPort, 81);

    parts.dwStructSize = 4;
    EXPECT_FALSE(InternetCrackUrlW(url.c_str(), 0, 0, &parts));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(InternetCrackUrl, AnsiFormSplitsBytes)
{
    char host[1000] = {}, path[1000] = {}, extra[1000] = {};
    URL_COMPONENTSA parts {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    ASSERT_TRUE(InternetCrackUrlA("http://cdn.example/v/clip.\xe9.FLV?x=1", 0, 0, &parts));
    EXPECT_STREQ(host, "cdn.example");
    EXPECT_STREQ(path, "/v/clip.\xe9.FLV");
    EXPECT_STREQ(extra, "?x=1");
    EXPECT_EQ(parts.dwUrlPathLength, 13u);
}

TEST(InternetCanonicalizeUrl, DecodesEncodesAndResolvesAsTheFlagsSay)
{
    const struct {
        const char16_t* url;
        DWORD flags;
        const char16_t* expected;
    } cases[] = {
        { u"http%3A%2F%2Fv1.example%2Fvideoplayback%3Fid%3D7%26itag%3D34", ICU_DECODE,
            u"http://v1.example/videoplayback?id=7&itag=34" },
        { u"http://host/a%20b", ICU_DECODE, u"http://host/a%20b" }, // decoded, then the space is encoded again
        { u"http://host/a%20b", ICU_DECODE | ICU_NO_ENCODE, u"http://host/a b" },
        { u"http://host/a b/./c?q=x y#f g", 0, u"http://host/a%20b/c?q=x y#f g" },
        { u"http://host/a/../c/./d", 0, u"http://host/c/d" },
        { u"http://host/a/../c", ICU_NO_META, u"http://host/a/../c" },
        { u"http://host/a b<c>", ICU_ENCODE_SPACES_ONLY, u"http://host/a%20b<c>" },
        { u"http://host/100%", 0, u"http://host/100%" },
        { u"http://host/100%", ICU_ENCODE_PERCENT, u"http://host/100%25" },
        { u"http://host/\u00e9\U0001F600", 0, u"http://host/%C3%A9%F0%9F%98%80" },
    };
    for (const auto& test : cases) {
        WCHAR buffer[256] = {};
        DWORD length = 256;
        ASSERT_TRUE(InternetCanonicalizeUrlW(test.url, buffer, &length, test.flags)) << Narrow(test.url);
        EXPECT_EQ(std::u16string(buffer), test.expected) << Narrow(test.url);
        EXPECT_EQ(length, std::u16string(test.expected).size()) << Narrow(test.url);
    }
}

TEST(InternetCanonicalizeUrl, TheResultAndItsTerminatorMustFit)
{
    const std::u16string url = u"http%3A%2F%2Fh%2F"; // "http://h/": 9 characters
    WCHAR buffer[16] = {};
    DWORD length = 9;
    EXPECT_FALSE(InternetCanonicalizeUrlW(url.c_str(), buffer, &length, ICU_DECODE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer[0], 0);
    length = 10;
    EXPECT_TRUE(InternetCanonicalizeUrlW(url.c_str(), buffer, &length, ICU_DECODE));
    EXPECT_EQ(std::u16string(buffer), u"http://h/");
    EXPECT_EQ(length, 9u);
}

}
