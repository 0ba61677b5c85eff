#pragma once
// The gateway's operation numbers ("op"), for the frames the client sends and those it reads.

namespace discord::opcode {

inline constexpr int kDispatch = 0;        // read: an event
inline constexpr int kHeartbeat = 1;       // sent: a beat; read: Discord asks for one now
inline constexpr int kIdentify = 2;        // sent
inline constexpr int kStatusUpdate = 3;    // sent
inline constexpr int kResume = 6;          // sent
inline constexpr int kReconnect = 7;       // read
inline constexpr int kInvalidSession = 9;  // read
inline constexpr int kHello = 10;          // read
inline constexpr int kHeartbeatAck = 11;   // read

}  // namespace discord::opcode
