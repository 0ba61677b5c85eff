// The router: addressing (direct message, mention, prefix), the Context it hands over, the
// channel lookup with its fallbacks, and the word matching.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base_capture.hpp"
#include "mux_fake_session.hpp"
#include "x/mux/mux.hpp"

namespace {

struct Call {
  std::string route;
  mux::Context ctx;
};

// A router with the bot's four command words whose handlers record their calls.
struct RecordingRouter {
  mux::Mux router = mux::New();
  std::vector<Call> calls;

  RecordingRouter() {
    for (const char* pattern : {"help", "fortune", "dump", "about"}) {
      router.Route(pattern, "", [this, pattern](discord::Session&, const discord::Message&, mux::Context& ctx) {
        calls.push_back({pattern, ctx});
        return done();
      });
    }
  }
};

struct Flags {
  bool directed, priv, prefix, mention, mention_first;
};

struct AddressCase {
  const char* name;
  std::string channel;
  std::string content;
  std::vector<std::string> mentions;
  std::string route;  // "" when no handler may run
  std::string content_after;
  std::vector<std::string> fields;
  Flags flags;
  std::string guild = "1";
};

constexpr Flags kPrefixed{true, false, true, false, true};
constexpr Flags kMentionFirst{true, false, false, true, true};
constexpr Flags kMentionLater{true, false, false, true, false};
constexpr Flags kPrivate{true, true, false, false, false};
constexpr Flags kNone{};

const std::vector<AddressCase> kAddressCases = {
    {"prefix then help", "10", "t!help", {}, "help", "help", {"help"}, kPrefixed},
    {"prefix, space, help", "10", "t! help", {}, "help", " help", {"help"}, kPrefixed},
    {"upper-case prefix", "10", "T!help", {}, "", "", {}, kNone},
    {"help alone in a guild", "10", "help", {}, "", "", {}, kNone},
    {"mention then words",
     "10",
     "<@100> fortune quaz",
     {"100"},
     "fortune",
     " fortune quaz",
     {"fortune", "quaz"},
     kMentionFirst},
    {"nickname mention then words",
     "10",
     "<@!100> fortune quaz",
     {"100"},
     "fortune",
     " fortune quaz",
     {"fortune", "quaz"},
     kMentionFirst},
    {"mention inside the text", "10", "hey <@100> he", {"100"}, "help", "hey  he", {"hey", "he"}, kMentionLater},
    {"two mentions both cut", "10", "<@100> hi <@!100> a", {"100"}, "about", " hi  a", {"hi", "a"}, kMentionFirst},
    {"prefix after a mention is not cut", "10", "<@100>t!help", {"100"}, "", "", {}, kNone},
    {"mention alone", "10", "<@100>", {"100"}, "", "", {}, kNone},
    {"bot in mentions, not in the text", "10", "help me", {"100"}, "help", "help me", {"help", "me"}, kMentionLater},
    {"someone else mentioned", "10", "<@200> help", {"200"}, "", "", {}, kNone},
    {"someone else's mention stays",
     "10",
     "<@200> <@100> help",
     {"200", "100"},
     "help",
     "<@200>  help",
     {"help"},
     kMentionLater},
    {"mentions of other ids are not cut",
     "10",
     "<@1000> <@10> <@100>he",
     {"100"},
     "help",
     "<@1000> <@10> he",
     {"<@1000>", "<@10>", "he"},
     kMentionLater},
    {"one-byte abbreviations, earlier word stays", "10", "t!a d", {}, "about", "a d", {"a", "d"}, kPrefixed},
    {"exact word beats an earlier abbreviation",
     "10",
     "t!du fortune x",
     {},
     "fortune",
     "du fortune x",
     {"fortune", "x"},
     kPrefixed},
    {"longer word than any pattern", "10", "t!fortunes", {}, "", "", {}, kNone},
    {"command inside a word", "10", "t!helpme", {}, "", "", {}, kNone},
    {"direct message, bare word", "20", "help", {}, "help", "help", {"help"}, kPrivate, ""},
    {"direct message with the prefix", "20", "t!help", {}, "", "", {}, kNone, ""},
    {"direct message keeps mentions", "20", "<@100> help", {"100"}, "help", "<@100> help", {"help"}, kPrivate, ""},
    {"group direct message, bare word", "30", "help", {}, "", "", {}, kNone, ""},
    {"group direct message, prefix", "30", "t!help", {}, "help", "help", {"help"}, kPrefixed, ""},
    {"white space only", "20", " \t\r\n\v\f ", {}, "", "", {}, kNone, ""},
    {"prefix only", "10", "  t!  ", {}, "", "", {}, kNone},
    {"Unicode white space trimmed",
     "10",
     "\u3000\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205ft!help\u3000\u2009",
     {},
     "help",
     "help",
     {"help"},
     kPrefixed},
    {"Unicode white space splits words",
     "10",
     "t!du\u2003fortune\u00a0x\u0085",
     {},
     "fortune",
     "du\u2003fortune\u00a0x",
     {"fortune", "x"},
     kPrefixed},
    {"a stray continuation byte is no white space", "10", "\xa0t!help", {}, "", "", {}, kNone},
    {"zero-width space is no white space", "10", "\u200bt!help", {}, "", "", {}, kNone},
};

// The router's first look, on the session's loop as the gateway asks it.
bool addressed(FakeSession& fake, const mux::Mux& router, const discord::MessageCreate& mc) {
  return fixtures::on_loop(fake.session, [&](discord::State&) { return router.Addressed(fake.session, mc.message); });
}

TEST(Router, Addressing) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.name);
    FakeSession fake;
    RecordingRouter rec;
    const discord::MessageCreate mc = FakeSession::message(c.channel, c.content, c.mentions);
    fake.run(rec.router.OnMessageCreate(fake.session, mc));
    // A message the first look turns away is one the router would have dropped.
    if (!addressed(fake, rec.router, mc)) {
      EXPECT_TRUE(rec.calls.empty()) << "the first look turned it away";
    }
    if (c.route.empty()) {
      EXPECT_TRUE(rec.calls.empty()) << "called " << rec.calls.front().route;
      continue;
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    const mux::Context& ctx = rec.calls[0].ctx;
    EXPECT_EQ(rec.calls[0].route, c.route);
    EXPECT_EQ(ctx.Content, c.content_after);
    EXPECT_EQ(ctx.Fields, c.fields);
    EXPECT_EQ(ctx.GuildID, c.guild);
    EXPECT_EQ(ctx.IsDirected, c.flags.directed);
    EXPECT_EQ(ctx.IsPrivate, c.flags.priv);
    EXPECT_EQ(ctx.HasPrefix, c.flags.prefix);
    EXPECT_EQ(ctx.HasMention, c.flags.mention);
    EXPECT_EQ(ctx.HasMentionFirst, c.flags.mention_first);
    EXPECT_EQ(fake.http->requests.size(), 0u) << "a cached channel needs no request";
  }
}

