// The help listing: its order, its padding and the address prefix.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux_fake_session.hpp"
#include "x/mux/mux.hpp"

namespace {

const std::string kHeader = "\n*Commands can be abbreviated and mixed with other text.*\n```autoit\n";

struct RouteRow {
  std::string pattern, description, help;
};

// The help reply for a router holding `rows`, given in a direct message.
std::string help_reply(const std::vector<RouteRow>& rows, mux::Context ctx = {}) {
  FakeSession fake;
  mux::Mux m = mux::New();
  for (const RouteRow& row : rows) m.Route(row.pattern, row.description, nullptr).Help = row.help;
  if (!ctx.HasPrefix && !ctx.HasMention) ctx.IsPrivate = true;
  fake.run(m.Help(fake.session, FakeSession::message("20", "help").message, ctx));
  std::vector<std::string> sent = fake.http->sent("20");
  EXPECT_EQ(sent.size(), 1u);
  return sent.empty() ? "" : sent[0];
}

const std::vector<RouteRow> kBotTable = {
    {"help", "Display this message.", ""},
    {"fortune", "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).", ""},
    {"dump", "Dump config to file.", ""},
    {"about", "General information about the bot.", ""},
};

std::string bot_listing(const std::string& prefix) {
  return kHeader + prefix + "about   # General information about the bot.\n" + prefix +
         "help    # Display this message.\n" + prefix + "dump    # Dump config to file.\n" + prefix +
         "fortune # Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).\n" + "```\n";
}

TEST(Help, AddressPrefixFollowsHowTheBotWasAddressed) {
  EXPECT_EQ(help_reply(kBotTable), bot_listing(""));

  mux::Context prefixed;
  prefixed.HasPrefix = true;
  EXPECT_EQ(help_reply(kBotTable, prefixed), bot_listing("t!"));

  mux::Context mentioned;
  mentioned.HasMention = true;
  EXPECT_EQ(help_reply(kBotTable, mentioned), bot_listing("@tovrin "));
}

struct LayoutCase {
  const char* name;
  std::vector<RouteRow> rows;
  std::string lines;  // between the header and the closing fence
};

TEST(Help, Layout) {
  const std::vector<LayoutCase> cases = {
      {"undescribed route neither listed nor counted",
       {{"help", "H.", ""}, {"fortune", "", ""}, {"dump", "D.", ""}, {"about", "A.", ""}},
       "about # A.\nhelp  # H.\ndump  # D.\n"},
      {"byte order, upper case first",
       {{"zed", "Z.", ""}, {"help", "H.", ""}, {"Apple", "P.", ""}, {"about", "A.", ""}, {"bee", "B.", ""}},
       "about # A.\nhelp  # H.\nApple # P.\nbee   # B.\nzed   # Z.\n"},
      {"help text inside the field, longer field not cut",
       {{"about", "A.", ""}, {"ab", "X.", "<x>"}, {"fortune", "F.", " [file]"}},
       "about   # A.\nab<x>   # X.\nfortune [file] # F.\n"},
      {"width in bytes, padding in characters",
       {{"h\xc3\xa9\xc3\xa9", "E.", ""}, {"ab", "B.", ""}},
       "ab    # B.\nh\xc3\xa9\xc3\xa9   # E.\n"},
      {"no help route",
       {{"dump", "D.", ""}, {"about", "A.", ""}, {"cat", "C.", ""}},
       "about # A.\ncat   # C.\ndump  # D.\n"},
      {"no about route", {{"dump", "D.", ""}, {"help", "H.", ""}}, "help # H.\ndump # D.\n"},
      {"neither help nor about", {{"help", "", ""}, {"dump", "D.", ""}, {"about", "", ""}}, "dump # D.\n"},
      {"nothing described", {{"help", "", ""}, {"dump", "", ""}}, ""},
      {"no routes", {}, ""},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(help_reply(c.rows), kHeader + c.lines + "```\n");
  }
}

}  // namespace
