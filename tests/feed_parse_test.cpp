#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/quote.hpp"
#include "feed/feed.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

const feed::Time t0 = feed::Time{} + std::chrono::hours(24 * 1000) + 9h;

feed::Feed parsed(std::string_view body) {
  auto result = feed::parse(body, t0);
  EXPECT_TRUE(result) << result.error().text;
  return result ? *result : feed::Feed{};
}

std::string failure(std::string_view body) {
  auto result = feed::parse(body, t0);
  EXPECT_FALSE(result);
  return result ? std::string() : result.error().text;
}

std::vector<std::string> ids(const feed::Feed& f) {
  std::vector<std::string> out;
  for (const auto& item : f.items) out.push_back(item.id);
  return out;
}

constexpr std::string_view rss2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>plan9front Changelog</title>
    <description>commits &amp; more</description>
    <link>http://example.org/hg/</link>
    <atom:link href="http://example.org/self" rel="self"/>
    <item>
      <title>[default] fix &lt;ls&gt; &#233;</title>
      <atom:link href="http://example.org/wrong"/>
      <link>http://example.org/rev/1</link>
      <guid isPermaLink="true">http://example.org/rev/1</guid>
      <description><![CDATA[<table><tr><td>changeset</td></tr></table>]]></description>
      <pubDate>Mon, 21 Dec 2026 08:00:00 +0000</pubDate>
    </item>
    <item>
      <title>only a link</title>
      <link>http://example.org/rev/2</link>
      <guid>   </guid>
      <dc:date>2026-12-20T08:00:00Z</dc:date>
    </item>
    <item><title>neither guid nor link</title></item>
    <item><title>second copy</title><guid>http://example.org/rev/1</guid></item>
    <item><guid>tag:3</guid></item>
  </channel>
</rss>
)";

TEST(ParseRss2, ReadsChannelAndItemsInOrder) {
  feed::Feed f = parsed(rss2);
  EXPECT_EQ(f.format, feed::Format::rss2);
  EXPECT_EQ(f.title, "plan9front Changelog");
  EXPECT_EQ(f.description, "commits & more");
  EXPECT_EQ(f.link, "http://example.org/hg/");
  EXPECT_TRUE(f.address.empty());
  ASSERT_EQ(ids(f), (std::vector<std::string>{"http://example.org/rev/1", "http://example.org/rev/2", "tag:3"}));
  const feed::Item& first = f.items[0];
  EXPECT_EQ(first.title, "[default] fix <ls> \xc3\xa9");
  EXPECT_EQ(first.link, "http://example.org/rev/1");  // not the atom:link beside it
  EXPECT_EQ(first.description, "<table><tr><td>changeset</td></tr></table>");
  EXPECT_EQ(first.published, "Mon, 21 Dec 2026 08:00:00 +0000");
  EXPECT_EQ(f.items[1].published, "2026-12-20T08:00:00Z");
  EXPECT_EQ(f.ids.size(), 3u);
  EXPECT_EQ(f.earliest_refresh, t0 + 10min);
}

TEST(ParseRss2, KeepsTheFirstOfTwoItemsWithOneIdentifier) {
  feed::Feed f = parsed(rss2);
  EXPECT_EQ(f.items[0].title, "[default] fix <ls> \xc3\xa9");
}

std::string rss_with_ttl(std::string_view ttl) {
  return "<rss version=\"2.0\"><channel><title>t</title>" + std::string(ttl) +
         "<item><guid>a</guid></item></channel></rss>";
}

TEST(ParseRss2, TimeToLiveSetsTheEarliestRefresh) {
  struct Case {
    std::string_view ttl;
    std::chrono::minutes after;
  } cases[] = {
      {"<ttl>20</ttl>", 20min},   {"<ttl> 16 </ttl>", 16min},   {"<ttl>0</ttl>", 10min}, {"", 10min},
      {"<ttl>soon</ttl>", 10min}, {"<ttl>1440</ttl>", 1440min},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(rss_with_ttl(c.ttl)).earliest_refresh, t0 + c.after) << c.ttl;
}

constexpr std::string_view rss1 = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
         xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel rdf:about="http://example.org/">
    <title>RSS one</title>
    <link>http://example.org/</link>
    <description>an RDF feed</description>
    <items><rdf:Seq><rdf:li resource="http://example.org/a"/></rdf:Seq></items>
  </channel>
  <item rdf:about="http://example.org/a">
    <title>A</title><link>http://example.org/a</link><dc:date>2026-12-01</dc:date>
  </item>
  <item rdf:about="http://example.org/b">
    <title>B</title><link>http://example.org/b</link><description>bee</description>
  </item>
