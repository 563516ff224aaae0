#include "Support/UrlComponents.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

UrlComponents make(std::optional<std::string> scheme, std::optional<std::string> host, std::string path) {
    UrlComponents components;
    components.scheme = std::move(scheme);
    components.host = std::move(host);
    components.path = std::move(path);
    return components;
}

TEST(UrlComponents, SplitsWellFormedReferences) {
    struct Case {
        std::string text;
        UrlComponents expected;
        std::string reassembled;  // empty: the text itself
    };
    auto full = make("https", "Example.COM", "/a/b");
    full.user = "user";
    full.password = "p%40ss";
    full.port = 8443;
    full.query = "q=1&r=/?";
    full.fragment = "frag";
    auto loopbackV6 = make("http", "::1", "/");
    loopbackV6.hostIsIPLiteral = true;
    loopbackV6.port = 8080;
    auto mappedV4 = make("http", "::ffff:127.0.0.1", "");
    mappedV4.hostIsIPLiteral = true;
    auto future = make("http", "v1.fe80::a+en1", "/");
    future.hostIsIPLiteral = true;
    auto proxy = make("SOCKS5H", "proxy", "");
    proxy.port = 1080;
    auto emptyUser = make("https", "host", "");
    emptyUser.user = "";
    auto emptyPassword = make("https", "host", "");
    emptyPassword.user = "u";
    emptyPassword.password = "";
    auto emptyQueryAndFragment = make("https", "h", "");
    emptyQueryAndFragment.query = "";
    emptyQueryAndFragment.fragment = "";
    auto relative = make(std::nullopt, std::nullopt, "/relative/p%C3%A4th");
    relative.query = "x";
    auto portZero = make("https", "h", "");
    portZero.port = 0;
    auto portMax = make("https", "h", "");
    portMax.port = 65535;

    const Case cases[] = {
        {"https://user:p%40ss@Example.COM:8443/a/b?q=1&r=/?#frag", full, ""},
        {"http://[::1]:8080/", loopbackV6, ""},
        {"http://[::ffff:127.0.0.1]", mappedV4, ""},
        {"http://[v1.fe80::a+en1]/", future, ""},
        {"SOCKS5H://proxy:1080", proxy, ""},
        {"https://host:/", make("https", "host", "/"), "https://host/"},
        {"https://@host", emptyUser, ""},
        {"https://u:@host", emptyPassword, ""},
        {"https://h?#", emptyQueryAndFragment, ""},
        {"https://h:0", portZero, ""},
        {"https://h:065535", portMax, "https://h:65535"},
        {"file:///tmp/x", make("file", "", "/tmp/x"), ""},
        {"https://", make("https", "", ""), ""},
        {"mailto:a@b.c", make("mailto", std::nullopt, "a@b.c"), ""},
        {"/relative/p%C3%A4th?x", relative, ""},
        {"", UrlComponents{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = UrlComponents::parse(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(parsed->toString(), c.reassembled.empty() ? c.text : c.reassembled);
    }
}

TEST(UrlComponents, RefusesMalformedReferences) {
    const char* const cases[] = {
        "https://host:65536",
        "https://host:8o",
        "https://host:-1",
        "https://host:+1",
        "https://host:99999999999999999999",
        "http://h:1:2",
        "http://[::1",
        "http://[::1/x",
        "http://[::g]/",
        "http://[]/",
        "http://[::1]x/",
        "http://[v1]/",
        "http://[fe80::1%25eth0]/",
        "https://exa mple.com",
        "https://example.com/a b",
        "https://h/a\tb",
        "https://h/\x7F",
        "https://h?q=\n",
        "https://h/%zz",
        "https://h/%4",
        "https://h/100%",
        "https://a@b@c",
        "https://h#a#b",
        "https://\xE4\xBE\x8B.com",
        "https://h/<x>",
        "1http://x",
        "://x",
        "ht_tp://x",
        "C:\\path",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UrlComponents::parse(text), std::nullopt);
    }
}

TEST(UrlComponents, PercentEncodesAndDecodes) {
    EXPECT_EQ(Url::percentEncodeComponent("a b+c/\u00FC~-._&="), "a%20b%2Bc%2F%C3%BC~-._%26%3D");
    EXPECT_EQ(Url::percentEncode("a b/c?d%", "/?"), "a%20b/c?d%25");

    EXPECT_EQ(Url::percentDecode("a%20b%2b%C3%BC+"), "a b+\u00FC+");
    EXPECT_EQ(Url::percentDecode("%E4%B8"), "\xE4\xB8");
    for (const char* bad : {"%zz", "%4", "100%", "%%41"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Url::percentDecode(bad), std::nullopt);
    }

    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    EXPECT_EQ(Url::percentDecode(Url::percentEncodeComponent(everyByte)), everyByte);
}

}  // namespace
}  // namespace kestrune