// Which messages the first look lets through: every one the router might act on (an unknown
// channel's is fetched first), and no other.
TEST(Router, FirstLook) {
  struct Case {
    const char* name;
    std::string channel, content;
    std::vector<std::string> mentions;
    std::string author;
    bool addressed;
  };
  const std::vector<Case> cases = {
      {"chatter in a guild", "10", "just chatting", {}, "7", false},
      {"prefix", "10", "t!help", {}, "7", true},
      {"prefix after white space", "10", "　 t!nothing", {}, "7", true},
      {"prefix later in the text", "10", "so t!help", {}, "7", false},
      {"upper-case prefix", "10", "T!help", {}, "7", false},
      {"bot in mentions", "10", "hello", {"200", "100"}, "7", true},
      {"others in mentions", "10", "<@100> hello", {"200"}, "7", false},
      {"direct message", "20", "anything", {}, "7", true},
      {"group direct message, no prefix", "30", "help", {}, "7", false},
      {"own message", "10", "t!help", {"100"}, "100", false},
      {"own message in a direct message", "20", "help", {}, "100", false},
      {"unknown channel", "99", "just chatting", {}, "7", true},
  };
  FakeSession fake;
  RecordingRouter rec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addressed(fake, rec.router, FakeSession::message(c.channel, c.content, c.mentions, c.author)),
              c.addressed);
  }
  rec.router.Prefix = "";
  EXPECT_FALSE(addressed(fake, rec.router, FakeSession::message("10", "t!help")));
  EXPECT_TRUE(fake.http->requests.empty()) << "the first look asks nobody";
}

TEST(Router, OwnMessagesAreIgnored) {
  FakeSession fake;
  RecordingRouter rec;
  for (const char* text : {"t!help", "help", "<@100> help"}) {
    fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("20", text, {"100"}, "100")));
  }
  EXPECT_TRUE(rec.calls.empty());
}

TEST(Router, UnknownOwnUserDoesNotCrash) {
  FakeSession fake;
  fixtures::on_loop(fake.session, [](discord::State& state) { state.set_me(std::nullopt); });
  RecordingRouter rec;
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("10", "t!help")));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].route, "help");
}

