#include "mxbase/url.h"

#include <gtest/gtest.h>

using namespace mxbase;

TEST(url, parts_of_urls_and_plain_paths)
{
    struct row {
        const char* url;
        const char* scheme;
        const char* user;
        const char* host;
        const char* path;
        const char* query;
        const char* fragment;
        const char* file;
        const char* suffix;
    };
    const row rows[] = {
        {"file:///tmp/a%20b.mov", "file", "", "", "/tmp/a b.mov", "", "", "a b.mov", "mov"},
        {"ftp://u:pw@h:21/dir/x.MXF?type=i#t=5", "ftp", "u", "h:21", "/dir/x.MXF", "type=i", "t=5", "x.MXF", "MXF"},
        {"/media/clip.wav", "", "", "", "/media/clip.wav", "", "", "clip.wav", "wav"},
        {"/media/a%20b.wav#2", "", "", "", "/media/a%20b.wav", "", "2", "a%20b.wav", "wav"},
        {"http://host", "http", "", "host", "", "", "", "", ""},
        {"http://a@b@host/p", "http", "a@b", "host", "/p", "", "", "p", ""},
        {"mailto:someone@example.org", "mailto", "", "", "someone@example.org", "", "", "someone@example.org", "org"},
        {"file:///dir.d/noext", "file", "", "", "/dir.d/noext", "", "", "noext", ""},
        {"", "", "", "", "", "", "", "", ""},
        {"file:", "file", "", "", "", "", "", "", ""},
        {"xy://", "xy", "", "", "", "", "", "", ""},
        {"xy://%", "xy", "", "%", "", "", "", "", ""},
        {"xy:///%zz%4", "xy", "", "", "/%zz%4", "", "", "%zz%4", ""},
        // Windows paths with a drive are plain paths, not URLs with a one-letter scheme.
        {"C:/media/a%20b.wav", "", "", "", "C:/media/a%20b.wav", "", "", "a%20b.wav", "wav"},
        {"D:\\clip.mov", "", "", "", "D:\\clip.mov", "", "", nullptr, "mov"},
        {"?#", "", "", "", "", "", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(url_scheme(r.url), r.scheme);
        EXPECT_EQ(url_user(r.url), r.user);
        EXPECT_EQ(url_host(r.url), r.host);
        EXPECT_EQ(url_path(r.url), r.path);
        EXPECT_EQ(url_query(r.url), r.query);
        EXPECT_EQ(url_fragment(r.url), r.fragment);
        if (r.file) { // nullptr: '\\' separates segments on Windows only
            EXPECT_EQ(url_path_file(r.url), r.file);
        }
        EXPECT_EQ(url_path_suffix(r.url, 0), r.suffix);
    }
    EXPECT_EQ(url_path_suffix("file:///x/Clip.MOV", 1), "mov");
}

TEST(url, set_path_encodes_so_the_path_reads_back)
{
    const char* paths[] = {"/tmp/a b.mov", "/100%/x#1?.wav", "/\xC3\xA9t\xC3\xA9/f.mxf", ""};
    for (const char* path : paths) {
        std::string url = "ftp://u:pw@h/old?q#f";
        url_set_path(url, path);
        EXPECT_EQ(url_path(url), path) << url;
        EXPECT_EQ(url_query(url), "q");
        EXPECT_EQ(url_fragment(url), "f");
        EXPECT_EQ(url_host(url), "h");
    }
    std::string url = "file:///tmp/x";
    url_set_path(url, "/tmp/a b");
    EXPECT_EQ(url, "file:///tmp/a%20b");
    std::string with_host = "ftp://h";
    url_set_path(with_host, "x y");
    EXPECT_EQ(with_host, "ftp://h/x%20y");
    std::string without_host = "file:/a";
    url_set_path(without_host, "//srv/share");
    EXPECT_EQ(url_path(without_host), "//srv/share");
    EXPECT_EQ(url_host(without_host), "");
    std::string plain = "/old/path";
    url_set_path(plain, "/new dir/f");
    EXPECT_EQ(plain, "/new dir/f");
}

TEST(url, set_fragment_replaces_or_removes)
{
    std::string url = "file:///tmp/a.mov";
    url_set_fragment(url, "track=2");
    EXPECT_EQ(url, "file:///tmp/a.mov#track=2");
    url_set_fragment(url, "3");
    EXPECT_EQ(url, "file:///tmp/a.mov#3");
    url_set_fragment(url, "");
    EXPECT_EQ(url, "file:///tmp/a.mov");
    std::string plain = "/tmp/take#2.wav";
    url_set_fragment(plain, "");
    EXPECT_EQ(plain, "/tmp/take"); // a plain path loses the text after '#'
}

TEST(url, passwords_are_replaced_or_removed)
{
    struct row {
        const char* url;
        const char* password;
        const char* result;
    };
    const row rows[] = {
        {"ftp://u:pw@h/x", "", "ftp://u@h/x"},
        {"ftp://u:pw@h/x", "new", "ftp://u:new@h/x"},
        {"ftp://u@h/x", "s3", "ftp://u:s3@h/x"},
        {"ftp://u:p@ss:w@h/x?y#z", "", "ftp://u@h/x?y#z"},
        {"ftp://u:old@h", "a@b:c", "ftp://u:a%40b%3Ac@h"},
        {"ftp://h/x", "pw", "ftp://h/x"},        // no userinfo: unchanged
        {"/plain/u:pw@h", "", "/plain/u:pw@h"}, // a plain path has no userinfo
        {"", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(url_new_password(r.url, r.password), r.result) << r.url;
    }
    EXPECT_EQ(url_without_password("sftp://me:secret@server:22/in/clip.mov"),
              "sftp://me@server:22/in/clip.mov");
    EXPECT_EQ(url_without_password("sftp://me:secret@server/x").find("secret"), std::string::npos);
    EXPECT_EQ(url_user("ftp://u:old@h"), "u");
}
