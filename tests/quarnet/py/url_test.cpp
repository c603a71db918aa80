/*
 * Checks the URL splitter and the host reader against tables of Python's answers, plus two
 * addresses with unpaired brackets that must raise ValueError.
 */
#include "quarnet/py/url.hpp"

#include <gtest/gtest.h>

#include "quarnet/py/errors.hpp"

namespace quarnet::py {
namespace {

TEST(Urlsplit, Partes) {
  // Values as urllib.parse.urlsplit gives them.
  struct Caso {
    const char* url;
    const char* scheme;
    const char* netloc;
    const char* path;
    const char* query;
    const char* fragment;
  } casos[] = {
      {"http://127.0.0.1:8770/web/app.js?x=1#top", "http", "127.0.0.1:8770", "/web/app.js", "x=1", "top"},
      {"HTTP://Host:1/", "http", "Host:1", "/", "", ""},
      {"  about:blank \n", "about", "", "blank", "", ""},
      {"mailto:a@b.c", "mailto", "", "a@b.c", "", ""},
      {"//host/p", "", "host", "/p", "", ""},
      {"http:host/p", "http", "", "host/p", "", ""},
      {"1http://x", "", "", "1http://x", "", ""},
      {"ht\ttp://x/\ny", "http", "x", "/y", "", ""},
      {"https://", "https", "", "", "", ""},
      {"http://u:p@[::1]:80/a", "http", "u:p@[::1]:80", "/a", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    const auto p = urlsplit(c.url);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.netloc, c.netloc);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.query, c.query);
    EXPECT_EQ(p.fragment, c.fragment);
  }
  for (const char* ruim : {"http://[::1/", "http://::1]/"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(urlsplit(ruim), ValueError);
  }
}

TEST(Urlsplit, Hostname) {
  // SplitResult.hostname as Python gives it.
  const struct Caso {
    const char* netloc;
    const char* host;
  } casos[] = {{"u:p@Host.COM:80", "host.com"}, {"[::1]:8080", "::1"}, {"a@b@c", "c"}, {":80", ""}, {"", ""}};
  // The last @ ends the user part, so a@b@c gives c; the port and the brackets go, and here the
  // host is lowered.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.netloc);
    EXPECT_EQ(hostname(c.netloc), c.host);
  }
}

}  // namespace
}  // namespace quarnet::py
