// Boost.Asio's own compiled parts (the library's .ipp sources, TLS included), built once here
// instead of inline in every translation unit that includes Asio.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
