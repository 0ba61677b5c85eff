#include "discord/records/decode_error.hpp"

#include <string>

namespace discord {

base::Result<> wrong_member(std::string_view record, std::string_view member, std::string_view want,
                            std::string_view got) {
  std::string text = "json: cannot decode member \"";
  text.append(member);
  text.append("\" of ");
  text.append(record);
  text.append(": want ");
  text.append(want);
  text.append(", got ");
  text.append(got);
  return base::fail(std::move(text));
}

base::Result<> wrong_record(std::string_view record, std::string_view got) {
  std::string text = "json: cannot decode ";
  text.append(got);
  text.append(" as ");
  text.append(record);
  return base::fail(std::move(text));
}

}  // namespace discord