</rdf:RDF>
)";

TEST(ParseRss1, ReadsItemsBesideTheChannelByTheirLinks) {
  feed::Feed f = parsed(rss1);
  EXPECT_EQ(f.format, feed::Format::rss1);
  EXPECT_EQ(f.title, "RSS one");
  EXPECT_EQ(f.description, "an RDF feed");
  ASSERT_EQ(ids(f), (std::vector<std::string>{"http://example.org/a", "http://example.org/b"}));
  EXPECT_EQ(f.items[0].published, "2026-12-01");
  EXPECT_EQ(f.items[1].description, "bee");
  EXPECT_EQ(f.earliest_refresh, t0 + 10min);
}

constexpr std::string_view atom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom feed</title>
  <subtitle>sub</subtitle>
  <link rel="self" href="http://example.org/feed.atom"/>
  <link href="http://example.org/"/>
  <ttl>60</ttl>
  <entry>
    <id>urn:1</id><title type="html">One &amp;amp; two</title>
    <link rel="edit" href="http://example.org/edit/1"/>
    <link rel="alternate" href="http://example.org/1"/>
    <summary>first</summary>
    <published>2026-12-21T08:00:00Z</published><updated>2026-12-21T09:00:00Z</updated>
  </entry>
  <entry><title>no id</title></entry>
  <entry>
    <id>urn:2</id><title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">Two <b>bold</b></div></title>
    <content>second body</content>
  </entry>
  <entry><id>urn:1</id><title>again</title></entry>
</feed>
)";

TEST(ParseAtom, ReadsEntriesByIdAndIgnoresTimeToLive) {
  feed::Feed f = parsed(atom);
  EXPECT_EQ(f.format, feed::Format::atom);
  EXPECT_EQ(f.title, "Atom feed");
  EXPECT_EQ(f.description, "sub");
  EXPECT_EQ(f.link, "http://example.org/");
  ASSERT_EQ(ids(f), (std::vector<std::string>{"urn:1", "urn:2"}));
  EXPECT_EQ(f.items[0].title, "One &amp; two");
  EXPECT_EQ(f.items[0].link, "http://example.org/1");
  EXPECT_EQ(f.items[0].description, "first");
  EXPECT_EQ(f.items[0].published, "2026-12-21T08:00:00Z");
  EXPECT_EQ(f.items[0].updated, "2026-12-21T09:00:00Z");
  EXPECT_EQ(f.items[1].title, "Two bold");
  EXPECT_EQ(f.items[1].description, "second body");
  EXPECT_EQ(f.earliest_refresh, t0 + 10min);
}

TEST(ParseFormat, IsPickedFromTheRawText) {
  // "<rss" anywhere wins, even inside a comment of an RSS 1.0 document.
  std::string rss1_with_comment = "<!-- <rss -->" + std::string(rss1.substr(rss1.find("<rdf:RDF")));
  EXPECT_EQ(failure(rss1_with_comment), "no channel found in " + base::quote(rss1_with_comment));
  // The RSS 1.0 namespace counts only as the default namespace in double quotes.
  std::string single_quoted(rss1);
  single_quoted.replace(single_quoted.find("\"http://purl.org/rss/1.0/\""), 26, "'http://purl.org/rss/1.0/'");
  EXPECT_EQ(failure(single_quoted), "no feeds found in " + base::quote(single_quoted));
}

