// Boost.Beast's own compiled parts (HTTP parser, WebSocket framing, SHA-1, base64, ...), built once
// here instead of inline in every translation unit that includes Beast.
#include <boost/beast/src.hpp>
