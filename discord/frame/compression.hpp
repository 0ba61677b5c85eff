#pragma once
// GatewayCompression: how the gateway compresses what it sends on one connection. kPayload: a
// binary frame is one whole zlib stream of its own (what an identify with "compress" asks for);
// text frames are plain JSON. kZlibStream: one zlib stream for the whole connection, each message
// ended by a sync flush (the four bytes 00 00 FF FF), a long one spread over several frames.
// kZstdStream: one zstd stream for the whole connection, each binary frame one flushed message.
//
// Executor: a plain value, for any thread.

namespace discord {

enum class GatewayCompression { kPayload, kZlibStream, kZstdStream };

}  // namespace discord
