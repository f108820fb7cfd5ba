// Asio's and Beast's own functions, compiled here once instead of inline in
// every file that includes them (most of the build's time went there).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
