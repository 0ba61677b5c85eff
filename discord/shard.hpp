#pragma once
// Shard: which share of the bot's guilds one gateway connection serves. Discord splits the guilds
// by ID over `count` connections; a bot too big for one runs one process per shard.

#include <string_view>

#include "base/error.hpp"

namespace discord {

struct Shard {
  int id = 0;
  int count = 1;  // 1: the only connection, and the identify names no shard
};

// Reads "ID/COUNT": two decimal numbers, COUNT above 0 and ID below it. Error texts (the text
// quoted as base::quote does):
//   want ID/COUNT, two decimal numbers, got "<text>"
//   "<number>" is too large
//   the shard count is 0
//   the shard ID <id> is not below the shard count <count>
base::Result<Shard> parse_shard(std::string_view text);

}  // namespace discord