TEST(ParseErrors, NamesWhatIsMissingWithTheBodyQuoted) {
  struct Case {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {R"(<rss version="2.0"></rss>)", "no channel found in \"<rss version=\\\"2.0\\\"></rss>\""},
      {"<rss><channel><title>t</title></channel></rss>\n",
       "no feeds found in \"<rss><channel><title>t</title></channel></rss>\\n\""},
      {R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title></feed>)",
       "no feeds found in \"<feed "
       "xmlns=\\\"http://www.w3.org/2005/Atom\\\"><title>t</title></feed>\""},
      {"<html><body><h1>500 Internal Server Error</h1></body></html>",
       "no feeds found in \"<html><body><h1>500 Internal Server Error</h1></body></html>\""},
      {R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"/>)",
       "no channel found in \"<rdf:RDF "
       "xmlns:rdf=\\\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\\\" "
       "xmlns=\\\"http://purl.org/rss/1.0/\\\"/>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), c.error);
}

TEST(ParseErrors, MalformedXmlGivesTheDecodersMessage) {
  struct Case {
    std::string_view body;
    std::string_view starts;
  } cases[] = {
      {"<html><body><p>Internal error<br></body></html>", "XML syntax error on line 1: "},
      {"<rss>\n<channel>\n<item></channel></rss>", "XML syntax error on line 3: "},
      {"", "XML syntax error on line 1: "},
      {"<rss><channel><item><title>caf\xe9</title></item></channel></rss>",
       "XML syntax error on line 1: "},  // not UTF-8
      {"<rss><channel><title>&nbsp;</title></channel></rss>", "XML syntax error on line 1: "},
  };
  for (const auto& c : cases) {
    std::string error = failure(c.body);
    EXPECT_TRUE(error.starts_with(c.starts)) << error;
    EXPECT_GT(error.size(), c.starts.size()) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;  // printed on a line of its own
  }
}

// A temporary file whose content must never show up in anything the reader returns.
class SecretFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ / "secret.txt";
    std::ofstream(path_) << secret;
  }
  static constexpr std::string_view secret = "TOP-SECRET-42";
  fixtures::TempDir dir_{"feed-parse-test"};
  std::filesystem::path path_;
};

TEST_F(SecretFile, ExternalEntitiesAreNeverRead) {
  std::string doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY xxe SYSTEM \"file://" + path_.string() + "\">]>\n";
  for (std::string body : {
           doctype + "<rss><channel><title>&xxe;</title><item><guid>a</guid></item></channel></rss>",
           doctype + "<rss><channel><item><guid>&xxe;</guid></item></channel></rss>",
           doctype + "<rss><channel><item a=\"&xxe;\"><guid>a</guid></item></channel></rss>",
       }) {
    auto result = feed::parse(body, t0);
    std::string seen =
        result ? result->title + (result->items.empty() ? "" : result->items[0].id) : result.error().text;
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    EXPECT_FALSE(result);
  }
}

TEST_F(SecretFile, AnExternalDtdIsNotLoaded) {
  std::ofstream(dir_ / "evil.dtd") << "<!ENTITY title \"" << secret << "\">";
  std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"file://" + (dir_ / "evil.dtd").string() +
                     "\">\n<rss><channel><title>&title;</title><item><guid>a</guid></item></channel></rss>";
  std::string error = failure(body);
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
}

std::string laughs(int levels) {
  std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= levels; ++i) {
    body += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) body += "&lol" + std::to_string(i - 1) + ";";
    body += "\">\n";
  }
  return body + "]>\n<rss><channel><title>&lol" + std::to_string(levels) +
         ";</title><item><guid>a</guid></item></channel></rss>";
}

TEST(ParseEntities, ExpansionIsRefusedWhateverItsSize) {
  // Ten levels would expand to 30 GB; three to 3 kB. Both fail, and the error stays small.
  for (int levels : {10, 3}) {
    std::string error = failure(laughs(levels));
    EXPECT_TRUE(error.starts_with("XML syntax error on line ")) << error;
    EXPECT_LT(error.size(), 200u) << error;
  }
}

TEST(ParseText, KeepsDocumentOrderAcrossMarkupAtAnyDepth) {
  feed::Feed f = parsed(
      "<rss><channel><title> x<b>y<i>z<u>w</u></i>v</b>u </title>"
      "<item><guid>a</guid><description>1<p>2<p>3<p>4<p>5</p>6</p>7</p>8</p>9</description></item>"
      "</channel></rss>");
  EXPECT_EQ(f.title, "xyzwvu");
  EXPECT_EQ(f.items.at(0).description, "123456789");
}

TEST(ParseText, AttributesAreDecoded) {
  feed::Feed f = parsed(R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>e</id>)"
                        R"(<link href="http://x/?a=1&amp;b=&#50;&lt;&amp;#38;"/></entry></feed>)");
  EXPECT_EQ(f.items.at(0).link, "http://x/?a=1&b=2<&#38;");
}

TEST(ParseEntities, PredefinedAndCharacterReferencesAreText) {
  feed::Feed f = parsed(
      "<rss><channel><title>&lt;&gt;&amp;&apos;&quot; &#x263A;&#65;</title>"
      "<item><guid>a</guid></item></channel></rss>");
  EXPECT_EQ(f.title,
            "<>&'\" \xe2\x98\xba"
            "A");
}

}  // namespace
