"""How the gateway compresses what it sends on one connection, as its query's compress= asks.

  None           no transport compression: each frame plain, or (after an identify that asks
                 for it) one whole zlib stream of its own
  "zlib-stream"  one zlib stream for the connection, each message ended with a sync flush (its
                 last four bytes 00 00 FF FF); with settings.stream_split a message goes out in
                 binary frames of at most that many bytes, as Discord splits a long one
  "zstd-stream"  one zstd stream for the connection, each message flushed into one binary frame
"""

import zlib

import zstandard

STREAMS = ("zlib-stream", "zstd-stream")


class Stream:
    """One connection's compressor; messages must go through it in the order they are sent."""

    def __init__(self, mode):
        self.mode = mode
        if mode == "zlib-stream":
            self._z = zlib.compressobj()
        else:
            self._z = zstandard.ZstdCompressor().compressobj()

    def message(self, data):
        """The bytes that carry `data` (bytes), the stream's next message."""
        return self.pieces([data])

    def pieces(self, pieces):
        """One message made of several pieces of bytes, compressed as they come."""
        out = [self._z.compress(piece) for piece in pieces]
        if self.mode == "zlib-stream":
            out.append(self._z.flush(zlib.Z_SYNC_FLUSH))
        else:
            out.append(self._z.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK))
        return b"".join(out)


def split(data, size):
    """`data` in frames of at most `size` bytes (0: whole)."""
    if size <= 0 or len(data) <= size:
        return [data]
    return [data[i:i + size] for i in range(0, len(data), size)]
