#include "x/mux/app_commands.hpp"

#include <map>
#include <string>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/log.hpp"
#include "discord/rest/json_body.hpp"
#include "x/mux/fortunes.hpp"

namespace mux {

namespace json = boost::json;

namespace {

constexpr int kChatInput = 1;
constexpr int kStringOption = 3;
constexpr std::string_view kFortuneOptionDescription = "A bonus file to draw from; without it, the main fortune file.";

json::object fortune_option() {
  json::array choices;
  for (std::string_view word : kBonusFiles) choices.push_back(json::object{{"name", word}, {"value", word}});
  json::object option;
  option["type"] = kStringOption;
  option["name"] = kFortuneOption;
  option["description"] = kFortuneOptionDescription;
  option["choices"] = std::move(choices);
  return option;
}

const json::value* member(const json::object& object, std::string_view key) { return object.if_contains(key); }

// A member as the bot reads it: absent and null are the same.
json::value or_null(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  return found != nullptr ? *found : json::value(nullptr);
}

// An option (or choice list) reduced to what the bot sends, in one fixed shape, so that two
// of them compare equal exactly when they mean the same; null when it has no shape at all.
json::value canonical_option(const json::value& value) {
  const json::object* option = value.if_object();
  if (option == nullptr) return nullptr;
  json::object out;
  out["type"] = or_null(*option, "type");
  out["name"] = or_null(*option, "name");
  out["description"] = or_null(*option, "description");
  const json::value* required = member(*option, "required");
  out["required"] = required != nullptr && required->is_bool() && required->get_bool();
  json::array choices;
  if (const json::value* listed = member(*option, "choices"); listed != nullptr && listed->is_array()) {
    for (const json::value& choice : listed->get_array()) {
      const json::object* pair = choice.if_object();
      if (pair == nullptr) return nullptr;
      choices.push_back(json::object{{"name", or_null(*pair, "name")}, {"value", or_null(*pair, "value")}});
    }
  }
  out["choices"] = std::move(choices);
  json::array options;
  if (const json::value* nested = member(*option, "options"); nested != nullptr && nested->is_array()) {
    for (const json::value& inner : nested->get_array()) options.push_back(canonical_option(inner));
  }
  out["options"] = std::move(options);
  return out;
}

// Each command by name, in its canonical shape (a command without a type is a chat-input one);
// false for anything but an array of objects with names, or a name given twice.
bool canonical_set(const json::value& value, std::map<std::string, json::value>& out) {
  const json::array* commands = value.if_array();
  if (commands == nullptr) return false;
  for (const json::value& element : *commands) {
    const json::object* command = element.if_object();
    const json::value* name = command != nullptr ? member(*command, "name") : nullptr;
    if (name == nullptr || !name->is_string()) return false;
    json::value shape = canonical_option(element);
    if (shape.as_object()["type"].is_null()) shape.as_object()["type"] = kChatInput;
    shape.as_object().erase("required");
    if (!out.emplace(std::string(name->get_string()), std::move(shape)).second) return false;
  }
  return true;
}

}  // namespace

json::array CommandSet(const Mux& m) {
  json::array set;
  for (const auto& route : m.Routes) {
    if (route->Description.empty()) continue;
    json::object command;
    command["type"] = kChatInput;
    command["name"] = route->Pattern;
    command["description"] = route->Description;
    if (route->Pattern == "fortune") command["options"] = json::array{fortune_option()};
    set.push_back(std::move(command));
  }
  return set;
}

bool SameCommands(const json::value& registered, const json::array& wanted) {
  std::map<std::string, json::value> have;
  std::map<std::string, json::value> want;
  if (!canonical_set(registered, have) || !canonical_set(wanted, want)) return false;
  return have == want;
}

boost::asio::awaitable<void> RegisterCommands(discord::Session& ds, std::string application_id, json::array wanted) {
  base::Result<std::string> held = co_await ds.application_commands(application_id);
  if (!held) {
    base::log(base::LogLine::kAppCommands, "error reading application commands, " + held.error().text);
    co_return;
  }
  {
    discord::JsonBudget budget;
    base::Result<json::value> parsed = discord::parse_json_body(*held, budget);
    if (parsed && SameCommands(*parsed, wanted)) co_return;
  }
  base::Result<> written = co_await ds.application_commands_overwrite(application_id, json::serialize(wanted));
  if (!written)
    base::log(base::LogLine::kAppCommands, "error registering application commands, " + written.error().text);
}

}  // namespace mux
