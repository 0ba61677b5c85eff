#include "x/mux/app_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace mux {
namespace {

namespace json = boost::json;

// The table as the program's route set-up fills it.
Mux table() {
  Mux m = New();
  m.Route("help", "Display this message.", nullptr);
  m.Route("fortune", "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).", nullptr);
  m.Route("dump", "Dump config to file.", nullptr);
  m.Route("about", "General information about the bot.", nullptr);
  return m;
}

constexpr std::string_view kSet =
    R"([{"type":1,"name":"help","description":"Display this message."},)"
    R"({"type":1,"name":"fortune","description":"Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).",)"
    R"("options":[{"type":3,"name":"file","description":"A bonus file to draw from; without it, the main fortune file.",)"
    R"("choices":[{"name":"quaz","value":"quaz"},{"name":"troll","value":"troll"},{"name":"vdk","value":"vdk"},)"
    R"({"name":"bullshit","value":"bullshit"},{"name":"moxle","value":"moxle"},{"name":"zib","value":"zib"}]}]},)"
    R"({"type":1,"name":"dump","description":"Dump config to file."},)"
    R"({"type":1,"name":"about","description":"General information about the bot."}])";

TEST(CommandSet, TheFourInTableOrderWithFortunesOption) { EXPECT_EQ(json::serialize(CommandSet(table())), kSet); }

TEST(CommandSet, ARouteWithoutDescriptionIsNoCommand) {
  Mux m = table();
  m.Route("secret", "", nullptr);
  EXPECT_EQ(CommandSet(m).size(), 4u);
}

// What Discord answers for the set it stored: fields it adds, the commands in another order,
// members in another order.
constexpr std::string_view kDiscordsAnswer =
    R"([{"nsfw":false,"integration_types":[0],"contexts":null,"dm_permission":true,)"
    R"("description":"General information about the bot.","name":"about","type":1,)"
    R"("default_member_permissions":null,"version":"11","application_id":"9","id":"21"},)"
    R"({"description":"Dump config to file.","name":"dump","type":1,"version":"12","id":"22"},)"
    R"({"id":"23","application_id":"9","version":"13","type":1,"name":"fortune",)"
    R"("description":"Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).",)"
    R"("options":[{"choices":[{"value":"quaz","name":"quaz"},{"name":"troll","value":"troll"},)"
    R"({"name":"vdk","value":"vdk"},{"name":"bullshit","value":"bullshit"},{"name":"moxle","value":"moxle"},)"
    R"({"name":"zib","value":"zib","name_localizations":null}],)"
    R"("description":"A bonus file to draw from; without it, the main fortune file.","name":"file","type":3}]},)"
    R"({"id":"24","type":1,"name":"help","description":"Display this message."}])";

// kDiscordsAnswer with `from` replaced by `to` (once).
std::string changed(std::string_view from, std::string_view to) {
  std::string text(kDiscordsAnswer);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SameCommands, DecidesWhetherThePutIsNeeded) {
  struct Case {
    const char* what;
    std::string registered;
    bool same;
  };
  const Case cases[] = {
      {"the set itself", std::string(kSet), true},
      {"Discord's answer: added fields, another order", std::string(kDiscordsAnswer), true},
      {"required false against absent",
       changed(R"("name":"file","type":3)", R"("name":"file","type":3,"required":false)"), true},
      {"a command without its type is a chat-input one", changed(R"("name":"dump","type":1,)", R"("name":"dump",)"),
       true},
      {"required true", changed(R"("name":"file","type":3)", R"("name":"file","type":3,"required":true)"), false},
      {"a changed description", changed("Dump config to file.", "Dump the config."), false},
      {"a changed option description", changed("without it, the main", "else the main"), false},
      {"an extra command",
       changed(R"([{"nsfw")", R"([{"type":1,"name":"weather","description":"Sun or rain."},{"nsfw")"), false},
      {"a missing command",
       changed(R"({"id":"24","type":1,"name":"help","description":"Display this message."})",
               R"({"id":"24","type":1,"name":"hlp","description":"Display this message."})"),
       false},
      {"a missing choice", changed(R"({"name":"vdk","value":"vdk"},)", ""), false},
      {"choices in another order",
       changed(R"({"name":"troll","value":"troll"},{"name":"vdk","value":"vdk"})",
               R"({"name":"vdk","value":"vdk"},{"name":"troll","value":"troll"})"),
       false},
      {"a choice's other value", changed(R"("name":"moxle","value":"moxle")", R"("name":"moxle","value":"mox")"),
       false},
      {"an option's other type", changed(R"("name":"file","type":3)", R"("name":"file","type":4)"), false},
      {"a message command of the same name", changed(R"("name":"dump","type":1)", R"("name":"dump","type":3)"), false},
      {"the same command twice", changed(R"("name":"help")", R"("name":"about")"), false},
      {"nothing registered", "[]", false},
      {"no array", R"({"message":"401: Unauthorized","code":0})", false},
      {"an element that is no object", "[1]", false},
  };
  const json::array wanted = CommandSet(table());
  for (const Case& c : cases) {
    EXPECT_EQ(SameCommands(json::parse(c.registered), wanted), c.same) << c.what;
  }
}

}  // namespace
}  // namespace mux
