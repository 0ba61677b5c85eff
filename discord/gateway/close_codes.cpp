#include "discord/gateway/close_codes.hpp"

#include <array>
#include <utility>

namespace discord {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 14> kNames = {{
    {4000, "Unknown error"},
    {4001, "Unknown opcode"},
    {4002, "Decode error"},
    {4003, "Not authenticated"},
    {4004, "Authentication failed"},
    {4005, "Already authenticated"},
    {4007, "Invalid seq"},
    {4008, "Rate limited"},
    {4009, "Session timed out"},
    {4010, "Invalid shard"},
    {4011, "Sharding required"},
    {4012, "Invalid API version"},
    {4013, "Invalid intent(s)"},
    {4014, "Disallowed intent(s)"},
}};

}  // namespace

std::string_view close_code_name(int code) {
  for (const auto& [known, name] : kNames) {
    if (known == code) return name;
  }
  return {};
}

std::string close_text(int code, std::string_view reason) {
  std::string text = code == 0 ? "closed by Discord" : "closed by Discord with " + std::to_string(code);
  std::string_view said = reason.empty() ? close_code_name(code) : reason;
  if (!said.empty()) text.append(" ").append(said);
  return text;
}

std::string_view close_remedy(int code) {
  if (code != 4014) return {};
  return " Switch Message Content Intent on in the developer portal, or set DG_MESSAGE_CONTENT=off to run without it.";
}

bool close_is_fatal(int code) { return code == 4004 || (code >= 4010 && code <= 4014); }

bool close_ends_session(int code) { return code == 4007 || code == 4009; }

}  // namespace discord