TEST(Router, ChannelFetchFailureIsLoggedAndPrefixStillWorks) {
  FakeSession fake;
  RecordingRouter rec;
  FdCapture err(2);
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("99", "t!help")));
  const std::string log = err.finish();
  EXPECT_NE(log.find("unable to fetch Channel for Message, HTTP 404 Not Found"), std::string::npos) << log;
  EXPECT_EQ(log.back(), '\n');
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].ctx.GuildID, "");
  EXPECT_FALSE(rec.calls[0].ctx.IsPrivate);
  EXPECT_EQ(fake.http->gets("channels/99"), 1);
}

TEST(Router, FetchedDirectChannelIsCached) {
  FakeSession fake;
  fake.http->channels["88"] = R"({"id":"88","type":1})";
  RecordingRouter rec;
  FdCapture err(2);
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("88", "help")));
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("88", "help")));
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(fake.http->gets("channels/88"), 1);
  ASSERT_EQ(rec.calls.size(), 2u);
  for (const Call& call : rec.calls) {
    EXPECT_TRUE(call.ctx.IsPrivate);
    EXPECT_TRUE(call.ctx.IsDirected);
  }
}

TEST(Router, ChannelOfUnknownGuildIsFetchedEveryTime) {
  FakeSession fake;
  fake.http->channels["77"] = R"({"id":"77","guild_id":"555","type":0})";
  RecordingRouter rec;
  FdCapture err(2);
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("77", "t!help")));
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("77", "chatter")));
  const std::string log = err.finish();
  EXPECT_EQ(fake.http->gets("channels/77"), 2);
  std::size_t first = log.find("error updating State with Channel, state cache not found\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("error updating State with Channel, state cache not found\n", first + 1), std::string::npos);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].ctx.GuildID, "555");
}

TEST(Router, DefaultRouteOnlyWhenMentionedFirst) {
  FakeSession fake;
  RecordingRouter rec;
  rec.router.Default = std::make_shared<mux::Route>();
  rec.router.Default->Run = [&](discord::Session&, const discord::Message&, mux::Context& ctx) {
    rec.calls.push_back({"default", ctx});
    return done();
  };
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("10", "<@100> xyz", {"100"})));
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("10", "t!xyz")));
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("10", "xyz <@100>", {"100"})));
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("20", "xyz")));
  ASSERT_EQ(rec.calls.size(), 2u);
  for (const Call& call : rec.calls) {
    EXPECT_EQ(call.route, "default");
    EXPECT_TRUE(call.ctx.Fields.empty());
  }
}

TEST(Router, EmptyPrefixTurnsPrefixesOff) {
  FakeSession fake;
  RecordingRouter rec;
  rec.router.Prefix = "";
  fake.run(rec.router.OnMessageCreate(fake.session, FakeSession::message("10", "help")));
  EXPECT_TRUE(rec.calls.empty());
}

TEST(Mux, NewAndRoute) {
  mux::Mux m = mux::New();
  EXPECT_TRUE(m.Routes.empty());
  EXPECT_EQ(m.Default, nullptr);
  EXPECT_EQ(m.Prefix, "t!");
  m.Route("one", "first", nullptr);
  mux::Route& second = m.Route("two", "second", nullptr);
  ASSERT_EQ(m.Routes.size(), 2u);
  EXPECT_EQ(m.Routes[1].get(), &second);
  EXPECT_EQ(second.Pattern, "two");
  EXPECT_EQ(second.Description, "second");
  EXPECT_EQ(second.Help, "");
}

struct MatchCase {
  std::string text;
  std::string route;  // "" for none
  std::vector<std::string> fields;
};

TEST(FuzzyMatch, Table) {
  mux::Mux m = mux::New();
  for (const char* pattern : {"help", "fortune", "dump", "about", "fort"}) m.Route(pattern, "", nullptr);
  const std::vector<MatchCase> cases = {
      {"", "", {}},
      {" \t ", "", {}},
      {"fortunes", "", {"fortunes"}},
      {"helpme", "", {"helpme"}},
      {"du fortune x", "fortune", {"fortune", "x"}},
      {"a d", "about", {"a", "d"}},
      {"d a", "dump", {"d", "a"}},
      {"xx he", "help", {"xx", "he"}},
      {"h fortu", "fortune", {"h", "fortu"}},
      {"fo", "fortune", {"fo"}},   // equal length: the earlier route stays
      {"fort", "fort", {"fort"}},  // an exact word beats the longer route's prefix
      {"dump help", "dump", {"dump", "help"}},
      {"x help dump", "help", {"help", "dump"}},
      {"Help", "", {"Help"}},
      {"  about  ", "about", {"about"}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.text);
    mux::Match got = m.FuzzyMatch(c.text);
    EXPECT_EQ(got.route ? got.route->Pattern : "", c.route);
    EXPECT_EQ(got.fields, c.fields);
  }
}

}  // namespace
